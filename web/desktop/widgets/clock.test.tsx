// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ClockWidget } from './ClockWidget';
import { FlipCard } from '../../shared/clockFace';
import { I18nProvider } from '../../common/i18n';
import { mountTestRoot, type TestRoot } from '../../../tests/web/testRoot';

let view: TestRoot;
let hidden = false;

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2026, 11, 14, 9, 5, 7));
  hidden = false;
  locale = 'zh';
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => hidden });
  view = mountTestRoot();
});

afterEach(() => {
  view.unmount();
  vi.useRealTimers();
});

let locale = 'zh';
const render = (node: React.ReactNode) => view.render(<I18nProvider locale={locale} setLocale={() => {}}>{node}</I18nProvider>);
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const texts = (selector: string) => [...view.container.querySelectorAll(selector)].map((el) => el.textContent);

describe('FlipCard', () => {
  it('flips from the settled value straight to the newest one and never shows a skipped value', () => {
    render(<FlipCard value="1" />);
    expect(texts('.flip-static-top, .flip-static-bottom')).toEqual(['1', '1']);
    render(<FlipCard value="2" />);
    expect(texts('.flip-leaf-top, .flip-leaf-bottom')).toEqual(['1', '2']);
    advance(300);
    render(<FlipCard value="3" />);
    // The new flip starts from the settled 1; the 2 is gone.
    expect(texts('.flip-static-top, .flip-static-bottom, .flip-leaf-top, .flip-leaf-bottom')).toEqual(['3', '1', '1', '3']);
    advance(619);
    expect(view.container.querySelector('.flip-card')!.classList.contains('is-flipping')).toBe(true);
    advance(1);
    expect(view.container.querySelector('.flip-card')!.classList.contains('is-flipping')).toBe(false);
    expect(texts('.flip-static-top, .flip-static-bottom')).toEqual(['3', '3']);
    expect(view.container.querySelectorAll('.flip-leaf')).toHaveLength(0);
  });
});

describe('ClockWidget ticking', () => {
  const shown = () => view.container.querySelector('.flip-card')!.getAttribute('data-value');
  const setHidden = (value: boolean) =>
    act(() => {
      hidden = value;
      document.dispatchEvent(new Event('visibilitychange'));
    });

  it('ticks every second while visible and runs no timer while the document is hidden', () => {
    render(<ClockWidget size="small" />);
    expect(shown()).toBe('09:05');
    advance(53_000);
    advance(1000);
    expect(shown()).toBe('09:06');

    setHidden(true);
    advance(620);
    expect(vi.getTimerCount()).toBe(0);
    advance(5 * 60_000);
    expect(shown()).toBe('09:06');

    // Shown again: the current time at once, one flip from the old value to the new one.
    setHidden(false);
    expect(texts('.flip-leaf-top, .flip-leaf-bottom')).toEqual(['09:06', '09:11']);
    advance(620);
    expect(shown()).toBe('09:11');
    expect(vi.getTimerCount()).toBe(1);
  });

  it('shows hours, minutes and seconds in the full-screen view opened by a token', () => {
    render(<ClockWidget size="medium" openRequestToken={1} />);
    expect([...document.querySelectorAll('.clock-fullscreen-cards .flip-card')].map((c) => c.getAttribute('data-value'))).toEqual(['09', '05', '07']);
    expect(document.querySelector('.clock-fullscreen-date')!.textContent).toBe('2026.12.14周一');
  });

  it('names the weekday in the interface language', () => {
    locale = 'en';
    render(<ClockWidget size="large" />);
    expect(view.container.querySelector('.clock-date-row')!.textContent).toBe('2026.12.14Mon');
  });
});
