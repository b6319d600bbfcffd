// Small pieces the launcher and the file browser share: the dialogs, the context menu, the toast, the
// page chrome that holds those three, the full-screen overlay's opening and closing, and listening to
// shell events while mounted.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { onEvent, type EventName } from '../api';
import { listenWhileMounted } from '../common/listenWhileMounted';
import { useFocusTrap } from '../common/focusTrap';

export type DialogSpec =
  | { kind: 'message'; title?: string; text: string; detail?: ReactNode; extra?: { label: string; run: () => void } }
  | { kind: 'confirm'; title: string; text: string; ok: string; run: () => void }
  | { kind: 'prompt'; title: string; value: string; ok?: string; run: (value: string) => string | null | void | Promise<string | null | void> }
  | { kind: 'keep'; text: string; clear: () => void; keep: () => void };

// `close(spec)` closes only that dialog: a prompt whose handler put up an alert leaves the alert open.
export function PageDialog(props: { spec: DialogSpec; close: (only?: DialogSpec) => void; t: (key: string) => string }) {
  const { spec, close, t } = props;
  const [value, setValue] = useState(spec.kind === 'prompt' ? spec.value : '');
  const [error, setError] = useState<string | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const box = useRef<HTMLDivElement>(null);
  useFocusTrap(box);
  useEffect(() => {
    if (spec.kind === 'prompt') input.current?.select();
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        close();
      }
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [spec, close]);
  const submit = async () => {
    if (spec.kind !== 'prompt') return;
    const problem = await spec.run(value);
    if (typeof problem === 'string') setError(problem);
    else close(spec);
  };
  return createPortal(
    <div className="files-dialog-overlay" onMouseDown={(e) => e.target === e.currentTarget && close()}>
      <div ref={box} tabIndex={-1} className="files-dialog" role="dialog" aria-modal="true" aria-label={spec.kind === 'keep' ? spec.text : 'title' in spec ? spec.title : undefined}>
        {'title' in spec && spec.title && <div className="files-dialog-title">{spec.title}</div>}
        {spec.kind === 'prompt' ? (
          <>
            <input
              ref={input}
              className="files-dialog-input"
              value={value}
              autoFocus
              onChange={(e) => {
                setValue(e.target.value);
                setError(null);
              }}
              onKeyDown={(e) => e.key === 'Enter' && void submit()}
            />
            {error && <div className="files-dialog-error">{error}</div>}
          </>
        ) : (
          <div className="files-dialog-text">{spec.text}</div>
        )}
        {spec.kind === 'message' && spec.detail}
        <div className="files-dialog-buttons">
          {spec.kind === 'message' && (
            <>
              {spec.extra && (
                <button type="button" onClick={() => { close(); spec.extra!.run(); }}>
                  {spec.extra.label}
                </button>
              )}
              <button type="button" className="primary" onClick={() => close()}>完成</button>
            </>
          )}
          {spec.kind === 'confirm' && (
            <>
              <button type="button" onClick={() => close()}>{t('btn.cancel')}</button>
              <button type="button" className="primary danger" onClick={() => { close(); spec.run(); }}>{spec.ok}</button>
            </>
          )}
          {spec.kind === 'prompt' && (
            <>
              <button type="button" onClick={() => close()}>{t('btn.cancel')}</button>
              <button type="button" className="primary" onClick={() => void submit()}>{spec.ok ?? t('launcher.category.confirm')}</button>
            </>
          )}
          {spec.kind === 'keep' && (
            <>
              <button type="button" onClick={() => close()}>取消</button>
              <button type="button" onClick={() => { close(); spec.clear(); }}>清空选择</button>
              <button type="button" className="primary" onClick={() => { close(); spec.keep(); }}>保留选择</button>
            </>
          )}
        </div>
      </div>
    </div>,
    document.body,
  );
}

export interface MenuEntry {
  label: string;
  run?: () => void;
  disabled?: boolean;
  checked?: boolean;
  danger?: boolean;
  children?: MenuEntry[];
  hint?: boolean;
}

const MENU_MARGIN = 8;

// The top left corner that keeps a box of this size inside the window, as near (x, y) as it can.
function insideWindow(x: number, y: number, width: number, height: number): { left: number; top: number } {
  return {
    left: Math.max(0, Math.min(x, window.innerWidth - width - MENU_MARGIN)),
    top: Math.max(0, Math.min(y, window.innerHeight - height - MENU_MARGIN)),
  };
}

// Opens beside its row on the right, or on the left where the right has no room; moved up where the
// window ends below it.
function SubMenu(props: { children: ReactNode }) {
  const ref = useRef<HTMLDivElement>(null);
  const [style, setStyle] = useState<CSSProperties>({ visibility: 'hidden' });
  useLayoutEffect(() => {
    const el = ref.current;
    const row = el?.parentElement?.getBoundingClientRect();
    if (!el || !row) return;
    const { width, height } = el.getBoundingClientRect();
    const onLeft = row.right + width > window.innerWidth - MENU_MARGIN && row.left - width >= 0;
    const up = Math.max(0, row.top + height - (window.innerHeight - MENU_MARGIN));
    setStyle(onLeft ? { left: 'auto', right: '100%', top: -up } : { top: -up });
  }, []);
  return (
    <div ref={ref} className="files-menu files-submenu" role="menu" style={style}>
      {props.children}
    </div>
  );
}

// Closes on a press outside it and on Escape.
export function ContextMenu(props: { x: number; y: number; entries: MenuEntry[]; close: () => void }) {
  const { x, y, entries, close } = props;
  const ref = useRef<HTMLDivElement>(null);
  const [open, setOpen] = useState<number | null>(null);
  useEffect(() => {
    const onDown = (e: MouseEvent) => {
      if (!ref.current?.contains(e.target as Node)) close();
    };
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && close();
    window.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [close]);
  // Placed at the pointer, then moved in by its measured size so that it stays inside the window.
  const [at, setAt] = useState({ left: x, top: y });
  useLayoutEffect(() => {
    const box = ref.current?.getBoundingClientRect();
    if (box) setAt(insideWindow(x, y, box.width, box.height));
  }, [x, y, entries.length]);
  const item = (entry: MenuEntry, i: number, nested: boolean) => (
    <div key={`${entry.label}-${i}`} className="files-menu-row" onMouseEnter={() => !nested && setOpen(entry.children ? i : null)}>
      <button
        type="button"
        role="menuitem"
        className={`files-menu-item${entry.danger ? ' danger' : ''}${entry.checked ? ' checked' : ''}${entry.hint ? ' hint' : ''}`}
        disabled={entry.disabled || entry.hint}
        onClick={() => {
          if (entry.children) {
            setOpen(i);
            return;
          }
          close();
          entry.run?.();
        }}
      >
        {entry.checked ? '✓ ' : ''}
        {entry.label}
        {entry.children ? ' ›' : ''}
      </button>
      {entry.children && open === i && <SubMenu>{entry.children.map((c, j) => item(c, j, true))}</SubMenu>}
    </div>
  );
  return createPortal(
    <div ref={ref} className="files-menu" role="menu" style={at} onContextMenu={(e) => e.preventDefault()}>
      {entries.map((entry, i) => item(entry, i, false))}
    </div>,
    document.body,
  );
}

export const TOAST_MS = 1800;

export function useToast(): { toast: ReactNode; show: (text: string, error?: boolean) => void } {
  const [state, setState] = useState<{ text: string; error: boolean; id: number } | null>(null);
  useEffect(() => {
    if (!state) return undefined;
    const timer = setTimeout(() => setState(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [state]);
  const show = useCallback((text: string, error = false) => setState((prev) => ({ text, error, id: (prev?.id ?? 0) + 1 })), []);
  const toast = state ? <div className={`files-toast${state.error ? ' is-error' : ''}`} role="status">{state.text}</div> : null;
  return { toast, show };
}

export function useShellEvent(event: EventName, callback: (payload: unknown) => void): void {
  const ref = useRef(callback);
  ref.current = callback;
  useEffect(() => listenWhileMounted(() => onEvent(event, (payload) => ref.current(payload))), [event]);
}

// Escape or a press outside the panel closes the full-screen overlay; a new token opens it.
export function useFullscreen(token: number | undefined, requested: boolean, onDockClose: () => void) {
  const [open, setOpen] = useState(false);
  const fromDock = useRef(false);
  const seen = useRef(token);
  useEffect(() => {
    if (token !== undefined && token !== seen.current && requested) {
      fromDock.current = true;
      setOpen(true);
    }
    seen.current = token;
  }, [token, requested]);
  const close = useCallback(() => {
    setOpen(false);
    if (fromDock.current) {
      fromDock.current = false;
      onDockClose();
    }
  }, [onDockClose]);
  const openHere = useCallback(() => {
    fromDock.current = false;
    setOpen(true);
  }, []);
  return { open, close, openHere };
}

export interface PageChrome {
  toast: ReactNode;
  showToast: (text: string, error?: boolean) => void;
  dialog: DialogSpec | null;
  setDialog: (spec: DialogSpec | null) => void;
  closeDialog: (only?: DialogSpec) => void;
  // A message in a dialog closed by "完成".
  showMessage: (text: string) => void;
  menu: { x: number; y: number; entries: MenuEntry[] } | null;
  setMenu: (menu: { x: number; y: number; entries: MenuEntry[] } | null) => void;
  closeMenu: () => void;
}

export function usePageChrome(): PageChrome {
  const { toast, show: showToast } = useToast();
  const [dialog, setDialog] = useState<DialogSpec | null>(null);
  const closeDialog = useCallback((only?: DialogSpec) => setDialog((prev) => (only && prev !== only ? prev : null)), []);
  const showMessage = useCallback((text: string) => setDialog({ kind: 'message', text }), []);
  const [menu, setMenu] = useState<PageChrome['menu']>(null);
  const closeMenu = useCallback(() => setMenu(null), []);
  return { toast, showToast, dialog, setDialog, closeDialog, showMessage, menu, setMenu, closeMenu };
}
