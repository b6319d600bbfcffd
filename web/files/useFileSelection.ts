// The file browser's selection: one entry, or many in multi-selection mode, which asks whether to keep
// the selection when left.
import { useState, type MouseEvent as ReactMouseEvent } from 'react';
import type { DesktopEntry } from '../api';
import { clickSelection, openFolderSelection, renamedSelection, selectOne, NO_SELECTION, type FileSelection } from './fileBrowserModel';
import { keepSelectionQuestion } from './pageTexts';
import type { DialogSpec } from './pageUi';

export function useFileSelection(setDialog: (spec: DialogSpec | null) => void) {
  const [selection, setSelection] = useState<FileSelection>(NO_SELECTION);
  const { selected, multi } = selection;
  const askKeep = (then: (keep: boolean) => void) => {
    if (!multi || selected.size === 0) return then(false);
    setDialog({ kind: 'keep', text: keepSelectionQuestion(selected.size), clear: () => then(false), keep: () => then(true) });
  };
  const setSelected = (paths: Iterable<string>) => setSelection((s) => ({ ...s, selected: new Set(paths) }));
  return {
    ...selection,
    askKeep,
    setSelected,
    selectOne: (column: number, path: string) => setSelection((s) => selectOne(s, column, path)),
    openFolder: (column: number, path: string) => setSelection((s) => openFolderSelection(s, column, path)),
    renamed: (from: string, to: string) => setSelection((s) => renamedSelection(s, from, to)),
    // A click or the focus in a column, not on an entry: the keys act there.
    focusColumn: (column: number) => setSelection((s) => (s.current === column ? s : { ...s, current: column })),
    click: (column: number, entries: readonly DesktopEntry[], index: number, e: ReactMouseEvent) => {
      const keys = { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey };
      setSelection((s) => clickSelection(s, column, entries, index, keys));
    },
    selectAll: (paths: Iterable<string>) => setSelection((s) => ({ ...s, multi: true, selected: new Set(paths) })),
    enterMulti: () => setSelection((s) => ({ ...s, multi: true, selected: s.kept ? s.selected : new Set() })),
    leaveMulti: () => askKeep((keep) => setSelection((s) => ({ ...s, multi: false, kept: keep, selected: keep ? s.selected : new Set() }))),
    // After a batch that is done with its entries.
    endMulti: () => setSelection((s) => ({ ...s, multi: false, selected: new Set() })),
    // Another location starts with nothing picked.
    reset: () => setSelection((s) => ({ ...s, selected: new Set(), anchor: null, kept: false, current: null })),
  };
}
