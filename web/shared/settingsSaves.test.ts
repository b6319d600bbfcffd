import { describe, expect, test } from 'vitest';
import type { AppSettings } from '../api';
import { createSettingsSaves, type SettingsChange } from './settingsSaves';

// A stand-in for the native side: answers when told to, and the surface's store of the latest record.
function harness(initial: AppSettings | undefined) {
  let stored = initial;
  const sent: AppSettings[] = [];
  const answers: (() => void)[] = [];
  const { save, heard } = createSettingsSaves({
    latest: () => stored,
    save: (record) => {
      sent.push(record);
      return new Promise<AppSettings>((resolve) => answers.push(() => resolve(record)));
    },
    store: (record) => (stored = record),
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  // As the surface does with `settings-updated`.
  const announce = (record: AppSettings) => {
    heard(record);
    stored = record;
  };
  return { save, sent, answers, settle, announce, stored: () => stored };
}

describe('the surface settings saves', () => {
  test('changes from different parts apply to the latest record, one save at a time', async () => {
    const h = harness({ launcherLayout: null, hideSystemTaskbar: false, theme: 'dark' });
    // the launcher's first-run layout, then the dialog's switch while that save runs
    const layout = h.save((s) => ({ ...s, launcherLayout: '[1]' }));
    const taskbar = h.save((s) => ({ ...s, hideSystemTaskbar: true }));
    const language = h.save((s) => ({ ...s, language: 'en' }));
    expect(h.sent).toEqual([{ launcherLayout: '[1]', hideSystemTaskbar: false, theme: 'dark' }]);
    h.answers[0]();
    // another window's save is heard before the next save starts
    h.announce({ launcherLayout: '[1]', hideSystemTaskbar: false, theme: 'light' });
    await layout;
    await h.settle();
    // the waiting changes went together, on top of the latest record
    expect(h.sent).toHaveLength(2);
    expect(h.sent[1]).toEqual({ launcherLayout: '[1]', hideSystemTaskbar: true, theme: 'light', language: 'en' });
    h.answers[1]();
    await expect(Promise.all([taskbar, language])).resolves.toEqual([h.sent[1], h.sent[1]]);
    expect(h.stored()).toEqual(h.sent[1]);
  });

  test("another window's save heard while ours runs goes again on top of ours", async () => {
    const h = harness({ hideSystemTaskbar: true, launchAtStartup: false, theme: 'dark' });
    const ours = h.save((s) => ({ ...s, launchAtStartup: true }));
    // the other window stored its change first; the file then kept ours, built without it
    h.announce({ hideSystemTaskbar: false, launchAtStartup: false, theme: 'dark' });
    h.answers[0]();
    await ours;
    await h.settle();
    expect(h.sent[1]).toEqual({ hideSystemTaskbar: false, launchAtStartup: true, theme: 'dark' });
    h.answers[1]();
    await h.settle();
    expect(h.stored()).toEqual(h.sent[1]);

    // our own record heard back (the echo of a save) starts nothing
    const again = h.save((s) => ({ ...s, theme: 'light' }));
    h.announce({ ...h.sent[2] });
    h.answers[2]();
    await again;
    await h.settle();
    expect(h.sent).toHaveLength(3);
  });

  test('a whole record replaces the stored one; a change after it applies on top', async () => {
    const h = harness({ launcherLayout: '[1]', theme: 'light' });
    const blocker = h.save((s) => s);
    const restored = h.save({ theme: 'dark', launcherLayout: null });
    const layout = h.save((s) => ({ ...s, launcherLayout: '[2]' }));
    h.answers[0]();
    await blocker;
    await h.settle();
    expect(h.sent[1]).toEqual({ theme: 'dark', launcherLayout: '[2]' });
    h.answers[1]();
    await Promise.all([restored, layout]);
  });

  test('nothing is saved without the real record; a failed save rejects its own changes only', async () => {
    let fail = true;
    let stored: AppSettings | undefined;
    const sent: AppSettings[] = [];
    const { save } = createSettingsSaves({
      latest: () => stored,
      save: async (record) => {
        sent.push(record);
        if (fail) throw new Error('disk full');
        return record;
      },
      store: (record) => (stored = record),
    });
    await expect(save((s) => ({ ...s, opacity: 1 }))).rejects.toThrow('设置尚未加载，未保存');
    expect(sent).toEqual([]);
    stored = { opacity: 0 };
    await expect(save((s) => ({ ...s, opacity: 1 }))).rejects.toThrow('disk full');
    fail = false;
    await expect(save((s) => ({ ...s, dockIconScale: 1 }))).resolves.toEqual({ opacity: 0, dockIconScale: 1 });
  });

  // The native side as it is: it stores the record in its own form (nested keys in declared order,
  // built-in category names null) and every page hears it through the bridge, whose payload comes with
  // its keys sorted at every level. Each page is a surface of its own on the one file.
  function session(pages: number) {
    const declared = (record: AppSettings): AppSettings => ({
      ...record,
      fileCategories: (record.fileCategories as { id: string; name: string | null; custom: boolean }[]).map(({ id, name, custom }) => ({
        id,
        name: custom ? name : null,
        custom,
      })),
      fileLocations: (record.fileLocations as { id: string; name: string; kind: string; path?: string | null }[]).map(({ id, name, kind, path }) => ({
        id,
        name,
        kind,
        path: path ?? null,
      })),
    });
    const sorted = (value: unknown): unknown =>
      Array.isArray(value)
        ? value.map(sorted)
        : value !== null && typeof value === 'object'
          ? Object.fromEntries(Object.keys(value).sort().map((key) => [key, sorted((value as Record<string, unknown>)[key])]))
          : value;
    let file: AppSettings = declared({
      theme: 'dark',
      fileCategories: [{ id: 'all', name: null, custom: false }],
      fileLocations: [{ id: 'desktop', name: 'desktop', kind: 'desktop', path: null }],
    });
    let saves = 0;
    const surfaces = Array.from({ length: pages }, () => {
      // as `load_settings` answered
      let stored: AppSettings = file;
      const saves_ = createSettingsSaves({
        latest: () => stored,
        save: async (record) => {
          saves += 1;
          if (saves > 50) throw new Error('saves without end');
          await Promise.resolve();
          file = declared(record);
          const echo = sorted(file) as AppSettings;
          for (const other of surfaces) other.hear(echo);
          return file;
        },
        store: (record) => (stored = record),
      });
      return { save: saves_.save, hear: (record: AppSettings) => (saves_.heard(record), (stored = record)), stored: () => stored };
    });
    return { surfaces, saves: () => saves, file: () => file };
  }

  const location = { id: 'custom:1', name: 'Proj', kind: 'custom', path: 'C:\\Proj' };
  const category = { id: 'custom:2', name: 'Work', custom: true };
  test.each([
    { what: 'a location added', pages: 1, changes: [(s: AppSettings) => ({ ...s, fileLocations: [...(s.fileLocations ?? []), location] })], saves: 1, holds: { fileLocations: [{ id: 'desktop', name: 'desktop', kind: 'desktop', path: null }, location] } },
    { what: 'a category added', pages: 1, changes: [(s: AppSettings) => ({ ...s, fileCategories: [{ id: 'all', name: 'all', custom: false }, category] })], saves: 1, holds: { fileCategories: [{ id: 'all', name: null, custom: false }, category] } },
    {
      what: 'two pages saving at once',
      pages: 2,
      changes: [(s: AppSettings) => ({ ...s, fileLocations: [...(s.fileLocations ?? []), location] }), (s: AppSettings) => ({ ...s, theme: 'light' })],
      // each takes in the other's change once
      saves: 4,
      holds: { theme: 'light', fileLocations: [{ id: 'desktop', name: 'desktop', kind: 'desktop', path: null }, location] },
    },
  ])('$what: the echo of a save in another key order saves nothing more', async ({ pages, changes, saves, holds }) => {
    const s = session(pages);
    await Promise.all(changes.map((change: SettingsChange, i) => s.surfaces[i].save(change)));
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(s.saves()).toBe(saves);
    expect(s.file()).toMatchObject(holds);
    for (const surface of s.surfaces) expect(surface.stored()).toEqual(s.file());
  });
});
