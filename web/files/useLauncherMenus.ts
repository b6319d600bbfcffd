// The launcher's context menus: of an application, a folder, the empty area, a category, and the
// batch bar's "移动到".
import type { MutableRefObject, MouseEvent as ReactMouseEvent } from 'react';
import * as api from '../api';
import { readDockItems } from '../shared/dockDefaults';
import type { Translate } from '../common/i18n';
import { ALL_CATEGORY, categoryOf, deleteCategory, renameCategory } from './launcherCategories';
import { isOnDock } from './launcherDock';
import { dissolveFolder, flattenApps, isRecycleBin, moveIntoFolder, type LayoutApp, type LayoutFolder, type LayoutItem } from './launcherLayout';
import { errorText, movedToCategory, movedToFolder } from './pageTexts';
import type { DialogSpec, MenuEntry, PageChrome } from './pageUi';
import type { useLauncherActions } from './useLauncherActions';
import type { CommitLayout } from './useLauncherLayout';
import type { LauncherSettings } from './useLauncherSettings';

export interface LauncherMenusInput {
  t: Translate;
  stored: LauncherSettings;
  layout: readonly LayoutItem[] | null;
  layoutRef: MutableRefObject<LayoutItem[] | null>;
  commitLayout: CommitLayout;
  actions: ReturnType<typeof useLauncherActions>;
  open: (app: LayoutApp) => void;
  sendToDock: (app: LayoutApp, index: number | null) => void;
  takeOffDock: (app: LayoutApp) => void;
  categoryLabel: (name: string) => string;
  selectedNames: string[];
  endMulti: () => void;
  onRefreshApps: () => Promise<unknown>;
  hideTooltip: () => void;
  setMenu: PageChrome['setMenu'];
  setDialog: (spec: DialogSpec | null) => void;
  showToast: (text: string, error?: boolean) => void;
  fail: (text: string) => void;
}

export function useLauncherMenus(input: LauncherMenusInput) {
  const { t, stored, layoutRef, commitLayout, actions, categoryLabel, selectedNames, showToast, fail } = input;
  const { categories, assignments, category } = stored;
  const appByName = (name: string) => (layoutRef.current ? flattenApps(layoutRef.current).find((a) => a.name === name) : undefined);
  const folders = (input.layout ?? []).filter((item): item is LayoutFolder => item.type === 'folder');
  const runOr = (p: Promise<unknown>) => p.catch((error: unknown) => fail(errorText(error)));
  const customCategories = () => categories.filter((c) => c !== ALL_CATEGORY);

  const openMenu = (e: ReactMouseEvent, entries: MenuEntry[]) => {
    e.preventDefault();
    e.stopPropagation();
    input.hideTooltip();
    input.setMenu({ x: e.clientX, y: e.clientY, entries });
  };

  const appMenu = (app: LayoutApp): MenuEntry[] => {
    const onDock = isOnDock(readDockItems().apps, app);
    const current = categoryOf(app.name, assignments);
    const entries: MenuEntry[] = [
      { label: t('sys.menu.open'), run: () => input.open(app) },
      { label: t('sys.menu.open.path'), run: () => void runOr(api.revealPath(app.path)) },
      { label: t('sys.menu.run.as.admin'), run: () => void runOr(api.runPathAsAdministrator(app.path)) },
      { label: t(onDock ? 'sys.menu.remove.from.dock' : 'sys.menu.add.to.dock'), run: () => (onDock ? input.takeOffDock(app) : input.sendToDock(app, null)) },
      { label: t('sys.menu.rename'), run: () => actions.rename(app) },
      {
        label: t('sys.menu.move.to'),
        children: [
          { label: '移动到文件夹', hint: true },
          ...folders.map((folder) => ({
            label: folder.name,
            run: () => layoutRef.current && commitLayout(moveIntoFolder(layoutRef.current, [app.id], folder.id)).catch(() => {}),
          })),
          { label: '移动到分类', hint: true },
          ...customCategories().map((c) => ({ label: categoryLabel(c), checked: c === current, run: () => void actions.assign([app.name], c).catch(() => {}) })),
          { label: t('sys.menu.restore.default'), run: () => void actions.assign([app.name], null).catch(() => {}) },
        ],
      },
      { label: t('sys.menu.remove.app'), danger: true, run: () => actions.removeApps([app.name], false) },
    ];
    if (isRecycleBin(app)) entries.push({ label: t('dock.context.empty.recycle.bin'), run: () => void actions.emptyBin() });
    return entries;
  };

  const itemMenu = (item: LayoutItem): MenuEntry[] =>
    item.type === 'folder'
      ? [{ label: t('sys.menu.dissolve.folder'), run: () => layoutRef.current && commitLayout(dissolveFolder(layoutRef.current, item.id)).catch(() => {}) }]
      : appMenu(item);

  const areaMenu = (): MenuEntry[] => [
    { label: t('refresh.apps'), run: () => void input.onRefreshApps().catch(() => {}) },
    { label: t('launcher.create.menu.app'), run: () => void actions.addApplication() },
    { label: t('launcher.create.menu.folder'), run: actions.newFolder },
    { label: t('launcher.create.menu.category'), run: () => actions.newCategory() },
    { label: t('launcher.create.menu.reset.removed'), run: actions.resetRemoved },
  ];

  const categoryMenu = (name: string): MenuEntry[] =>
    name === ALL_CATEGORY
      ? []
      : [
          {
            label: t('launcher.category.rename'),
            run: () =>
              actions.promptCategory(t('launcher.category.rename'), name, name, (to) => {
                if (to === name) return;
                actions.saveCategories(renameCategory({ categories, assignments }, name, to, flattenApps(layoutRef.current ?? []).map((a) => a.name))).catch(() => {});
                if (category === name) stored.setCategory(to);
              }),
          },
          {
            label: t('launcher.category.delete'),
            danger: true,
            run: () =>
              input.setDialog({
                kind: 'confirm',
                title: t('launcher.category.delete'),
                text: t('launcher.category.delete.confirm', { name: categoryLabel(name) }),
                ok: t('launcher.category.confirm'),
                run: () => {
                  actions.saveCategories(deleteCategory({ categories, assignments }, name)).catch(() => {});
                  if (category === name) stored.setCategory(ALL_CATEGORY);
                },
              }),
          },
        ];

  const assignSelected = (name: string, shown: string) =>
    actions
      .assign(selectedNames, name, null)
      .then(() => showToast(movedToCategory(selectedNames.length, shown)))
      .catch((error: unknown) => fail(`批量调整分类失败：${errorText(error)}`));

  const batchMove = (e: ReactMouseEvent) =>
    openMenu(e, [
      ...folders.map((folder) => ({
        label: folder.name,
        run: () => {
          const current = layoutRef.current;
          if (!current) return;
          const ids = selectedNames.map((n) => appByName(n)?.id).filter((id): id is string => !!id);
          commitLayout(moveIntoFolder(current, ids, folder.id), undefined, null)
            .then(() => showToast(movedToFolder(ids.length, folder.name)))
            .catch((error: unknown) => fail(`移动到文件夹失败：${errorText(error)}`));
        },
      })),
      ...customCategories().map((c) => ({ label: categoryLabel(c), run: () => void assignSelected(c, categoryLabel(c)) })),
      {
        label: '新建分类...',
        run: () =>
          actions.newCategory((name) => {
            void assignSelected(name, name);
            input.endMulti();
          }),
      },
    ]);

  return { openMenu, itemMenu, areaMenu, categoryMenu, batchMove };
}
