// @vitest-environment jsdom
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { I18nProvider } from '../../common/i18n';
import { CalendarWidget } from './CalendarWidget';
import { mountTestRoot, type TestRoot } from '../../../tests/web/testRoot';

let view: TestRoot;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 17, 9, 0, 0));
  view = mountTestRoot();
});

afterEach(() => {
  view.unmount();
  vi.useRealTimers();
});

it.each([
  ['zh', '周四', '周一'],
  ['en', 'Thu', 'Mon'],
])('%s: the day names of the tile', (locale, pill, first) => {
  const shown = (size: 'small' | 'large', selector: string) => {
    view.render(
      <I18nProvider locale={locale} setLocale={() => {}}>
        <CalendarWidget size={size} />
      </I18nProvider>,
    );
    return view.container.querySelector(selector)?.textContent;
  };
  expect(shown('small', '.calendar-week-pill')).toBe(pill);
  expect(shown('large', '.calendar-large-weekdays span')).toBe(first);
});
