// The file preview dialog: one entry of a file list shown without opening it, drawn as a portal over
// the page. Images, video and PDF come by local-file URL, text from read_text_preview, and office
// documents are drawn by the renderers inside a sandboxed frame, never in this page.
import { useCallback, useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { ChevronLeft, ChevronRight, File as FileIcon, Folder, X, ZoomIn, ZoomOut } from 'lucide-react';
import { convertFileSrc, loadDocxPreview, loadPptxPreview, loadXlsxPreview, openUrl, readTextPreview } from '../api';
import type { DesktopEntry, TextPreview } from '../api/types';
import { useI18n } from '../common/i18n';
import { asFrameMessage, PREVIEW_FRAME_URL, type FailureCause, type FrameMode } from './frameProtocol';
import {
  failureCause,
  formatSize,
  formatTime,
  keyAction,
  LARGE_KEYS,
  needsConfirmation,
  neighbour,
  positionText,
  pptxWidth,
  previewMode,
  shownEntry,
  zoomIn,
  zoomOut,
  ZOOM_MAX,
  ZOOM_MIN,
  type PreviewMode,
  type PreviewStatus,
  type ShownEntry,
} from './previewModel';
import './filePreview.css';

export interface FilePreviewProps {
  file: DesktopEntry;
  files: DesktopEntry[];
  scale: number;
  openPath: (path: string) => void;
  onClose: () => void;
  onSelect: (file: DesktopEntry) => void;
}

const CONTROL_SELECTOR = 'button, input, textarea, select';

function extensionLabel(shown: ShownEntry, kindText: string): string {
  return shown.extension ? shown.extension.toUpperCase() : kindText;
}

export default function FilePreview(props: FilePreviewProps) {
  const { file, files, scale, openPath, onClose, onSelect } = props;
  const { t, locale } = useI18n();
  const dialogRef = useRef<HTMLDivElement>(null);
  const shown = shownEntry(file);
  const mode = previewMode(shown);
  const kindText = t(`file.type.${shown.kind}`);
  const previous = neighbour(file, files, -1);
  const next = neighbour(file, files, 1);
  const openListed = useCallback(() => openPath(file.path), [openPath, file.path]);

  // Keys are taken on the window while the dialog is open, and from the renderer frame while it has
  // the focus; the page behind does not scroll meanwhile.
  useEffect(() => {
    const act = (action: ReturnType<typeof keyAction>) => {
      if (action === 'close') onClose();
      else if (action === 'open') {
        onClose();
        openListed();
      } else if (action) {
        const other = action === 'previous' ? previous : next;
        if (other) onSelect(other);
      }
    };
    const onKey = (event: KeyboardEvent) => {
      const target = event.target instanceof Element ? event.target : null;
      const onControl = !!target?.closest(CONTROL_SELECTOR) && !!dialogRef.current?.contains(target);
      const action = keyAction(event.key, onControl);
      if (!action) return;
      event.preventDefault();
      event.stopPropagation();
      act(action);
    };
    const onFrameKey = (event: MessageEvent) => {
      const frame = dialogRef.current?.querySelector<HTMLIFrameElement>('iframe.file-preview-frame');
      if (!frame || event.source !== frame.contentWindow) return;
      const message = asFrameMessage(event.data);
      if (message?.type === 'preview-key') act(keyAction(message.key, false));
    };
    window.addEventListener('keydown', onKey, true);
    window.addEventListener('message', onFrameKey);
    return () => {
      window.removeEventListener('keydown', onKey, true);
      window.removeEventListener('message', onFrameKey);
    };
  }, [onClose, onSelect, openListed, previous, next]);
  useEffect(() => {
    const before = document.body.style.overflow;
    document.body.style.overflow = 'hidden';
    return () => {
      document.body.style.overflow = before;
    };
  }, []);

  const meta = file.modifiedAt ? `${formatSize(shown.size, locale)} · ${formatTime(file.modifiedAt, locale)}` : formatSize(shown.size, locale);
  const style = { '--preview-scale': Math.max(scale, 0.6) } as CSSProperties;

  return createPortal(
    <div
      className="file-preview-overlay"
      style={style}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) onClose();
      }}
    >
      <div className="file-preview-dialog" role="dialog" aria-modal="true" aria-label={file.name} ref={dialogRef}>
        <header className="file-preview-header">
          <div className="file-preview-heading">
            <div className="file-preview-name" title={file.name}>{file.name}</div>
            <div className="file-preview-meta">{meta}</div>
          </div>
          <button type="button" className="file-preview-open" onClick={openListed}>
            {t('file.preview.open')}
          </button>
          <button type="button" className="file-preview-close" title={t('file.preview.close')} aria-label={t('file.preview.close')} onClick={onClose}>
            <X size={18} />
          </button>
        </header>
        {/* A new entry is a new body: its status, zoom, confirmations and sheets start afresh. */}
        <PreviewBody key={`${file.path}\n${shown.path}`} shown={shown} mode={mode} kindText={kindText} openListed={openListed}>
          {previous && (
            <button type="button" className="file-preview-nav is-previous" title={t('file.preview.previous')} aria-label={t('file.preview.previous')} onClick={() => onSelect(previous)}>
              <ChevronLeft size={22} />
            </button>
          )}
          {next && (
            <button type="button" className="file-preview-nav is-next" title={t('file.preview.next')} aria-label={t('file.preview.next')} onClick={() => onSelect(next)}>
              <ChevronRight size={22} />
            </button>
          )}
        </PreviewBody>
        <footer className="file-preview-footer">
          <span className="file-preview-position">{positionText(file, files)}</span>
          <span className="file-preview-extension">{extensionLabel(shown, kindText)}</span>
        </footer>
      </div>
    </div>,
    document.body,
  );
}

interface BodyProps {
  shown: ShownEntry;
  mode: PreviewMode;
  kindText: string;
  openListed: () => void;
  children?: ReactNode;
}

function PreviewBody({ shown, mode, kindText, openListed, children }: BodyProps) {
  const { t, locale } = useI18n();
  const [status, setStatus] = useState<PreviewStatus>(mode === 'folder' || mode === 'unsupported' ? 'ready' : 'loading');
  // What a file that failed is, when the failure tells it.
  const [cause, setCause] = useState<FailureCause | null>(null);
  const [confirmed, setConfirmed] = useState(false);
  const waiting = needsConfirmation(mode, shown.size) && !confirmed;

  const openButton = (
    <button type="button" className="file-preview-action" onClick={openListed}>
      {t('file.preview.open')}
    </button>
  );
  let content: ReactNode;
  if (mode === 'folder' || mode === 'unsupported') {
    content = (
      <div className="file-preview-message">
        <div className="file-preview-message-icon">{mode === 'folder' ? <Folder size={44} /> : <FileIcon size={44} />}</div>
        <div className="file-preview-message-title">{t(mode === 'folder' ? 'file.preview.folder' : 'file.preview.unsupported')}</div>
        <div className="file-preview-message-body">
          {extensionLabel(shown, kindText)} · {formatSize(shown.size, locale)}
        </div>
        {openButton}
      </div>
    );
  } else if (waiting) {
    const key = LARGE_KEYS[mode];
    content = (
      <div className="file-preview-message is-large">
        <div className="file-preview-message-title">{t(`file.preview.${key}.title`)}</div>
        <div className="file-preview-message-body">{t(`file.preview.${key}.body`)}</div>
        <button type="button" className="file-preview-action" onClick={() => setConfirmed(true)}>
          {t(`file.preview.${key}.action`)}
        </button>
      </div>
    );
  } else if (status === 'error') {
    content = (
      <div className={`file-preview-message is-error${cause ? ` is-${cause}` : ''}`}>
        <div className="file-preview-message-title">{t(cause ? `file.preview.${cause}.title` : 'file.preview.failed')}</div>
        <div className="file-preview-message-body">{t(cause ? `file.preview.${cause}.body` : 'file.preview.failedHint')}</div>
        {openButton}
      </div>
    );
  } else if (status === 'empty') {
    content = (
      <div className="file-preview-message is-empty">
        <div className="file-preview-message-title">{t('file.preview.empty.title')}</div>
        <div className="file-preview-message-body">{t('file.preview.empty.body')}</div>
      </div>
    );
  } else {
    content = <ModeView shown={shown} mode={mode} setStatus={setStatus} setCause={setCause} />;
  }

  return (
    <div className={`file-preview-stage is-${mode}`} data-status={waiting ? 'confirm' : status}>
      {content}
      {status === 'loading' && !waiting && mode !== 'folder' && mode !== 'unsupported' && (
        <div className="file-preview-loading">{t('file.preview.loading')}</div>
      )}
      {children}
    </div>
  );
}

interface ModeProps {
  shown: ShownEntry;
  mode: PreviewMode;
  setStatus: (status: PreviewStatus) => void;
  setCause: (cause: FailureCause | null) => void;
}

function localUrl(path: string): string | null {
  try {
    return convertFileSrc(path);
  } catch {
    return null;
  }
}

function ModeView({ shown, mode, setStatus, setCause }: ModeProps) {
  const url = mode === 'image' || mode === 'video' || mode === 'pdf' ? localUrl(shown.path) : null;
  useEffect(() => {
    if ((mode === 'image' || mode === 'video' || mode === 'pdf') && !url) setStatus('error');
  }, [mode, url, setStatus]);
  if (mode === 'image') return url ? <ImageView url={url} setStatus={setStatus} /> : null;
  if (mode === 'video')
    return url ? (
      <video className="file-preview-video" src={url} controls preload="metadata" onLoadedMetadata={() => setStatus('ready')} onError={() => setStatus('error')} />
    ) : null;
  if (mode === 'pdf') return url ? <iframe className="file-preview-pdf" src={url} title="pdf" onLoad={() => setStatus('ready')} /> : null;
  if (mode === 'text') return <TextView path={shown.path} setStatus={setStatus} />;
  return <FrameView shown={shown} mode={mode as FrameMode} setStatus={setStatus} setCause={setCause} />;
}

function ImageView({ url, setStatus }: { url: string; setStatus: (s: PreviewStatus) => void }) {
  const { t } = useI18n();
  const [zoom, setZoom] = useState(1);
  return (
    <>
      <div className="file-preview-image-wrap">
        <img
          className="file-preview-image"
          src={url}
          alt=""
          style={{ transform: `scale(${zoom})` }}
          onLoad={() => setStatus('ready')}
          onError={() => setStatus('error')}
        />
      </div>
      <div className="file-preview-zoom">
        <button type="button" title={t('file.preview.zoomOut')} aria-label={t('file.preview.zoomOut')} disabled={zoom <= ZOOM_MIN} onClick={() => setZoom(zoomOut)}>
          <ZoomOut size={16} />
        </button>
        <button type="button" className="file-preview-zoom-value" title={t('file.preview.zoomReset')} aria-label={t('file.preview.zoomReset')} onClick={() => setZoom(1)}>
          {Math.round(zoom * 100)}%
        </button>
        <button type="button" title={t('file.preview.zoomIn')} aria-label={t('file.preview.zoomIn')} disabled={zoom >= ZOOM_MAX} onClick={() => setZoom(zoomIn)}>
          <ZoomIn size={16} />
        </button>
      </div>
    </>
  );
}

function TextView({ path, setStatus }: { path: string; setStatus: (s: PreviewStatus) => void }) {
  const { t } = useI18n();
  const [text, setText] = useState<TextPreview | null>(null);
  useEffect(() => {
    let current = true;
    readTextPreview(path).then(
      (preview) => {
        if (!current) return;
        setText(preview);
        setStatus('ready');
      },
      () => current && setStatus('error'),
    );
    return () => {
      current = false;
    };
  }, [path, setStatus]);
  if (!text) return null;
  return (
    <div className="file-preview-text">
      <div className="file-preview-text-status">
        <span className="file-preview-encoding">{text.encoding}</span>
        {text.truncated && <span className="file-preview-truncated">{t('file.preview.truncated')}</span>}
      </div>
      <pre>{text.content}</pre>
    </div>
  );
}

const LOADERS: Record<FrameMode, (path: string) => Promise<ArrayBuffer>> = {
  word: loadDocxPreview,
  pptx: loadPptxPreview,
  spreadsheet: loadXlsxPreview,
};

// Office documents: the bytes and the frame load together; the frame gets the bytes transferred.
function FrameView({ shown, mode, setStatus, setCause }: Omit<ModeProps, 'mode'> & { mode: FrameMode }) {
  const frameRef = useRef<HTMLIFrameElement>(null);
  const stageWidth = useRef(0);
  const [frameLoaded, setFrameLoaded] = useState(false);
  const [bytes, setBytes] = useState<ArrayBuffer | null>(null);
  const [sheetNames, setSheetNames] = useState<string[]>([]);
  const [sheet, setSheet] = useState(0);
  const [columns, setColumns] = useState<{ shown: number; total: number } | null>(null);
  const { t } = useI18n();
  // Empty presentations and sheets never reach native code.
  const skipNative = (mode === 'pptx' || mode === 'spreadsheet') && shown.size === 0;

  // A failure's text decides between the empty message, one that says what the file is, and the failure.
  const failed = useCallback(
    (text: string, cause: FailureCause | null) => {
      if (text.includes('file is empty')) return setStatus('empty');
      setCause(cause ?? failureCause(text));
      setStatus('error');
    },
    [setStatus, setCause],
  );

  useEffect(() => {
    if (skipNative) {
      setStatus('empty');
      return;
    }
    let current = true;
    LOADERS[mode](shown.path).then(
      (data) => current && setBytes(data),
      (e: unknown) => current && failed(String(e), null),
    );
    return () => {
      current = false;
    };
  }, [mode, shown.path, skipNative, setStatus, failed]);

  useEffect(() => {
    const onMessage = (event: MessageEvent) => {
      if (!frameRef.current || event.source !== frameRef.current.contentWindow) return;
      const message = asFrameMessage(event.data);
      if (!message) return;
      if (message.type === 'preview-ready') {
        // A renderer that took the focus gives it back to the dialog.
        if (document.activeElement === frameRef.current) frameRef.current?.blur();
        setStatus('ready');
      }
      else if (message.type === 'preview-empty') setStatus('empty');
      else if (message.type === 'preview-error') failed(message.text, message.cause ?? null);
      else if (message.type === 'preview-sheets') setSheetNames(message.names);
      else if (message.type === 'preview-columns') setColumns(message.total > message.shown ? { shown: message.shown, total: message.total } : null);
      else if (message.type === 'preview-link') openUrl(message.url).catch(() => {});
    };
    window.addEventListener('message', onMessage);
    return () => window.removeEventListener('message', onMessage);
  }, [setStatus, failed]);

  useEffect(() => {
    const target = frameRef.current?.contentWindow;
    if (!frameLoaded || !bytes || !target) return;
    // The stage's width inside its padding (the arrows' gutters), which the frame fills.
    const stage = frameRef.current?.parentElement;
    stageWidth.current = stage ? stage.clientWidth - (parseFloat(getComputedStyle(stage).paddingLeft) || 0) - (parseFloat(getComputedStyle(stage).paddingRight) || 0) : 0;
    // The frame's origin is opaque, so it cannot be named; the window is the one this page made.
    target.postMessage({ type: 'preview-render', mode, bytes, width: pptxWidth(stageWidth.current), sheet: 0 }, '*', [bytes]);
  }, [frameLoaded, bytes, mode]);

  if (skipNative) return null;
  const selectSheet = (index: number) => {
    setSheet(index);
    setColumns(null);
    frameRef.current?.contentWindow?.postMessage({ type: 'preview-sheet', sheet: index }, '*');
  };
  return (
    <>
      {sheetNames.length > 1 && (
        <div className="file-preview-sheet-tabs" role="tablist">
          {sheetNames.map((name, index) => (
            <button type="button" role="tab" key={`${index}:${name}`} aria-selected={index === sheet} className={index === sheet ? 'is-active' : ''} onClick={() => selectSheet(index)}>
              {name}
            </button>
          ))}
        </div>
      )}
      {columns && (
        <div className="file-preview-sheet-note" role="status">
          {t('file.preview.columnsCut', { shown: columns.shown, total: columns.total })}
        </div>
      )}
      <iframe
        ref={frameRef}
        className="file-preview-frame"
        title="preview"
        src={PREVIEW_FRAME_URL}
        sandbox="allow-scripts"
        onLoad={() => setFrameLoaded(true)}
      />
    </>
  );
}
