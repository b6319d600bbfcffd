// What the file browser does to entries: the clipboard, pasting, new folders, renaming, recycling and
// moving, one entry or a batch.
import { useRef, useState } from 'react';
import * as api from '../api';
import type { BatchOutcome, DesktopEntry } from '../api';
import type { Translate } from '../common/i18n';
import { joinPath, parentFolder, renamedAssignment, withoutAssignments } from './fileBrowserModel';
import { batchSummary, batchTitle, clipboardDone, clipboardFailed, errorText, recycleQuestion } from './pageTexts';
import type { DialogSpec } from './pageUi';
import { within, PICKER_TIMEOUT_MS } from './within';

// Entries being recycled are hidden until the answer comes.
export function useHiddenPaths() {
  const [hidden, setHidden] = useState<Set<string>>(new Set());
  const hide = (paths: readonly string[], on: boolean) =>
    setHidden((prev) => {
      const next = new Set(prev);
      for (const p of paths) (on ? next.add(p) : next.delete(p));
      return next;
    });
  return { hidden, hide };
}

export interface FileActionsInput {
  t: Translate;
  columns: readonly (string | null)[];
  multi: boolean;
  selected: ReadonlySet<string>;
  setSelected: (paths: Iterable<string>) => void;
  // The one entry picked, outside multi-selection.
  single: () => DesktopEntry | null;
  // The custom category new entries of a column go to, if any.
  assignTarget: (column: number) => string | null;
  assignments: Readonly<Record<string, string>>;
  saveAssignments: (next: Record<string, string>) => Promise<unknown>;
  assignPaths: (paths: string[], id: string | null) => Promise<unknown>;
  relist: (path: string | null) => Promise<unknown>;
  // An entry now has another path; open columns of a folder follow it.
  renamed: (from: string, to: string) => void;
  hide: (paths: readonly string[], on: boolean) => void;
  showToast: (text: string, error?: boolean) => void;
  setDialog: (spec: DialogSpec | null) => void;
  alertText: (text: string) => void;
}

const failedAll = (paths: readonly string[], error: unknown): BatchOutcome => ({ succeeded: [], failed: paths.map((path) => ({ path, reason: errorText(error) })) });

export function useFileActions(input: FileActionsInput) {
  const { t, columns, multi, selected, setSelected, assignTarget, assignments, saveAssignments, assignPaths, relist, hide, showToast, setDialog, alertText } = input;
  const [pasting, setPasting] = useState(false);
  const pasteRunning = useRef(false);

  const copySelection = (cut: boolean) => {
    const paths = multi ? [...selected] : [];
    if (multi && paths.length > 0) {
      api.setFilesClipboard(paths, cut).then(
        () => showToast(clipboardDone(cut, paths.length)),
        (error: unknown) => showToast(clipboardFailed(cut, errorText(error)), true),
      );
      return;
    }
    if (cut) return;
    const entry = input.single();
    if (!entry) return;
    api.copyPathToClipboard(entry.path).then(
      () => showToast(t('file.context.copied')),
      () => showToast(t('file.context.copyFailed'), true),
    );
  };

  const paste = async (column: number) => {
    if (pasteRunning.current) return;
    pasteRunning.current = true;
    setPasting(true);
    const folder = columns[column] ?? null;
    try {
      const pasted = folder === null ? await api.pasteFilesToDesktop() : await api.pasteFilesToDirectory(folder);
      const target = assignTarget(column);
      if (target && pasted.length > 0) await assignPaths(pasted, target);
      showToast(t('file.context.pasted', { count: pasted.length }));
      await relist(folder);
    } catch (error) {
      showToast(t('file.context.pasteFailed', { message: errorText(error) }), true);
    } finally {
      pasteRunning.current = false;
      setPasting(false);
    }
  };

  const newFolder = (column: number) =>
    setDialog({
      kind: 'prompt',
      title: '新建文件夹',
      value: '新建文件夹',
      run: async (value) => {
        const name = value.trim();
        if (!name) return null;
        const folder = columns[column] ?? null;
        try {
          const created = folder === null ? await api.createDesktopFolder(name) : await api.createFolder(folder, name);
          const target = assignTarget(column);
          if (target && typeof created === 'string') await assignPaths([created], target);
          await relist(folder);
        } catch (error) {
          alertText(errorText(error));
        }
        return null;
      },
    });

  const rename = (column: number, entry: DesktopEntry) =>
    setDialog({
      kind: 'prompt',
      title: '重命名',
      value: entry.name,
      run: async (value) => {
        const name = value.trim();
        if (!name || name === entry.name) return null;
        try {
          await api.renameFile(entry.path, name);
        } catch (error) {
          alertText(errorText(error));
          return null;
        }
        input.renamed(entry.path, joinPath(parentFolder(entry.path), name));
        const next = renamedAssignment(assignments, entry.path, name);
        if (next) await saveAssignments(next);
        await relist(columns[column] ?? null);
        return null;
      },
    });

  const showBatch = (outcome: BatchOutcome, retry: ((paths: string[]) => void) | null) =>
    setDialog({
      kind: 'message',
      title: batchTitle(outcome),
      text: batchSummary(outcome),
      detail: outcome.failed.length > 0 ? (
        <div className="files-batch-failures">
          {outcome.failed.map((f) => (
            <div key={f.path}>{f.path}：{f.reason}</div>
          ))}
        </div>
      ) : undefined,
      extra: retry && outcome.failed.length > 0 ? { label: ' 重试失败项', run: () => retry(outcome.failed.map((f) => f.path)) } : undefined,
    });

  const dropAssignments = (paths: readonly string[]) => {
    const next = withoutAssignments(assignments, paths);
    if (next) void saveAssignments(next);
  };

  const recycleOne = (column: number, entry: DesktopEntry) =>
    setDialog({
      kind: 'confirm',
      title: '确认删除',
      text: entry.name,
      ok: '删除',
      run: async () => {
        hide([entry.path], true);
        try {
          const outcome = await api.recycleFiles([entry.path]);
          if (outcome.failed.length > 0) throw new Error(outcome.failed[0].reason);
          dropAssignments([entry.path]);
          await relist(columns[column] ?? null);
          setSelected([]);
        } catch (error) {
          alertText(errorText(error));
        }
        hide([entry.path], false);
      },
    });

  const recycleMany = async (paths: string[]) => {
    hide(paths, true);
    let outcome: BatchOutcome;
    try {
      outcome = await api.recycleFiles(paths);
    } catch (error) {
      outcome = failedAll(paths, error);
    }
    dropAssignments(outcome.succeeded);
    await Promise.all(columns.map((c) => relist(c)));
    hide(paths, false);
    setSelected(outcome.failed.map((f) => f.path));
    showBatch(outcome, (failed) => void recycleMany(failed));
  };
  const confirmRecycleMany = () => {
    const paths = [...selected];
    if (paths.length === 0) return;
    setDialog({ kind: 'confirm', title: '批量删除', text: recycleQuestion(paths.length), ok: '移入回收站', run: () => void recycleMany(paths) });
  };

  const moveMany = async (paths: string[], target: string) => {
    let outcome: BatchOutcome;
    try {
      outcome = await api.moveFiles(paths, target);
    } catch (error) {
      outcome = failedAll(paths, error);
    }
    await Promise.all(columns.map((c) => relist(c)));
    setSelected(outcome.failed.map((f) => f.path));
    showBatch(outcome, (failed) => void moveMany(failed, target));
  };
  const pickAndMove = async () => {
    const paths = [...selected];
    if (paths.length === 0) return;
    let target: string | null;
    try {
      target = await within(api.selectDirectory(), PICKER_TIMEOUT_MS, '选择目标文件夹');
    } catch (error) {
      return alertText(errorText(error));
    }
    if (target) await moveMany(paths, target);
  };

  return { pasting, copySelection, paste, newFolder, rename, recycleOne, confirmRecycleMany, pickAndMove };
}
