// The bar's system buttons: the start menu, search, the network and sound halves of one button, and the
// tray overflow, each opening the system's own surface.
import { ChevronUp, Menu, Search, Volume2, VolumeX, Wifi } from 'lucide-react';
import type { ReactNode } from 'react';
import * as api from '../api';
import { useI18n } from '../common/i18n';
import { warnWith } from '../common/log';
import type { SystemButtons } from './dockModel';

export interface DockSystemButtonsProps {
  shown: SystemButtons;
  muted: boolean;
}

const runSystem = (call: () => Promise<unknown>, prefix: string) => () => void call().catch(warnWith(prefix));

function SystemButton(p: { name: string; label: string; icon: ReactNode; onClick: () => void }) {
  return (
    <button type="button" className={`dock-system-button dock-system-${p.name}`} aria-label={p.label} title={p.label} onClick={p.onClick}>
      {p.icon}
    </button>
  );
}

export function DockSystemButtons({ shown, muted }: DockSystemButtonsProps) {
  const { t } = useI18n();
  const networkLabel = t('system.network');
  const soundLabel = t('system.sound');
  return (
    <div className="dock-section system-buttons">
      {shown.menu && <SystemButton name="menu" label={t('system.menu')} icon={<Menu aria-hidden="true" />} onClick={runSystem(api.showSystemStartMenu, '打开系统菜单失败:')} />}
      {shown.search && <SystemButton name="search" label={t('search.title')} icon={<Search aria-hidden="true" />} onClick={runSystem(api.requestGlobalSearch, '打开全局搜索失败:')} />}
      {(shown.network || shown.sound) && (
        <div
          className="dock-system-button dock-system-network-sound"
          role="group"
          aria-label={[shown.network ? networkLabel : null, shown.sound ? soundLabel : null].filter(Boolean).join(' / ')}
        >
          {shown.network && (
            <button type="button" className="dock-system-half" aria-label={networkLabel} onClick={runSystem(api.showSystemQuickSettings, '打开网络快捷设置失败:')}>
              <Wifi aria-hidden="true" />
            </button>
          )}
          {shown.sound && (
            <button type="button" className="dock-system-half" aria-label={soundLabel} data-muted={muted ? 'true' : undefined} onClick={runSystem(api.showSystemQuickSettings, '打开声音快捷设置失败:')}>
              {muted ? <VolumeX aria-hidden="true" /> : <Volume2 aria-hidden="true" />}
            </button>
          )}
        </div>
      )}
      {shown.tray && <SystemButton name="tray" label={t('system.tray')} icon={<ChevronUp aria-hidden="true" />} onClick={runSystem(api.showSystemTrayOverflow, '打开系统托盘浮窗失败:')} />}
    </div>
  );
}
