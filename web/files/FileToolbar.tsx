// The file browser's first toolbar row: back and forward, the location tabs, sorting, the view, the
// item size, multi-selection and full screen.
import { useEffect, useRef, type MouseEvent as ReactMouseEvent, type WheelEvent as ReactWheelEvent } from 'react';
import type { Translate } from '../common/i18n';
import { chooseSort, type FileLocation, type SortBy, type SortState } from './fileBrowserModel';
import { ITEM_SCALE_LABEL, VIEW_MODE_LABEL } from './pageTexts';

export const SORT_KEYS: readonly SortBy[] = ['date', 'name', 'type'];

export interface FileToolbarProps {
  t: Translate;
  canBack: boolean;
  canForward: boolean;
  onBack: () => void;
  onForward: () => void;
  locations: readonly FileLocation[];
  currentId: string;
  unavailable: ReadonlySet<string>;
  onChooseLocation: (id: string) => void;
  // Only custom locations have a menu.
  onLocationMenu: (e: ReactMouseEvent, location: FileLocation) => void;
  onAddLocation: () => void;
  sort: SortState;
  onSort: (next: SortState) => void;
  multi: boolean;
  onToggleMulti: () => void;
  // Absent in full screen.
  onFullscreen?: () => void;
}

// A wheel turned over the tabs moves them sideways.
function scrollSideways(e: ReactWheelEvent<HTMLDivElement>) {
  if (e.deltaX === 0 && e.deltaY !== 0) e.currentTarget.scrollLeft += e.deltaY;
}

export function FileToolbar(props: FileToolbarProps) {
  const { t, sort, onSort } = props;
  const tabs = useRef<HTMLDivElement>(null);
  useEffect(() => {
    tabs.current?.querySelector('.file-location-tab.active')?.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [props.currentId, props.locations.length]);
  return (
    <div className="file-toolbar">
      <button type="button" className="file-tool" disabled={!props.canBack} aria-label={t('file.navigation.back')} title={t('file.navigation.back')} onClick={props.onBack}>‹</button>
      <button type="button" className="file-tool" disabled={!props.canForward} aria-label={t('file.navigation.forward')} title={t('file.navigation.forward')} onClick={props.onForward}>›</button>
      <div ref={tabs} className="file-locations" onWheel={scrollSideways}>
        {props.locations.map((l) => (
          <button
            key={l.id}
            type="button"
            className={`file-location-tab${l.id === props.currentId ? ' active' : ''}${props.unavailable.has(l.id) ? ' unavailable' : ''}`}
            title={props.unavailable.has(l.id) ? t('file.location.unavailable') : (l.path ?? t('file.location.desktop'))}
            onClick={() => props.onChooseLocation(l.id)}
            onContextMenu={(e) => l.kind === 'custom' && props.onLocationMenu(e, l)}
          >
            {l.kind === 'desktop' ? t('file.location.desktop') : l.name}
          </button>
        ))}
      </div>
      <button type="button" className="file-tool" onClick={props.onAddLocation}>{t('file.location.add')}</button>
      {SORT_KEYS.map((by) => (
        <button key={by} type="button" className={`file-tool${sort.sortBy === by ? ' active' : ''}`} onClick={() => onSort(chooseSort(sort, by))}>
          {t(`file.sort.${by}`)}
          {sort.sortBy === by ? (sort.sortOrder === 'asc' ? ' ↑' : ' ↓') : ''}
        </button>
      ))}
      <button type="button" className="file-tool" aria-label={VIEW_MODE_LABEL} title={VIEW_MODE_LABEL} onClick={() => onSort({ ...sort, viewMode: sort.viewMode === 'grid' ? 'list' : 'grid' })}>{sort.viewMode === 'grid' ? '☰' : '▦'}</button>
      <input type="range" min={0} max={100} value={sort.itemScale} aria-label={ITEM_SCALE_LABEL} title={ITEM_SCALE_LABEL} onChange={(e) => onSort({ ...sort, itemScale: Math.round(Number(e.target.value)) })} />
      <button type="button" className={`file-tool${props.multi ? ' active' : ''}`} onClick={props.onToggleMulti}>多选</button>
      {props.onFullscreen && <button type="button" className="file-tool" onClick={props.onFullscreen}>全屏展示</button>}
    </div>
  );
}
