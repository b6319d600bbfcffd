// The main view's notice that the settings file could not be read: the page runs on the fallback
// record, and the program keeps the unreadable file aside before the next save replaces it.
import { useI18n } from '../common/i18n';
import { AlertToast } from './AlertToast';

export function SettingsLoadNotice(props: { error: string | undefined; onDismiss: () => void }) {
  const { t } = useI18n();
  if (props.error === undefined) return null;
  return (
    <AlertToast className="settings-load-notice" title={t('settings.load.failed.title')} dismissLabel={t('settings.load.failed.dismiss')} onDismiss={props.onDismiss}>
      <div className="update-error-toast-message">{t('settings.load.failed.body')}</div>
      <div className="update-error-toast-message settings-load-notice-detail">{props.error}</div>
    </AlertToast>
  );
}
