import { afterEach, describe, expect, it, vi } from 'vitest';

// The page's window: its theme answer (a value, or a failure) and the theme-change listeners.
const win = vi.hoisted(() => ({
  answer: (): Promise<unknown> => Promise.resolve('dark'),
  listeners: new Set<(theme: string) => void>(),
}));
vi.mock('../platform', () => ({
  getCurrentWindow: () => ({
    theme: () => win.answer(),
    onThemeChanged: async (cb: (theme: string) => void) => {
      win.listeners.add(cb);
      return () => win.listeners.delete(cb);
    },
  }),
}));

import { followTheme, themeMode } from './windowTheme';

// A colour-scheme query whose answer and change events the test drives.
function stubColourScheme(dark: boolean) {
  const listeners = new Set<() => void>();
  const query = {
    matches: dark,
    addEventListener: (_: string, cb: () => void) => listeners.add(cb),
    removeEventListener: (_: string, cb: () => void) => listeners.delete(cb),
  };
  vi.stubGlobal('matchMedia', () => query);
  return {
    change(next: boolean) {
      query.matches = next;
      for (const cb of listeners) cb();
    },
    listeners,
  };
}

function follow(theme: unknown) {
  const modes: string[] = [];
  const errors: unknown[] = [];
  const stop = followTheme(theme, (m) => modes.push(m), (e) => errors.push(e));
  return { modes, errors, stop };
}

afterEach(() => {
  vi.unstubAllGlobals();
  win.listeners.clear();
  win.answer = () => Promise.resolve('dark');
});

describe('themeMode and a fixed theme setting', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['purple', 'dark'],
    ['', 'dark'],
    [undefined, 'dark'],
    [null, 'dark'],
  ])('%j gives %s, at once and asking no window', (theme, mode) => {
    win.answer = () => Promise.reject(new Error('asked'));
    expect(themeMode(theme)).toBe(mode);
    const f = follow(theme);
    expect(f.modes).toEqual([mode]);
    expect(f.errors).toEqual([]);
  });
});

describe('"system"', () => {
  it('starts from the colour scheme, then follows the window and its changes until stopped', async () => {
    stubColourScheme(false);
    const f = follow('system');
    expect(f.modes).toEqual(['light']);
    await vi.waitFor(() => expect(f.modes).toEqual(['light', 'dark']));
    await vi.waitFor(() => expect(win.listeners.size).toBe(1));
    for (const cb of win.listeners) cb('light');
    expect(f.modes).toEqual(['light', 'dark', 'light']);
    f.stop();
    expect(win.listeners.size).toBe(0);
  });

  it.each([
    ['cannot be asked', () => Promise.reject(new Error('no shell'))],
    ['gives no theme', () => Promise.resolve(null)],
  ])('follows the colour scheme when the window %s', async (_, answer) => {
    win.answer = answer;
    const scheme = stubColourScheme(true);
    const f = follow('system');
    await vi.waitFor(() => expect(f.errors).toHaveLength(1));
    expect(f.modes).toEqual(['dark']);
    scheme.change(false);
    expect(f.modes).toEqual(['dark', 'light']);
    f.stop();
    expect(scheme.listeners.size).toBe(0);
  });

  it('is dark before the window answers where the page has no colour-scheme query', () => {
    vi.stubGlobal('matchMedia', undefined);
    expect(follow('system').modes).toEqual(['dark']);
  });

  it('applies nothing after a stop that came before the answer', async () => {
    let answer!: (theme: string) => void;
    win.answer = () => new Promise((r) => (answer = r));
    stubColourScheme(true);
    const f = follow('system');
    f.stop();
    answer('light');
    await new Promise((r) => setTimeout(r, 0));
    expect(f.modes).toEqual(['dark']);
    expect(win.listeners.size).toBe(0);
  });
});
