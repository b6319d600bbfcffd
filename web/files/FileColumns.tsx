// The row of columns: each one's title (a breadcrumb), its state while listing or failed, or its
// entries.
import type { MouseEvent as ReactMouseEvent, Ref } from 'react';
import type { DesktopEntry } from '../api';
import type { Translate } from '../common/i18n';
import { browserPathKey, fileItemScale, folderPathOf, isFolderLike, lastComponent, type SortState } from './fileBrowserModel';
import { FileColumn } from './FileColumn';
import type { FolderState } from './useFolderListing';

export interface ColumnShown {
  path: string | null;
  state: FolderState | null;
  entries: DesktopEntry[];
}

export interface FileColumnsProps {
  t: Translate;
  locale: string;
  rowRef?: Ref<HTMLDivElement>;
  views: readonly ColumnShown[];
  // The history's columns: the one after a column is the folder opened from it.
  columns: readonly (string | null)[];
  sort: SortState;
  selected: ReadonlySet<string>;
  reveal: { column: number; index: number } | null;
  iconsOf: (path: string | null) => ReadonlyMap<string, string>;
  iconVersion: number;
  onRetry: (path: string | null) => void;
  onTitle: (path: string | null) => void;
  // A press or the focus inside a column makes it the one the keys act on.
  onColumnFocus: (column: number) => void;
  onItemClick: (column: number, entry: DesktopEntry, index: number, e: ReactMouseEvent) => void;
  onItemOpen: (column: number, entry: DesktopEntry) => void;
  onItemMenu: (column: number, entry: DesktopEntry, e: ReactMouseEvent) => void;
  onColumnMenu: (column: number, e: ReactMouseEvent) => void;
}

export function FileColumns(props: FileColumnsProps) {
  const { t, views, sort } = props;
  return (
    <div ref={props.rowRef} className={`file-columns count-${Math.min(3, views.length)}`}>
      {views.map((c, i) => {
        const title = c.path === null ? t('file.location.desktop') : lastComponent(c.path);
        const opened = props.columns[i + 1];
        const openedEntry = opened !== undefined && opened !== null ? c.entries.find((e) => isFolderLike(e) && browserPathKey(folderPathOf(e)) === browserPathKey(opened)) : undefined;
        let content;
        if (!c.state || (c.state.loading && c.state.entries.length === 0)) content = <div className="file-column-state">{t('loading.files')}</div>;
        else if (c.state.error) {
          content = (
            <div className="file-column-state">
              <div>{t('fetch.files.failed')}</div>
              <div className="file-column-error">{c.state.error}</div>
              <button type="button" className="file-retry" onClick={() => props.onRetry(c.path)}>{t('retry')}</button>
            </div>
          );
        } else if (c.entries.length === 0) content = <div className="file-column-state">{t('no.files')}</div>;
        else {
          content = (
            <FileColumn
              entries={c.entries}
              icons={props.iconsOf(c.path)}
              viewMode={sort.viewMode}
              itemScale={fileItemScale(sort.itemScale)}
              locale={props.locale}
              selected={props.selected}
              openedPath={openedEntry?.path ?? null}
              onItemClick={(entry, index, e) => props.onItemClick(i, entry, index, e)}
              onItemOpen={(entry) => props.onItemOpen(i, entry)}
              onItemMenu={(entry, e) => props.onItemMenu(i, entry, e)}
              revealIndex={props.reveal?.column === i ? props.reveal.index : null}
              iconVersion={props.iconVersion}
            />
          );
        }
        return (
          <div
            key={`${i}-${c.path ?? ''}`}
            className="file-column"
            data-column={i}
            // Tab reaches each column's cards; the arrows move among them.
            tabIndex={0}
            role="group"
            aria-label={title}
            onMouseDown={() => props.onColumnFocus(i)}
            onFocus={() => props.onColumnFocus(i)}
            onContextMenu={(e) => props.onColumnMenu(i, e)}
          >
            <div className="file-column-title" title={c.path ?? ''} onClick={() => props.onTitle(c.path)}>{title}</div>
            {content}
          </div>
        );
      })}
    </div>
  );
}
