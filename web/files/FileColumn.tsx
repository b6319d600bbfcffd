// One column of the file browser: a folder's shown entries as cards or rows, of which only the rows in
// view (and a margin) are in the page, however long the folder is.
import { memo, useEffect, useLayoutEffect, useRef, useState, type MouseEvent as ReactMouseEvent } from 'react';
import { File as FileIcon, FileArchive, FileImage, FileText, FileVideo, Folder, Link } from 'lucide-react';
import { convertFileSrc, type DesktopEntry } from '../api';
import { effectiveKind, fileItemScale, formatModified, videoFrameTime } from './fileBrowserModel';
import { pageThumbnails } from './thumbnails';

// Within this distance of the view a card is drawn (and its thumbnail loaded).
export const VIEW_MARGIN_PX = 200;
// Videos and drawings that failed once show their kind icon for the rest of the page's life.
const failedDirect = new Set<string>();
// Pictures are made once, at the largest size a card shows them.
const pictures = pageThumbnails();
const PICTURE_EDGE_PX = Math.ceil(48 * fileItemScale(100));

export interface ColumnGeometry {
  perRow: number;
  rowHeight: number;
  itemWidth: number;
}

export function columnGeometry(viewMode: 'grid' | 'list', width: number, s: number): ColumnGeometry {
  if (viewMode === 'list') return { perRow: 1, rowHeight: Math.round(30 * s), itemWidth: width };
  const itemWidth = Math.round(92 * s);
  return { perRow: Math.max(1, Math.floor(width / itemWidth)), rowHeight: Math.round(100 * s), itemWidth };
}

// The rows to draw for a scroll position: the view plus the margin on each side.
export function visibleRows(scrollTop: number, height: number, rowHeight: number, rowCount: number): { first: number; last: number } {
  const first = Math.max(0, Math.floor((scrollTop - VIEW_MARGIN_PX) / rowHeight));
  const last = Math.min(rowCount - 1, Math.ceil((scrollTop + height + VIEW_MARGIN_PX) / rowHeight));
  return { first, last };
}

function KindIcon(props: { entry: DesktopEntry; size: number }) {
  const kind = effectiveKind(props.entry);
  const Icon = kind === 'folder' ? Folder : kind === 'image' ? FileImage : kind === 'video' ? FileVideo : kind === 'archive' ? FileArchive : kind === 'document' ? FileText : kind === 'shortcut' ? Link : FileIcon;
  return <Icon size={props.size} strokeWidth={1.5} />;
}

function Thumbnail(props: { entry: DesktopEntry; fallback: React.ReactNode }) {
  const { entry } = props;
  const path = entry.kind === 'shortcut' && entry.shortcutTargetPath ? entry.shortcutTargetPath : entry.path;
  const video = effectiveKind(entry) === 'video';
  // A video shows one frame, and a drawing is drawn at the size shown: both load as they are.
  if (video || /\.svg$/i.test(path)) return <DirectThumbnail path={path} video={video} fallback={props.fallback} />;
  return <PictureThumbnail path={path} modifiedAt={entry.modifiedAt} fallback={props.fallback} />;
}

function PictureThumbnail(props: { path: string; modifiedAt: number | null; fallback: React.ReactNode }) {
  const key = `${props.path}\n${props.modifiedAt ?? ''}`;
  const [shown, setShown] = useState(() => ({ key, url: pictures.known(key) }));
  useEffect(() => {
    const edge = Math.ceil(PICTURE_EDGE_PX * (globalThis.devicePixelRatio || 1));
    return pictures.want(key, convertFileSrc(props.path), edge, (url) => setShown({ key, url }));
  }, [key, props.path]);
  const url = shown.key === key ? shown.url : pictures.known(key);
  return url ? <img src={url} alt="" draggable={false} /> : <>{props.fallback}</>;
}

function DirectThumbnail(props: { path: string; video: boolean; fallback: React.ReactNode }) {
  const { path } = props;
  const [failed, setFailed] = useState(failedDirect.has(path));
  if (failed) return <>{props.fallback}</>;
  const onError = () => {
    failedDirect.add(path);
    setFailed(true);
  };
  if (!props.video) return <img src={convertFileSrc(path)} alt="" draggable={false} onError={onError} />;
  return (
    <video
      src={convertFileSrc(path)}
      preload="metadata"
      muted
      onLoadedMetadata={(e) => {
        const v = e.currentTarget;
        if (Number.isFinite(v.duration)) v.currentTime = videoFrameTime(v.duration);
      }}
      onError={onError}
    />
  );
}

export interface FileColumnProps {
  entries: DesktopEntry[];
  icons: ReadonlyMap<string, string>;
  viewMode: 'grid' | 'list';
  itemScale: number;
  locale: string;
  selected: ReadonlySet<string>;
  openedPath: string | null;
  onItemClick: (entry: DesktopEntry, index: number, e: ReactMouseEvent) => void;
  onItemOpen: (entry: DesktopEntry) => void;
  onItemMenu: (entry: DesktopEntry, e: ReactMouseEvent) => void;
  // Keeps the selected entry in view after keyboard moves.
  revealIndex: number | null;
  // Changes when icons arrived for the listing.
  iconVersion: number;
}

export const FileColumn = memo(function FileColumn(props: FileColumnProps) {
  const { entries, viewMode, itemScale: s } = props;
  const body = useRef<HTMLDivElement>(null);
  const [box, setBox] = useState({ width: 280, height: 400, top: 0 });
  useLayoutEffect(() => {
    const el = body.current;
    if (!el) return undefined;
    const measure = () => setBox({ width: el.clientWidth || 280, height: el.clientHeight || 400, top: el.scrollTop });
    measure();
    const RO = globalThis.ResizeObserver;
    if (!RO) return undefined;
    const ro = new RO(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);
  const geometry = columnGeometry(viewMode, box.width, s);
  const rowCount = Math.ceil(entries.length / geometry.perRow);
  const { first, last } = visibleRows(box.top, box.height, geometry.rowHeight, rowCount);
  useEffect(() => {
    const el = body.current;
    if (!el || props.revealIndex === null) return;
    const row = Math.floor(props.revealIndex / geometry.perRow);
    const top = row * geometry.rowHeight;
    if (top < el.scrollTop) el.scrollTop = top;
    else if (top + geometry.rowHeight > el.scrollTop + el.clientHeight) el.scrollTop = top + geometry.rowHeight - el.clientHeight;
  }, [props.revealIndex, geometry.perRow, geometry.rowHeight]);

  const drawn: React.ReactNode[] = [];
  const iconSize = viewMode === 'grid' ? Math.round(48 * s) : Math.round(20 * s);
  for (let row = first; row <= last; row += 1) {
    for (let col = 0; col < geometry.perRow; col += 1) {
      const index = row * geometry.perRow + col;
      const entry = entries[index];
      if (!entry) break;
      const icon = props.icons.get(entry.path) ?? entry.icon;
      const kind = effectiveKind(entry);
      const fallback = icon ? <img src={icon} alt="" draggable={false} /> : <KindIcon entry={entry} size={iconSize} />;
      const thumb = viewMode === 'grid' && (kind === 'image' || kind === 'video');
      drawn.push(
        <div
          key={entry.path}
          role="option"
          aria-selected={props.selected.has(entry.path)}
          data-path={entry.path}
          className={`file-entry ${viewMode}${props.selected.has(entry.path) ? ' selected' : ''}${props.openedPath === entry.path ? ' open-folder' : ''}`}
          style={{ top: row * geometry.rowHeight, left: col * geometry.itemWidth, width: viewMode === 'grid' ? geometry.itemWidth : '100%', height: geometry.rowHeight }}
          title={entry.name}
          onClick={(e) => props.onItemClick(entry, index, e)}
          onDoubleClick={() => props.onItemOpen(entry)}
          onContextMenu={(e) => props.onItemMenu(entry, e)}
        >
          <div className="file-entry-icon" style={{ width: iconSize, height: iconSize }}>
            {thumb ? <Thumbnail entry={entry} fallback={fallback} /> : fallback}
          </div>
          <div className="file-entry-name">{entry.name}</div>
          {viewMode === 'list' && <div className="file-entry-date">{formatModified(entry.modifiedAt, props.locale)}</div>}
        </div>,
      );
    }
  }
  return (
    <div
      ref={body}
      className="file-column-body"
      role="listbox"
      aria-multiselectable
      onScroll={(e) => {
        const top = e.currentTarget.scrollTop;
        setBox((b) => (b.top === top ? b : { ...b, top }));
      }}
    >
      <div style={{ position: 'relative', height: rowCount * geometry.rowHeight }}>{drawn}</div>
    </div>
  );
});
