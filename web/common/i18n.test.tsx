// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderToString } from 'react-dom/server';
import { appDisplayName, I18nProvider, translate, useI18n } from './i18n';
import { uiTexts } from './uiTexts';

describe('text tables', () => {
  it('hold the same keys in both languages, every value a string', () => {
    const zh = Object.keys(uiTexts.zh);
    expect(Object.keys(uiTexts.en).sort()).toEqual([...zh].sort());
    for (const table of [uiTexts.zh, uiTexts.en]) expect(Object.values(table).every((v) => typeof v === 'string')).toBe(true);
  });

  it('hold every key a page names', () => {
    const pages = import.meta.glob<string>(['../**/*.{ts,tsx}', '!../**/*.test.{ts,tsx}'], { query: '?raw', import: 'default', eager: true });
    const named: string[] = [];
    for (const [file, text] of Object.entries(pages)) {
      if (!/from '(?:\.\.?\/)+(?:common\/)?i18n'/.test(text)) continue;  // another text table's `t`
      for (const m of text.matchAll(/\bt\(\s*'([^']+)'/g)) named.push(`${file}: ${m[1]}`);
    }
    expect(named.length).toBeGreaterThan(0);
    expect(named.filter((n) => !(n.slice(n.indexOf(': ') + 2) in uiTexts.zh))).toEqual([]);
  });

  it('use the same placeholders in both languages', () => {
    const names = (text: string) => (text.match(/\{[a-z]+\}/g) ?? []).sort();
    for (const key of Object.keys(uiTexts.zh)) expect(names(uiTexts.en[key]), key).toEqual(names(uiTexts.zh[key]));
  });

  it('keep the Chinese default names as their own Chinese text', () => {
    for (const key of ['全部', '腾讯会议', '工作计划.docx']) expect(uiTexts.zh[key]).toBe(key);
    expect(uiTexts.en['工作计划.docx']).toBe('Work Plan.docx');
  });
});

describe('translate', () => {
  it.each([
    ['en', 'btn.cancel', undefined, 'Cancel'],
    ['zh', 'btn.cancel', undefined, '取消'],
    ['fr', 'btn.cancel', undefined, '取消'],
    ['en', 'no.such.key', undefined, 'no.such.key'],
    ['zh', 'updater.new.version', { version: '1.2.0' }, '发现新版本: v1.2.0'],
    ['en', 'file.context.pasted', { count: 3 }, 'Pasted 3 item(s)'],
    ['en', 'settings.dock.delete.confirm.body', { name: 'Edge' }, 'Delete "Edge" from Dock?'],
    ['en', 'x {name} and {name}', { name: '$&' }, 'x $& and {name}'],
    ['zh', 'btn.ok', { unused: 1 }, '好'],
  ])('%s %j %j -> %j', (locale, key, params, expected) => {
    expect(translate(locale, key, params)).toBe(expected);
  });

  it('takes the key itself for inherited object names', () => {
    expect(translate('en', 'constructor')).toBe('constructor');
  });
});

describe('useI18n', () => {
  function Probe() {
    const { t, locale } = useI18n();
    return <span>{`${locale}:${t('app.fallbackName')}`}</span>;
  }

  it('fails outside a provider', () => {
    expect(() => renderToString(<Probe />)).toThrow('useI18n must be used within an I18nProvider');
  });

  it('serves the provider locale, "zh" when absent', () => {
    expect(renderToString(<I18nProvider locale="en" setLocale={() => {}}><Probe /></I18nProvider>)).toContain('en:Orvelane Desktop');
    expect(renderToString(<I18nProvider locale={undefined} setLocale={() => {}}><Probe /></I18nProvider>)).toContain('zh:岚狸桌面');
  });
});

describe('application names', () => {
  const en = (key: string) => translate('en', key);
  const zh = (key: string) => translate('zh', key);
  it.each([
    [zh, '我的电脑', 'shell:MyComputerFolder', '我的电脑'],
    [en, '我的电脑', 'shell:MyComputerFolder', 'This PC'],
    [en, '回收站', 'shell:RecycleBinFolder', 'Trash'],
    [en, 'recycle.bin', 'shell:RecycleBinFolder', 'Trash'],
    // a name the user gave stays, and other applications go through the tables
    [en, 'Computer', 'shell:MyComputerFolder', 'Computer'],
    [en, '微信', 'C:\\wechat.exe', 'WeChat'],
  ])('%#: %s at %s', (t, name, path, shown) => expect(appDisplayName(t, name, path)).toBe(shown));
});
