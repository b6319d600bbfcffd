// The language context of the web UI: the current locale, its setter and `t` over the text tables.
import { createContext, useContext, useMemo, type ReactNode } from 'react';
import { uiTexts, type Locale } from './uiTexts';

export type TextParams = Readonly<Record<string, string | number | boolean | null | undefined>>;
export type Translate = (key: string, params?: TextParams) => string;

export interface I18nValue {
  locale: Locale;
  setLocale: (locale: Locale) => void;
  t: Translate;
}

export function normalizeLocale(locale: unknown): Locale {
  return locale === 'en' ? 'en' : 'zh';
}

// The locale's text, else the Chinese one, else the key; each parameter fills the first "{name}" only.
export function translate(locale: string, key: string, params?: TextParams): string {
  const table = (uiTexts as Record<string, Readonly<Record<string, string>>>)[locale];
  const own = table && Object.prototype.hasOwnProperty.call(table, key) ? table[key] : undefined;
  const zh = Object.prototype.hasOwnProperty.call(uiTexts.zh, key) ? uiTexts.zh[key] : undefined;
  let text = own ?? zh ?? key;
  if (params) {
    for (const [name, value] of Object.entries(params)) {
      text = text.replace(`{${name}}`, () => String(value));
    }
  }
  return text;
}

// An application's shown name through the tables; the two shell folders under their default names
// (我的电脑 and 回收站, or their keys) take their texts. A name the user gave stays.
const SHELL_FOLDER_TEXTS: Readonly<Record<string, string>> = { 'shell:mycomputerfolder': 'this.pc', 'shell:recyclebinfolder': 'recycle.bin' };
export function shellFolderName(t: Translate, name: string, path: string | null | undefined): string | null {
  const key = SHELL_FOLDER_TEXTS[(path ?? '').trim().toLowerCase()];
  return key && (name === key || name === translate('zh', key)) ? t(key) : null;
}
export function appDisplayName(t: Translate, name: string, path: string | null | undefined): string {
  return shellFolderName(t, name, path) ?? t(name);
}

const I18nContext = createContext<I18nValue | null>(null);

export function I18nProvider(props: { locale: string | undefined | null; setLocale: (locale: Locale) => void; children?: ReactNode }) {
  const locale = normalizeLocale(props.locale);
  const { setLocale } = props;
  const value = useMemo<I18nValue>(
    () => ({ locale, setLocale, t: (key, params) => translate(locale, key, params) }),
    [locale, setLocale],
  );
  return <I18nContext.Provider value={value}>{props.children}</I18nContext.Provider>;
}

export function useI18n(): I18nValue {
  const value = useContext(I18nContext);
  if (!value) throw new Error('useI18n must be used within an I18nProvider');
  return value;
}
