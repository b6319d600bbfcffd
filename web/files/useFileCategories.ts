// Custom file categories: made, renamed and deleted through dialogs, and reordered by dragging.
import type { Translate } from '../common/i18n';
import { moveCategory, newLocationId, type FileCategory } from './fileBrowserModel';
import type { DialogSpec, MenuEntry } from './pageUi';

export interface FileCategoriesInput {
  t: Translate;
  categories: readonly FileCategory[];
  assignments: Readonly<Record<string, string>>;
  saveCategories: (categories: FileCategory[], assignments?: Record<string, string>) => Promise<unknown>;
  shownCategory: string;
  setCategory: (id: string) => void;
  setDialog: (spec: DialogSpec | null) => void;
}

export function useFileCategories(input: FileCategoriesInput) {
  const { t, categories, assignments, saveCategories, shownCategory, setCategory, setDialog } = input;
  const categoryLabel = (c: FileCategory) => (c.custom ? c.name : t(`filter.${c.id}`));
  const promptCategory = (title: string, initial: string, except: string | null, done: (name: string) => void) =>
    setDialog({
      kind: 'prompt',
      title,
      value: initial,
      run: (value) => {
        const name = value.trim();
        if (!name) return t('file.category.required');
        if (categories.some((c) => c.id !== except && categoryLabel(c) === name)) return t('file.category.duplicate');
        done(name);
        return null;
      },
    });
  const createCategory = (then?: (id: string) => void) =>
    promptCategory(t('file.create.menu.category'), '', null, (name) => {
      const id = newLocationId();
      void saveCategories([...categories, { id, name, custom: true }]).then(() => then?.(id));
    });
  const categoryMenu = (c: FileCategory): MenuEntry[] =>
    c.custom
      ? [
          { label: t('file.category.rename'), run: () => promptCategory(t('file.category.rename'), c.name, c.id, (name) => void saveCategories(categories.map((o) => (o.id === c.id ? { ...o, name } : o)))) },
          {
            label: t('file.category.delete'),
            danger: true,
            run: () =>
              setDialog({
                kind: 'confirm',
                title: t('file.category.delete'),
                text: t('file.category.delete.confirm', { name: c.name }),
                ok: t('file.category.confirm'),
                run: () => {
                  void saveCategories(categories.filter((o) => o.id !== c.id), Object.fromEntries(Object.entries(assignments).filter(([, id]) => id !== c.id)));
                  if (shownCategory === c.id) setCategory('all');
                },
              }),
          },
        ]
      : [];
  const dragCategory = (fromId: string, toId: string) => {
    const next = moveCategory(categories, fromId, toId);
    if (next) void saveCategories(next);
  };
  return { categoryLabel, createCategory, categoryMenu, dragCategory };
}
