// About: product, version, the update status with its one button, the support QR image.
import { feedbackQrcode, logo } from '../common/assets/images';
import type { SettingsModalProps } from './settingsModalProps';
import { useDialog } from './dialogContext';

export type UpdateProps = Pick<
  SettingsModalProps,
  | 'checkForUpdates'
  | 'checkingUpdate'
  | 'installUpdate'
  | 'installingUpdate'
  | 'downloadProgress'
  | 'currentVersion'
  | 'updateCheckResult'
  | 'availableUpdateVersion'
>;

export function updateStatusKey(props: UpdateProps): { key: string; params?: Record<string, string> } {
  if (props.checkingUpdate) return { key: 'about.checking' };
  if (props.updateCheckResult === 'available' && props.availableUpdateVersion) {
    return { key: 'settings.about.update.available', params: { version: props.availableUpdateVersion } };
  }
  if (props.updateCheckResult === 'failed') return { key: 'settings.about.update.failed' };
  if (props.updateCheckResult === 'latest') return { key: 'settings.about.update.latest' };
  return { key: 'settings.about.update.sub' };
}

export function AboutTab(props: UpdateProps) {
  const { t } = useDialog();
  const status = updateStatusKey(props);
  const available = props.updateCheckResult === 'available' && Boolean(props.availableUpdateVersion);
  let label: string;
  if (props.installingUpdate) label = t('updater.downloading', { progress: Math.round(props.downloadProgress) });
  else if (props.checkingUpdate) label = t('about.checking');
  else if (available) label = t('updater.now.btn');
  else label = t('about.check');

  return (
    <div className="settings-tab settings-tab-about">
      <div className="settings-about-brand">
        <img className="settings-about-logo" src={logo} alt="" draggable={false} />
        <div className="settings-about-name">{t('about.branding')}</div>
        <div className="settings-about-version">{`${t('about.version')} ${props.currentVersion}`}</div>
      </div>
      <div className="settings-about-update">
        <div className="settings-about-status">{t(status.key, status.params)}</div>
        <button
          type="button"
          className="settings-button is-primary"
          disabled={props.checkingUpdate || props.installingUpdate}
          onClick={() => void (available ? props.installUpdate() : props.checkForUpdates())}
        >
          {label}
        </button>
      </div>
      <div className="settings-about-support">
        <div className="settings-row-label">{t('settings.about.qrcode')}</div>
        <img className="settings-about-qrcode" src={feedbackQrcode} alt={t('settings.about.qrcode')} draggable={false} />
        <div className="settings-row-sub">{t('settings.about.qrcode.sub')}</div>
      </div>
      <div className="settings-about-closing">{t('settings.about.copyright')}</div>
    </div>
  );
}
