// The main view's notice that the settings file could not be read: the page runs on the fallback
// record, and the program keeps the unreadable file aside before the next save replaces it.
import { AlertCircle, X } from 'lucide-react';
import { useI18n } from '../dock/i18n';

export function SettingsLoadNotice(props: { error: string | undefined; onDismiss: () => void }) {
  const { t } = useI18n();
  if (props.error === undefined) return null;
  return (
    <div className="update-error-toast settings-load-notice" role="alert">
      <div className="update-error-toast-title">
        <AlertCircle size={16} />
        <span>{t('settings.load.failed.title')}</span>
      </div>
      <div className="update-error-toast-message">{t('settings.load.failed.body')}</div>
      <div className="update-error-toast-message settings-load-notice-detail">{props.error}</div>
      <button
        type="button"
        className="update-error-toast-dismiss"
        title={t('settings.load.failed.dismiss')}
        aria-label={t('settings.load.failed.dismiss')}
        onClick={props.onDismiss}
      >
        <X size={14} />
      </button>
    </div>
  );
}
