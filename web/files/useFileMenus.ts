// The file browser's context menus: of an entry, of a column's empty space, of a location tab, and the
// batch bar's "移动到".
import type { MouseEvent as ReactMouseEvent } from 'react';
import * as api from '../api';
import type { DesktopEntry } from '../api';
import type { Translate } from '../common/i18n';
import { chooseSort, isPreviewable, type FileLocation } from './fileBrowserModel';
import { SORT_KEYS } from './FileToolbar';
import { errorText } from './pageTexts';
import type { MenuEntry, PageChrome } from './pageUi';
import type { useFileActions } from './useFileActions';
import type { FileSettings } from './useFileSettings';

export interface FileMenusInput {
  t: Translate;
  stored: FileSettings;
  columns: readonly (string | null)[];
  selected: ReadonlySet<string>;
  actions: ReturnType<typeof useFileActions>;
  openEntry: (column: number, entry: DesktopEntry) => void;
  openPreview: (column: number, entry: DesktopEntry) => void;
  openPath: (path: string) => Promise<void>;
  relist: (path: string | null) => Promise<unknown>;
  createCategory: (then?: (id: string) => void) => void;
  removeLocation: (l: FileLocation) => Promise<void>;
  endMulti: () => void;
  setMenu: PageChrome['setMenu'];
  showToast: (text: string, error?: boolean) => void;
  alertText: (text: string) => void;
}

export function useFileMenus(input: FileMenusInput) {
  const { t, stored, columns, selected, actions, openEntry, openPreview, openPath, relist, createCategory, removeLocation, setMenu, showToast, alertText } = input;
  const { categories, assignments, sort, setSort } = stored;
  const openMenu = (e: ReactMouseEvent, entries: MenuEntry[]) => {
    e.preventDefault();
    e.stopPropagation();
    setMenu({ x: e.clientX, y: e.clientY, entries });
  };
  const itemMenu = (column: number, entry: DesktopEntry): MenuEntry[] => {
    const custom = categories.filter((c) => c.custom);
    const entries: MenuEntry[] = [];
    if (isPreviewable(entry)) entries.push({ label: t('file.context.preview'), run: () => openPreview(column, entry) });
    entries.push(
      { label: t('file.context.open'), run: () => openEntry(column, entry) },
      { label: t('sys.menu.open.path'), run: () => void api.revealPath(entry.path).catch((error: unknown) => alertText(errorText(error))) },
      { label: t('file.context.copy'), run: () => void api.copyPathToClipboard(entry.path).then(() => showToast(t('file.context.copied')), () => showToast(t('file.context.copyFailed'), true)) },
      { label: t('file.context.rename'), run: () => actions.rename(column, entry) },
      {
        label: t('sys.menu.move.to'),
        children:
          custom.length === 0
            ? [{ label: t('file.category.move.empty'), hint: true }]
            : [
                ...custom.map((c) => ({ label: c.name, checked: assignments[entry.path] === c.id, run: () => void stored.assignPaths([entry.path], c.id) })),
                { label: t('sys.menu.restore.default'), run: () => void stored.assignPaths([entry.path], null) },
              ],
      },
      { label: t('file.context.delete'), danger: true, run: () => actions.recycleOne(column, entry) },
      { label: t('file.context.properties'), run: () => void api.showPathProperties(entry.path).catch((error: unknown) => alertText(errorText(error))) },
    );
    return entries;
  };
  const backgroundMenu = (column: number): MenuEntry[] => [
    {
      label: t('file.context.new'),
      children: [
        { label: t('file.create.menu.category'), run: () => createCategory() },
        { label: t('file.create.menu.folder'), run: () => actions.newFolder(column) },
      ],
    },
    { label: t('file.context.paste'), disabled: actions.pasting, run: () => void actions.paste(column) },
    {
      label: t('file.context.sort'),
      children: SORT_KEYS.map((by) => ({ label: t(`file.sort.${by}`), checked: sort.sortBy === by, run: () => setSort(chooseSort(sort, by)) })),
    },
    { label: t('file.context.refresh'), run: () => void relist(columns[column] ?? null) },
  ];
  const locationMenu = (l: FileLocation): MenuEntry[] => [
    { label: t('file.location.openExternal'), run: () => void openPath(l.path!).catch((error: unknown) => alertText(errorText(error))) },
    { label: t('file.location.remove'), danger: true, run: () => void removeLocation(l) },
  ];
  const batchMoveMenu = (e: ReactMouseEvent) =>
    openMenu(e, [
      { label: '选择文件夹...', run: () => void actions.pickAndMove() },
      ...categories.filter((c) => c.custom).map((c) => ({ label: c.name, run: () => void stored.assignPaths([...selected], c.id) })),
      {
        label: '新建分类...',
        run: () =>
          createCategory((id) => {
            void stored.assignPaths([...selected], id);
            input.endMulti();
          }),
      },
    ]);


  return { openMenu, itemMenu, backgroundMenu, locationMenu, batchMoveMenu };
}
