// Features: the global hotkey, Escape, the floating ball, the desktop icons, the taskbar and the
// search engine.
import { useState } from 'react';
import { isSettingOn, logDesktopIconError, setDesktopIconVisible, setSystemTaskbarVisible, type DesktopIconState } from '../api';
import { Dropdown, SettingRow, SwitchRow } from './controls';
import { reasonText, useDialog } from './dialogContext';
import { HOTKEY_OPTIONS, SEARCH_ENGINE_OPTIONS } from './settingsRecord';

export const DESKTOP_ICON_FAILURE = '桌面图标操作失败，详情已写入 desktop-icon.log';
export const DESKTOP_ICON_UNEXPECTED = 'Windows Explorer 未返回预期状态';
export const TASKBAR_FAILURE = '系统任务栏操作失败，请稍后重试';

export interface FeaturesTabProps {
  hotkey: string;
  chooseHotkey: (hotkey: string) => void;
  ballOn: boolean;
  toggleBall: () => void;
  onDesktopIconStateChange: (state: DesktopIconState) => void;
}

export function FeaturesTab(props: FeaturesTabProps) {
  const { t, shown, loaded, save, saveStrict, toast, zoom } = useDialog();
  const [iconsBusy, setIconsBusy] = useState(false);
  const [taskbarBusy, setTaskbarBusy] = useState(false);

  const toggleDesktopIcons = async () => {
    if (!loaded || iconsBusy) return;
    setIconsBusy(true);
    const wanted = shown.autoHideDesktopIcons === true;
    try {
      const state = await setDesktopIconVisible(wanted);
      if (state.visible !== wanted) throw new Error(state.message || DESKTOP_ICON_UNEXPECTED);
      props.onDesktopIconStateChange(state);
      await saveStrict({ autoHideDesktopIcons: !state.visible });
    } catch (reason) {
      logDesktopIconError(reasonText(reason)).catch(() => {});
      toast(DESKTOP_ICON_FAILURE, 'error');
    } finally {
      setIconsBusy(false);
    }
  };

  const toggleTaskbar = async () => {
    if (!loaded || taskbarBusy) return;
    setTaskbarBusy(true);
    const hide = !isSettingOn(shown, 'hideSystemTaskbar');
    try {
      await saveStrict({ hideSystemTaskbar: hide });
      await setSystemTaskbarVisible(!hide);
    } catch {
      toast(TASKBAR_FAILURE);
    } finally {
      setTaskbarBusy(false);
    }
  };

  return (
    <div className="settings-tab settings-tab-features">
      <SettingRow label={t('settings.features.shortcut')} sub={t('settings.features.shortcut.sub')}>
        <Dropdown
          options={HOTKEY_OPTIONS}
          value={props.hotkey}
          onChange={props.chooseHotkey}
          t={t}
          label={t('settings.features.shortcut')}
          zoom={zoom}
        />
      </SettingRow>
      <SwitchRow
        label={t('settings.features.escapeClose')}
        sub={t('settings.features.escapeClose.sub')}
        checked={isSettingOn(shown, 'enableEscapeClose')}
        onChange={() => void save({ enableEscapeClose: !isSettingOn(shown, 'enableEscapeClose') })}
      />
      <SwitchRow
        label={t('settings.features.floatball')}
        sub={t('settings.features.floatball.sub')}
        checked={props.ballOn}
        onChange={props.toggleBall}
      />
      <SwitchRow
        label={t('settings.features.floatball.fullscreen')}
        checked={isSettingOn(shown, 'floatingBallAutoHideFullscreen')}
        disabled={!props.ballOn}
        indent
        onChange={() => void save({ floatingBallAutoHideFullscreen: !isSettingOn(shown, 'floatingBallAutoHideFullscreen') })}
      />
      <SwitchRow
        label={t('settings.features.hideicons')}
        sub={t('settings.features.hideicons.sub')}
        checked={isSettingOn(shown, 'autoHideDesktopIcons')}
        busy={iconsBusy}
        onChange={() => void toggleDesktopIcons()}
      />
      <SwitchRow
        label={t('settings.features.hidetaskbar')}
        sub={t('settings.features.hidetaskbar.sub')}
        checked={isSettingOn(shown, 'hideSystemTaskbar')}
        busy={taskbarBusy}
        onChange={() => void toggleTaskbar()}
      />
      <SettingRow label={t('settings.features.engine')} sub={t('settings.features.engine.sub')}>
        <Dropdown
          options={SEARCH_ENGINE_OPTIONS}
          value={shown.defaultSearchEngine}
          onChange={(id) => void save({ defaultSearchEngine: id })}
          t={t}
          label={t('settings.features.engine')}
          zoom={zoom}
        />
      </SettingRow>
    </div>
  );
}
