// What the launcher does to its applications and categories: removing and restoring, assigning,
// adding by hand, renaming, new folders and categories.
import type { MutableRefObject } from 'react';
import * as api from '../api';
import type { AppEntry, AppSettings } from '../api';
import type { Translate } from '../common/i18n';
import { ALL_CATEGORY, assignNames, checkCategoryName, normalizeAssignments, normalizeNameList, renameAssigned } from './launcherCategories';
import { addFolderAtFront, addManualApp, extensionOf, findItem, updateApp, LAUNCHABLE_EXTENSIONS, type LayoutApp, type LayoutItem } from './launcherLayout';
import { appAdded, batchRemoved, errorText, removedReset } from './pageTexts';
import type { DialogSpec } from './pageUi';
import type { CommitLayout, SaveChange } from './useLauncherLayout';
import type { LauncherSettings } from './useLauncherSettings';

const ICON_TIMEOUT_MS = 3000;

export interface LauncherActionsInput {
  t: Translate;
  apps: readonly AppEntry[];
  stored: LauncherSettings;
  layoutRef: MutableRefObject<LayoutItem[] | null>;
  save: SaveChange;
  commitLayout: CommitLayout;
  iconOf: (app: LayoutApp) => LayoutApp;
  label: (item: LayoutItem) => string;
  onAppRenamed: (oldPath: string, patch: Partial<AppEntry>) => void;
  renameDockEntries: (before: LayoutApp, after: LayoutApp) => Promise<void>;
  showToast: (text: string, error?: boolean) => void;
  setDialog: (spec: DialogSpec | null) => void;
  fail: (text: string) => void;
}

export function useLauncherActions(input: LauncherActionsInput) {
  const { t, stored, layoutRef, save, commitLayout, iconOf, label, showToast, setDialog, fail } = input;
  const { categories, assignments, setAssignments, removed, setRemoved } = stored;

  const removeApps = (names: string[], batch: boolean) => {
    const next = [...new Set([...removed, ...names])];
    setRemoved(next);
    save((s) => ({ ...s, removedApps: [...new Set([...normalizeNameList(s.removedApps), ...names])] }), batch ? null : undefined)
      .then(() => batch && showToast(batchRemoved(names.length)))
      .catch((error: unknown) => batch && fail(`批量移除失败：${errorText(error)}`));
  };

  const assign = (names: string[], target: string | null, failure?: null) => {
    setAssignments(assignNames(assignments, names, target));
    return save((s) => ({ ...s, customAppCategories: assignNames(normalizeAssignments(s.customAppCategories), names, target) }), failure);
  };

  const saveCategories = (next: { categories: string[]; assignments: Record<string, string> }) => {
    stored.setCategories(next.categories);
    setAssignments(next.assignments);
    return save((s) => ({ ...s, launcherCategories: next.categories, customAppCategories: next.assignments }));
  };

  const promptCategory = (title: string, initial: string, allowed: string | undefined, done: (name: string) => void) =>
    setDialog({
      kind: 'prompt',
      title,
      value: initial,
      run: (value) => {
        const check = checkCategoryName(value, categories, allowed);
        if (check === 'required') return t('launcher.category.required');
        if (check !== 'ok') return t('launcher.category.duplicate');
        done(value.trim());
        return null;
      },
    });

  const newCategory = (then?: (name: string) => void) =>
    promptCategory(t('launcher.create.menu.category'), '', undefined, (name) => {
      saveCategories({ categories: [...categories, name], assignments }).then(() => then?.(name)).catch(() => {});
    });

  const newFolder = () =>
    setDialog({
      kind: 'prompt',
      title: '新建文件夹',
      value: '新建文件夹',
      run: (value) => {
        if (!layoutRef.current) return null;
        commitLayout(addFolderAtFront(layoutRef.current, value, Date.now())).catch(() => {});
        stored.setCategory(ALL_CATEGORY);
        return null;
      },
    });

  const resetRemoved = () => {
    if (removed.length === 0) return showToast(removedReset(0));
    const count = removed.length;
    setRemoved([]);
    save((s) => ({ ...s, removedApps: [] }), '重置删除清单失败，请重试').then(() => showToast(removedReset(count))).catch(() => {});
  };

  const addApplication = async () => {
    let path: string | null;
    try {
      path = await api.selectFile();
    } catch {
      return fail('选择应用失败，请重试');
    }
    if (!path) return;
    if (!LAUNCHABLE_EXTENSIONS.has(extensionOf(path))) return fail('新增应用失败：请选择可启动的应用文件（如 .exe、.lnk 或 .url）');
    const icon = await api.withTimeout(api.getLocalFileIcon(path), ICON_TIMEOUT_MS, '读取文件图标').catch(() => null);
    const current = layoutRef.current ?? [];
    const outcome = addManualApp(current, input.apps, path, icon ?? null);
    const names = [outcome.item.name, outcome.item.id];
    const restored = names.some((n) => removed.includes(n));
    setRemoved(removed.filter((n) => !names.includes(n)));
    const dropNames = (s: AppSettings) => ({ ...s, removedApps: normalizeNameList(s.removedApps).filter((n) => !names.includes(n)) });
    commitLayout(outcome.layout, dropNames, '新增应用失败，请重试')
      .then(() => showToast(appAdded(label(outcome.item), restored)))
      .catch(() => {});
  };

  const rename = (app: LayoutApp) =>
    setDialog({
      kind: 'prompt',
      title: t('sys.menu.rename'),
      value: label(app),
      run: async (value) => {
        const name = value.trim();
        if (!name) return null;
        const current = layoutRef.current;
        const item = current ? findItem(current, app.id)?.item : undefined;
        if (!current || !item || item.type !== 'app') {
          fail('未找到要重命名的软件，请刷新后重试');
          return null;
        }
        let path = item.path;
        if (['lnk', 'url'].includes(extensionOf(item.path))) {
          try {
            path = await api.renameSystemApp(item.path, name);
          } catch (error) {
            fail(errorText(error) || '重命名失败，请重试');
            return null;
          }
        }
        const moved = assignments[item.name];
        const keepCategory = moved ? (s: AppSettings) => ({ ...s, customAppCategories: renameAssigned(normalizeAssignments(s.customAppCategories), item.name, name, moved) }) : undefined;
        commitLayout(updateApp(current, item.id, { name, path }), keepCategory).catch(() => {});
        if (moved) setAssignments((prev) => renameAssigned(prev, item.name, name, moved));
        input.onAppRenamed(item.path, { name, path });
        await input.renameDockEntries(iconOf(item), { ...iconOf(item), name, path });
        return null;
      },
    });

  const emptyBin = () =>
    api.emptyRecycleBin().then(
      (emptied) => emptied && showToast(t('recycle.emptied')),
      (error: unknown) => fail(errorText(error)),
    );

  return { removeApps, assign, saveCategories, promptCategory, newCategory, newFolder, resetRemoved, addApplication, rename, emptyBin };
}
