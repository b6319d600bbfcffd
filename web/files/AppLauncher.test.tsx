// @vitest-environment jsdom
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { AppEntry, AppSettings } from '../api';
import { I18nProvider } from '../common/i18n';
import { readDockItems } from '../shared/dockDefaults';
import type { AppLauncherProps } from './surfaceProps';
import { applyUpdate, type SettingsUpdate } from '../shared/settingsSaves';
import { AppLauncher } from './AppLauncher';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const spies = vi.hoisted(() => ({ drawn: [] as string[], views: 0, placements: 0 }));
vi.mock('../api', async (original) => {
  const real = await original<typeof import('../api')>();
  return { ...real, onEvent: vi.fn(async () => () => {}), emitDockItemsUpdated: vi.fn(async () => {}), emitExternalDockAppDragState: vi.fn(async () => {}) };
});
// Each drawing of a cell asks for its drag handle; the grid's work is its category view and its placing.
vi.mock('@dnd-kit/core', async (original) => {
  const real = await original<typeof import('@dnd-kit/core')>();
  return {
    ...real,
    useDraggable: (args: Parameters<typeof real.useDraggable>[0]) => {
      spies.drawn.push(String(args.id));
      return real.useDraggable(args);
    },
  };
});
vi.mock('./launcherLayout', async (original) => {
  const real = await original<typeof import('./launcherLayout')>();
  return { ...real, categoryView: (...args: Parameters<typeof real.categoryView>) => (spies.views++, real.categoryView(...args)) };
});
vi.mock('./launcherGrid', async (original) => {
  const real = await original<typeof import('./launcherGrid')>();
  return { ...real, placeItems: (...args: Parameters<typeof real.placeItems>) => (spies.placements++, real.placeItems(...args)) };
});

const app = (name: string): AppEntry => ({ name, path: `C:\\Apps\\${name}.lnk`, icon: null, targetPath: `C:\\Apps\\${name}\\${name}.exe`, searchOnly: false });
// Two in the meetings folder the first layout makes, the rest loose in the grid.
const apps: AppEntry[] = [app('Zoom'), app('Teams'), ...Array.from({ length: 40 }, (_, i) => app(`App ${String(i).padStart(2, '0')}`))];
const icon = (name: string) => `data:image/png;base64,${btoa(name)}`;
// What the surface publishes after a batch: a new list, new entries for the icons found, the rest as they were.
const withIcons = (list: AppEntry[], names: string[]) => list.map((a) => (names.includes(a.name) ? { ...a, icon: icon(a.name) } : a));

let container: HTMLDivElement;
let root: Root;
let settings: AppSettings;

// The surface hands the same callbacks on each drawing.
const callbacks = {
  openPath: async () => {},
  setSettings: async (update: SettingsUpdate) => (settings = applyUpdate(settings, update)),
  onRefreshDock: () => {},
  onRefreshApps: async () => {},
  onAppRenamed: () => {},
  onEmbeddedDockInsertIndexChange: () => {},
  onDockFullscreenClose: () => {},
  setLocale: () => {},
};
async function render(list: AppEntry[]) {
  const props: AppLauncherProps = { ...callbacks, apps: list, loading: false, appError: false, settings, scale: 1, fullscreenRequestToken: undefined, fullscreenRequested: false };
  await act(async () => root.render(<I18nProvider locale="zh" setLocale={callbacks.setLocale}><AppLauncher {...props} /></I18nProvider>));
}
const cell = (id: string) => container.querySelector<HTMLElement>(`[data-launcher-id="${id}"]`)!;
const iconOfCell = (id: string) => [...cell(id).querySelectorAll('img')].map((img) => img.getAttribute('src'));

beforeEach(() => {
  localStorage.clear();
  settings = { launcherCategories: ['全部', '开发'], customAppCategories: {}, removedApps: [] };
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});
afterEach(async () => {
  await act(async () => root.unmount());
  container.remove();
});

describe('icons filled in after the list', () => {
  test('a batch draws only the icons it brings: no cell, category view or placing is done again', async () => {
    await render(apps);
    await render(apps); // with the settings that hold the first layout
    const first = cell('App 00');
    expect(first.textContent).toBe('AApp 00');
    expect(spies.drawn).toContain('App 39');

    let list = apps;
    for (const batch of [['App 00', 'Zoom', 'App 07'], ['App 01', 'Teams']]) {
      list = withIcons(list, batch);
      spies.drawn = [];
      spies.views = 0;
      spies.placements = 0;
      await render(list);
      expect({ drawn: spies.drawn, views: spies.views, placements: spies.placements }).toEqual({ drawn: [], views: 0, placements: 0 });
    }
    expect(cell('App 00')).toBe(first);
    expect(iconOfCell('App 00')).toEqual([icon('App 00')]);
    expect(iconOfCell('App 07')).toEqual([icon('App 07')]);
    expect(iconOfCell('App 02')).toEqual([]);
    expect(cell('App 02').querySelector('.launcher-icon-fallback')?.textContent).toBe('A');
    // The folder shows its children's icons as they come.
    expect(iconOfCell('folder_meetings')).toEqual([icon('Zoom'), icon('Teams')]);
    // The order of the grid is the layout's, icons or not.
    const order = [...container.querySelectorAll('[data-launcher-id]')].map((e) => e.getAttribute('data-launcher-id'));
    expect(order.slice(0, 4)).toEqual(['folder_meetings', 'App 00', 'App 01', 'App 02']);
  });

  // A list that is more than an icon batch is taken whole, however little of it changed.
  test.each([
    ['fresh entries of a refresh, one with its icon', (list: AppEntry[]) => list.map((a) => ({ ...a, icon: a.name === 'App 04' ? icon('App 04') : a.icon })), { 'App 04': [icon('App 04')] }],
    ['an application that became search-only', (list: AppEntry[]) => list.map((a) => (a.name === 'App 04' ? { ...a, searchOnly: true } : a)), { 'App 04': null }],
    ['one more application, with its icon', (list: AppEntry[]) => [...list, { ...app('App 40'), icon: icon('App 40') }], { 'App 04': [], 'App 40': [icon('App 40')] }],
  ])('%s reaches the grid', async (_, change, expected: Record<string, string[] | null>) => {
    await render(apps);
    await render(withIcons(apps, ['App 00']));
    await render(change(withIcons(apps, ['App 00'])));
    for (const [id, icons] of Object.entries(expected)) expect(cell(id) && iconOfCell(id)).toEqual(icons);
    expect(iconOfCell('App 00')).toEqual([icon('App 00')]);
  });

  test('an icon that came later goes to the dock with the application', async () => {
    await render(apps);
    await render(withIcons(apps, ['App 03']));
    await act(async () => cell('App 03').dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, clientX: 5, clientY: 5 })));
    const add = [...document.querySelectorAll<HTMLButtonElement>('.files-menu-item')].find((b) => b.textContent === '添加到 Dock 栏');
    await act(async () => add!.click());
    expect(readDockItems().apps.find((e) => e.name === 'App 03')?.icon).toBe(icon('App 03'));
  });
});
