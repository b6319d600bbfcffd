// The launcher's multi-selection: application names, kept or cleared on leaving it.
import { useState } from 'react';
import { keepSelectionQuestion } from './pageTexts';
import type { DialogSpec } from './pageUi';

export function useLauncherSelection(setDialog: (spec: DialogSpec | null) => void) {
  const [multi, setMulti] = useState(false);
  const [selected, setSelected] = useState<Set<string>>(new Set());
  const askKeep = (then: (keep: boolean) => void) => {
    if (selected.size === 0) return then(false);
    setDialog({ kind: 'keep', text: keepSelectionQuestion(selected.size), clear: () => then(false), keep: () => then(true) });
  };
  return {
    multi,
    setMulti,
    selected,
    setSelected,
    askKeep,
    leaveMulti: () =>
      askKeep((keep) => {
        setMulti(false);
        if (!keep) setSelected(new Set());
      }),
    // A click in multi-selection mode, or with Ctrl or Shift, enters it and toggles the application.
    toggle: (name: string) => {
      setMulti(true);
      setSelected((prev) => {
        const next = new Set(prev);
        if (next.has(name)) next.delete(name);
        else next.add(name);
        return next;
      });
    },
    // After a batch that is done with its applications.
    endMulti: () => {
      setMulti(false);
      setSelected(new Set());
    },
  };
}
