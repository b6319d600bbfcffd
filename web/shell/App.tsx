// Root of the main view: the desktop surface over the wallpaper (filled in by the desktop surface work).
import { useState } from 'react';
import { I18nProvider, useI18n } from '../dock/i18n';
import type { Locale } from '../dock/uiTexts';
import './App.css';

function Surface() {
  const { t } = useI18n();
  return (
    <div className="app-surface">
      <div className="app-surface-card">{t('app.fallbackName')}</div>
    </div>
  );
}

export function App() {
  const [locale, setLocale] = useState<Locale>('zh');
  return (
    <div className="app-root">
      <div className="app-wallpaper" aria-hidden="true" />
      <I18nProvider locale={locale} setLocale={setLocale}>
        <Surface />
      </I18nProvider>
    </div>
  );
}
