// What the desktop widgets share: card sizes, the body theme, the full-screen modal pattern with its
// maximize flag and open requests, the delete confirmation, the short date-time format and an error
// boundary that keeps one broken widget from blanking the desktop.
import { Component, createContext, useCallback, useEffect, useRef, useState, type ErrorInfo, type ReactNode, type SyntheticEvent } from 'react';
import { createPortal } from 'react-dom';
import { Trash2 } from 'lucide-react';
import { useExitPresence, useExitPresenceValue, DEFAULT_EXIT_MS, type ExitPresence } from '../../common/useExitPresence';
import { useFocusTrap } from '../../common/focusTrap';
import './widgetFrame.css';

export type WidgetSize = 'small' | 'medium' | 'large';

// True around a widget drawn as a preview (the settings dialog's cards): it shows what it would show
// but tells the other windows nothing.
export const WidgetPreviewContext = createContext(false);

export const WIDGET_SIZES: Readonly<Record<WidgetSize, { width: number; height: number; columns: 1 | 2 }>> = {
  small: { width: 141, height: 141, columns: 1 },
  medium: { width: 297, height: 141, columns: 2 },
  large: { width: 297, height: 282, columns: 2 },
};

export function normalizeWidgetSize(size: unknown): WidgetSize {
  return size === 'medium' || size === 'large' ? size : 'small';
}

export function widgetCardClassName(kindClass: string, size: unknown): string {
  return `widget-card ${kindClass} widget-size-${normalizeWidgetSize(size)}`;
}

export type BodyTheme = 'light' | 'dark';

export function readBodyTheme(): BodyTheme {
  return typeof document !== 'undefined' && document.body?.classList.contains('theme-light') ? 'light' : 'dark';
}

export function useBodyTheme(): BodyTheme {
  const [theme, setTheme] = useState<BodyTheme>(readBodyTheme);
  useEffect(() => {
    const observer = new MutationObserver(() => setTheme(readBodyTheme()));
    observer.observe(document.body, { attributes: true, attributeFilter: ['class'] });
    setTheme(readBodyTheme());
    return () => observer.disconnect();
  }, []);
  return theme;
}

const two = (n: number) => String(n).padStart(2, '0');

export function formatShortDateTime(value: string | null | undefined): string {
  if (!value) return '--';
  const date = new Date(value);
  if (Number.isNaN(date.getTime())) return value;
  return `${two(date.getMonth() + 1)}-${two(date.getDate())} ${two(date.getHours())}:${two(date.getMinutes())}`;
}

// ---- full-screen modal of a widget ----

export interface WidgetModalState extends ExitPresence {
  isOpen: boolean;
  open: () => void;
  close: () => void;
  isMaximized: boolean;
  toggleMaximize: () => void;
}

// Open flag, exit presence and maximize flag; every new `openRequestToken` opens the modal (a token
// present at mount too: the surface mounts a hidden instance just to open it), and the maximize flag
// is dropped once the modal has fully left so each opening starts at normal size.
// `onOpenRequest` runs when a token opens the modal (a widget that also picks what the modal shows).
export function useWidgetModal(openRequestToken?: number, exitMs: number = DEFAULT_EXIT_MS, onOpenRequest?: () => void): WidgetModalState {
  const [isOpen, setOpen] = useState(false);
  const [isMaximized, setMaximized] = useState(false);
  const presence = useExitPresence(isOpen, exitMs);
  const seenToken = useRef<number | undefined>(undefined);
  const onRequest = useRef(onOpenRequest);
  onRequest.current = onOpenRequest;

  useEffect(() => {
    if (openRequestToken === undefined || openRequestToken === seenToken.current) return;
    seenToken.current = openRequestToken;
    onRequest.current?.();
    setOpen(true);
  }, [openRequestToken]);

  useEffect(() => {
    if (!presence.shouldRender) setMaximized(false);
  }, [presence.shouldRender]);

  const open = useCallback(() => setOpen(true), []);
  const close = useCallback(() => setOpen(false), []);
  const toggleMaximize = useCallback(() => setMaximized((value) => !value), []);
  return { ...presence, isOpen, open, close, isMaximized, toggleMaximize };
}

// Escape closes the innermost layer: `onEscape` returns true when it closed a nested one itself.
function useEscape(active: boolean, onClose: () => void, onEscape?: () => boolean): void {
  const latest = useRef({ onClose, onEscape });
  latest.current = { onClose, onEscape };
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      if (latest.current.onEscape?.()) return;
      latest.current.onClose();
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [active]);
}

export interface WidgetModalProps {
  modal: Pick<WidgetModalState, 'shouldRender' | 'isExiting' | 'isMaximized' | 'close'>;
  overlayClassName: string;
  contentClassName: string;
  // e.g. "sticky-note-" + theme; the light rules hang on it.
  themeClassName?: string;
  onEscape?: () => boolean;
  labelledBy?: string;
  // Pointer, wheel and context-menu events stop at the overlay, so the grid's drag and menu handlers
  // (which the portal's events would reach through the component tree) never see them.
  isolateEvents?: boolean;
  children: ReactNode;
}

const stop = (event: SyntheticEvent) => event.stopPropagation();
const isolatingHandlers = {
  onPointerDown: stop,
  onMouseDown: stop,
  onTouchStart: stop,
  onWheel: stop,
  onContextMenu: stop,
};

// Attached to the body, so it covers the whole window whatever the card's size or place.
export function WidgetModal({ modal, overlayClassName, contentClassName, themeClassName, onEscape, labelledBy, isolateEvents, children }: WidgetModalProps) {
  useEscape(modal.shouldRender && !modal.isExiting, modal.close, onEscape);
  const dialog = useRef<HTMLDivElement>(null);
  useFocusTrap(dialog, modal.shouldRender && !modal.isExiting);
  if (!modal.shouldRender) return null;
  const overlay = ['widget-modal-overlay', overlayClassName, modal.isExiting ? 'modal-exiting' : ''].filter(Boolean).join(' ');
  const content = [contentClassName, themeClassName ?? '', modal.isMaximized ? 'is-maximized' : ''].filter(Boolean).join(' ');
  return createPortal(
    <div className={overlay} onClick={modal.close} {...(isolateEvents ? isolatingHandlers : {})}>
      <div ref={dialog} tabIndex={-1} className={content} role="dialog" aria-modal="true" aria-labelledby={labelledBy} onClick={(event) => event.stopPropagation()}>
        {children}
      </div>
    </div>,
    document.body,
  );
}

// ---- delete confirmation (countdown and sticky note) ----

export interface DeleteConfirmProps<T> {
  entry: T | null;
  entryName: (entry: T) => string;
  title: string;
  message: (name: string) => string;
  confirmLabel: string;
  cancelLabel: string;
  onCancel: () => void;
  onConfirm: (entry: T) => void;
}

// Drawn on the entry being deleted, which stays visible while the dialog animates out.
export function DeleteConfirmDialog<T>(props: DeleteConfirmProps<T>) {
  const presence = useExitPresenceValue(props.entry);
  if (!presence.shouldRender || presence.renderedValue === null) return null;
  const entry = presence.renderedValue;
  const name = props.entryName(entry);
  return (
    <div
      className={`countdown-delete-confirm-overlay${presence.isExiting ? ' modal-exiting' : ''}`}
      onClick={(event) => {
        event.stopPropagation();
        props.onCancel();
      }}
    >
      <div className="countdown-delete-confirm" role="alertdialog" aria-label={props.title} onClick={(event) => event.stopPropagation()}>
        <div className="countdown-delete-confirm-icon">
          <Trash2 size={19} />
        </div>
        <h3 className="countdown-delete-confirm-title">{props.title}</h3>
        <p className="countdown-delete-confirm-message">{props.message(name)}</p>
        <div className="countdown-delete-confirm-actions">
          <button type="button" className="countdown-delete-confirm-cancel" onClick={props.onCancel}>
            {props.cancelLabel}
          </button>
          <button type="button" className="countdown-delete-confirm-danger" onClick={() => props.onConfirm(entry)}>
            {props.confirmLabel}
          </button>
        </div>
      </div>
    </div>
  );
}

// ---- error boundary ----

interface BoundaryProps {
  name: string;
  fallback?: ReactNode;
  children?: ReactNode;
}

// A widget that throws is replaced by its fallback (an empty slot by default); the rest of the
// desktop keeps running. React offers error boundaries only as class components.
export class WidgetErrorBoundary extends Component<BoundaryProps, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`widget ${this.props.name} failed`, error, info.componentStack);
  }

  render(): ReactNode {
    if (this.state.failed) return this.props.fallback ?? <div className="widget-error-slot" data-widget={this.props.name} />;
    return this.props.children;
  }
}
