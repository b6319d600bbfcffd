// General: launch at startup, language, and restoring the defaults behind a confirmation.
import { useCallback, useEffect, useRef, useState } from 'react';
import { RotateCcw, TriangleAlert } from 'lucide-react';
import { isSettingOn, setLaunchAtStartupEnabled } from '../api';
import { useExitPresence } from '../common/useExitPresence';
import { Dropdown, SettingRow, SwitchRow } from './controls';
import { useDialog, useEscapeLayer } from './dialogContext';
import { useFocusTrap } from '../common/focusTrap';
import { LANGUAGE_OPTIONS } from './settingsRecord';

export function GeneralTab(props: { runRestore: () => Promise<boolean> }) {
  const { t, shown, loaded, save, zoom } = useDialog();
  const [confirmOpen, setConfirmOpen] = useState(false);
  const [running, setRunning] = useState(false);
  const presence = useExitPresence(confirmOpen, 250);
  const cancelButton = useRef<HTMLButtonElement>(null);
  const confirmBox = useRef<HTMLDivElement>(null);
  useFocusTrap(confirmBox, presence.shouldRender && !presence.isExiting);

  const toggleStartup = async () => {
    if (!loaded) return;
    try {
      const enabled = await setLaunchAtStartupEnabled(!isSettingOn(shown, 'launchAtStartup'));
      await save({ launchAtStartup: enabled });
    } catch {
      // the switch keeps showing the stored value
    }
  };

  const closeConfirm = useCallback(() => {
    if (!running) setConfirmOpen(false);
  }, [running]);
  useEscapeLayer('resetConfirm', confirmOpen, closeConfirm);

  useEffect(() => {
    if (confirmOpen) cancelButton.current?.focus();
  }, [confirmOpen]);

  const confirm = async () => {
    if (!loaded || running) return;
    setRunning(true);
    const ok = await props.runRestore();
    setRunning(false);
    if (ok) setConfirmOpen(false);
  };

  return (
    <div className="settings-tab settings-tab-general">
      <SwitchRow
        label={t('settings.general.startup')}
        sub={t('settings.general.startup.sub')}
        checked={isSettingOn(shown, 'launchAtStartup')}
        onChange={() => void toggleStartup()}
      />
      <SettingRow label={t('settings.general.lang')} sub={t('settings.general.lang.sub')}>
        <Dropdown
          options={LANGUAGE_OPTIONS}
          value={shown.language}
          onChange={(language) => void save({ language })}
          t={t}
          label={t('settings.general.lang')}
          zoom={zoom}
        />
      </SettingRow>
      <SettingRow label={t('settings.general.reset')}>
        <button type="button" className="settings-button" onClick={() => setConfirmOpen(true)}>
          <RotateCcw size={14} aria-hidden="true" />
          <span>{t('settings.general.reset.action')}</span>
        </button>
      </SettingRow>

      {presence.shouldRender ? (
        <div
          className={`settings-reset-confirm-overlay${presence.isExiting ? ' modal-exiting' : ''}`}
          onMouseDown={(event) => {
            if (event.target === event.currentTarget) closeConfirm();
          }}
        >
          <div ref={confirmBox} tabIndex={-1} className="settings-reset-confirm-dialog" role="alertdialog" aria-modal="true" aria-labelledby="settings-reset-title">
            <TriangleAlert className="settings-reset-confirm-icon" size={28} aria-hidden="true" />
            <div id="settings-reset-title" className="settings-reset-confirm-title">
              {t('settings.general.reset.confirm.title')}
            </div>
            <div className="settings-reset-confirm-body">{t('settings.general.reset.confirm.body')}</div>
            <div className="settings-reset-confirm-actions">
              <button ref={cancelButton} type="button" className="settings-button" disabled={running} onClick={closeConfirm}>
                {t('btn.cancel')}
              </button>
              <button type="button" className="settings-button is-primary" disabled={running} onClick={() => void confirm()}>
                {running ? t('settings.general.reset.running') : t('settings.general.reset.confirm.action')}
              </button>
            </div>
          </div>
        </div>
      ) : null}
    </div>
  );
}
