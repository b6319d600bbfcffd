import { describe, expect, it } from 'vitest';
import { chooseViewName, pickView, viewSpec } from './view';

describe('pickView', () => {
  it.each([
    ['?view=dock-window', 'main', 'dock-window'],
    ['', 'top-bar', 'top-bar'],
    ['', undefined, 'main'],
    ['?view=', 'ai-chat', 'ai-chat'],
  ])('search %j label %j -> %s', (search, label, expected) => {
    expect(pickView(search, label)).toBe(expected);
  });
});

describe('chooseViewName', () => {
  it('takes the query parameter without asking the shell', async () => {
    let asked = false;
    const name = await chooseViewName('?view=dock-window', async () => {
      asked = true;
      return 'main';
    });
    expect(name).toBe('dock-window');
    expect(asked).toBe(false);
  });

  it.each([
    ['', 'floating-ball', 'floating-ball'],
    ['?view=', 'top-bar', 'top-bar'],
    ['?other=1', '', 'main'],
  ])('search %j with label %j -> %s', async (search, label, expected) => {
    expect(await chooseViewName(search, async () => label)).toBe(expected);
  });

  it('falls back to main when the label cannot be read', async () => {
    expect(await chooseViewName('', () => Promise.reject(new Error('no shell')))).toBe('main');
    expect(
      await chooseViewName('', () => {
        throw new Error('module failed');
      }),
    ).toBe('main');
  });
});

describe('viewSpec', () => {
  it.each([
    ['main', '桌面'],
    ['ai-chat', 'AI'],
    ['floating-ball', '悬浮球'],
    ['dock-window', 'Dock'],
    ['top-bar', '顶部栏'],
    ['settings', '桌面'],
    ['toString', '桌面'],
  ])('%s has the title %s', (name, title) => {
    expect(viewSpec(name).title).toBe(title);
  });

  it('dresses only the chat view and applies the wallpaper only on the main surface', () => {
    expect(viewSpec('ai-chat')).toMatchObject({
      htmlClasses: ['ai-chat-document'],
      bodyClasses: ['ai-chat-body', 'theme-dark'],
      rootClasses: ['ai-chat-root'],
      appliesWallpaper: false,
    });
    expect(viewSpec('unknown').appliesWallpaper).toBe(true);
    for (const name of ['top-bar', 'dock-window', 'floating-ball']) {
      const spec = viewSpec(name);
      expect([...spec.htmlClasses, ...spec.bodyClasses, ...spec.rootClasses, spec.appliesWallpaper]).toEqual([false]);
    }
  });
});
