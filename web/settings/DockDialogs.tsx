// The dock tab's editing layers: the web-bookmark dialog, the file dialog with its shortcut picker, and
// the two popovers (delete confirmation, system tool).
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { AppWindow, FolderOpen, ImagePlus, Sparkles, X } from 'lucide-react';
import { getLocalFileIcon, getWebsiteFaviconCached, selectFile, selectIconImage, type DesktopEntry } from '../api';
import { forgetRemovedTaskbarApp, type DockItem } from '../shared/dockDefaults';
import { useExitPresence } from '../common/useExitPresence';
import { saveFileEntry, saveWebLink, type FileDraft, type IconMode, type WebLinkDraft } from './dockEdits';
import { displayName, lastPathSegment } from './dockKeys';
import type { DockListsState } from './useDockLists';
import { useDialog, useEscapeLayer } from './dialogContext';
import { useFocusTrap } from '../common/focusTrap';
import type { Placement } from './popover';

const DIALOG_EXIT_MS = 250;

// Asks for an icon image; a cancelled or failed pick gives null.
async function pickIconImage(): Promise<string | null> {
  try {
    return (await selectIconImage()) || null;
  } catch {
    return null;
  }
}

function TextField(props: { label: string; value: string; placeholder: string; onChange(value: string): void }) {
  return (
    <label className="figma-field">
      <span className="figma-field-label">{props.label}</span>
      <input value={props.value} placeholder={props.placeholder} onChange={(event) => props.onChange(event.currentTarget.value)} />
    </label>
  );
}

function IconChoice(props: {
  mode: IconMode;
  autoDescription: string;
  previewIcon: string | null;
  onAuto: () => void;
  onManual: () => void;
}) {
  const { t } = useDialog();
  const card = (mode: IconMode, title: string, description: string, picture: ReactNode, onClick: () => void) => (
    <button type="button" className={`figma-icon-card${props.mode === mode ? ' is-selected' : ''}`} aria-pressed={props.mode === mode} onClick={onClick}>
      <span className="figma-icon-card-picture">{picture}</span>
      <span className="figma-icon-card-title">{title}</span>
      <span className="figma-icon-card-desc">{description}</span>
    </button>
  );
  const preview = props.previewIcon ? <img src={props.previewIcon} alt="" draggable={false} /> : null;
  return (
    <div className="figma-icon-cards">
      {card('auto', t('dock.dialog.icon.auto'), props.autoDescription, props.mode === 'auto' && preview ? preview : <Sparkles size={18} aria-hidden="true" />, props.onAuto)}
      {card('manual', t('dock.dialog.icon.manual'), t('dock.dialog.icon.manual.desc'), props.mode === 'manual' && preview ? preview : <ImagePlus size={18} aria-hidden="true" />, props.onManual)}
    </div>
  );
}

function DialogFrame(props: {
  title: string;
  exiting: boolean;
  onCancel: () => void;
  onOk: () => void;
  busy: boolean;
  children: ReactNode;
  className?: string;
}) {
  const { t } = useDialog();
  const card = useRef<HTMLDivElement>(null);
  useFocusTrap(card, !props.exiting);
  return (
    <div className={`figma-dialog-overlay${props.exiting ? ' modal-exiting' : ''}`}>
      <div ref={card} tabIndex={-1} className={`figma-dialog-card ${props.className ?? ''}`} role="dialog" aria-modal="true" aria-label={props.title}>
        <div className="figma-dialog-title">{props.title}</div>
        <div className="figma-dialog-body">{props.children}</div>
        <div className="figma-dialog-actions">
          <button type="button" className="settings-button" onClick={props.onCancel}>
            {t('btn.cancel')}
          </button>
          <button type="button" className="settings-button is-primary" disabled={props.busy} onClick={props.onOk}>
            {t('btn.ok')}
          </button>
        </div>
      </div>
    </div>
  );
}

// ---- web bookmark ----

export type WebLinkDialogState = WebLinkDraft & { open: boolean };

export const closedWebLink: WebLinkDialogState = {
  open: false,
  index: null,
  url: '',
  name: '',
  initialName: '',
  iconMode: 'auto',
  manualIcon: null,
};

export function webLinkDialogFor(item: DockItem | null, index: number | null, label: string): WebLinkDialogState {
  if (!item || index === null) return { ...closedWebLink, open: true };
  const manual = item.iconName !== 'Globe';
  return {
    open: true,
    index,
    url: String(item.url ?? ''),
    name: label,
    initialName: label,
    iconMode: manual ? 'manual' : 'auto',
    manualIcon: manual && typeof item.icon === 'string' ? item.icon : null,
  };
}

export function WebLinkDialog(props: {
  state: WebLinkDialogState;
  setState: (update: (state: WebLinkDialogState) => WebLinkDialogState) => void;
  dock: DockListsState;
}) {
  const { t, toast } = useDialog();
  const { state, setState, dock } = props;
  const [busy, setBusy] = useState(false);
  const presence = useExitPresence(state.open, DIALOG_EXIT_MS);
  const close = useCallback(() => setState((s) => ({ ...s, open: false })), [setState]);
  useEscapeLayer('webLinkDialog', state.open, close);
  useEffect(() => {
    if (!presence.shouldRender) setState((s) => (s.open || s === closedWebLink ? s : closedWebLink));
  }, [presence.shouldRender, setState]);

  if (!presence.shouldRender) return null;

  const ok = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const outcome = await saveWebLink(dock.listsRef.current.webLinks, state, (url) => getWebsiteFaviconCached(url));
      if (outcome.status === 'duplicate') toast(t('dock.web.dialog.duplicate'));
      if (outcome.status === 'saved') {
        dock.commit({ webLinks: outcome.value });
        close();
      }
    } finally {
      setBusy(false);
    }
  };

  const chooseManual = async () => {
    const image = await pickIconImage();
    if (image) setState((s) => ({ ...s, iconMode: 'manual', manualIcon: image }));
  };

  return (
    <DialogFrame
      title={t(state.index === null ? 'dock.web.dialog.add' : 'dock.web.dialog.edit')}
      exiting={presence.isExiting}
      onCancel={close}
      onOk={() => void ok()}
      busy={busy}
    >
      <TextField label={t('dock.web.dialog.url')} value={state.url} placeholder={t('dock.web.dialog.url.placeholder')} onChange={(url) => setState((s) => ({ ...s, url }))} />
      <TextField label={t('dock.web.dialog.name')} value={state.name} placeholder={t('dock.web.dialog.name.placeholder')} onChange={(name) => setState((s) => ({ ...s, name }))} />
      <div className="figma-field">
        <span className="figma-field-label">{t('dock.web.dialog.icon')}</span>
        <IconChoice
          mode={state.iconMode}
          autoDescription={t('dock.web.dialog.icon.auto.desc')}
          previewIcon={state.iconMode === 'manual' ? state.manualIcon : null}
          onAuto={() => setState((s) => ({ ...s, iconMode: 'auto', manualIcon: null }))}
          onManual={() => void chooseManual()}
        />
      </div>
    </DialogFrame>
  );
}

// ---- file or application ----

export type FileDialogState = FileDraft & { open: boolean; pickerOpen: boolean };

export const closedFile: FileDialogState = {
  open: false,
  pickerOpen: false,
  editing: null,
  path: '',
  name: '',
  initialName: '',
  iconMode: 'auto',
  autoIcon: null,
  manualIcon: null,
};

export function fileDialogFor(item: DockItem | null, editing: FileDraft['editing'], label: string): FileDialogState {
  if (!item || !editing) return { ...closedFile, open: true };
  const icon = typeof item.icon === 'string' && item.icon ? item.icon : null;
  const manual = editing.section === 'files' && item.iconName !== 'FileText';
  const name = displayName(label);
  return {
    ...closedFile,
    open: true,
    editing,
    path: String(item.path ?? ''),
    name,
    initialName: name,
    iconMode: manual ? 'manual' : 'auto',
    autoIcon: icon,
    manualIcon: manual ? icon : null,
  };
}

function ShortcutPicker(props: {
  open: boolean;
  files: readonly DesktopEntry[];
  onChoose: (path: string, icon: string | null) => void;
  onClose: () => void;
}) {
  const presence = useExitPresence(props.open, DIALOG_EXIT_MS);
  useEscapeLayer('shortcutPicker', props.open, props.onClose);
  const picker = useRef<HTMLDivElement>(null);
  useFocusTrap(picker, presence.shouldRender && !presence.isExiting);
  if (!presence.shouldRender) return null;
  const shortcuts = props.files.filter((entry) => entry.kind === 'shortcut');
  const browse = async () => {
    props.onClose();
    try {
      const path = await selectFile();
      if (path) props.onChoose(path, null);
    } catch {
      // nothing picked
    }
  };
  return (
    <div
      className={`desktop-shortcut-picker-overlay${presence.isExiting ? ' modal-exiting' : ''}`}
      onMouseDown={(event) => {
        if (event.target === event.currentTarget) props.onClose();
      }}
    >
      <div ref={picker} tabIndex={-1} className="desktop-shortcut-picker" role="dialog" aria-modal="true" aria-label="选择桌面快捷方式">
        <div className="desktop-shortcut-picker-header">
          <span>选择桌面快捷方式</span>
          <button type="button" className="settings-icon-button" aria-label="关闭" onClick={props.onClose}>
            <X size={14} aria-hidden="true" />
          </button>
        </div>
        <div className="desktop-shortcut-picker-list">
          {shortcuts.length === 0 ? (
            <div className="desktop-shortcut-picker-empty">未扫描到桌面快捷方式</div>
          ) : (
            shortcuts.map((entry) => (
              <button
                key={entry.path}
                type="button"
                className="desktop-shortcut-picker-item"
                title={entry.name}
                onClick={() => props.onChoose(entry.path, entry.icon)}
              >
                {entry.icon ? <img src={entry.icon} alt="" draggable={false} /> : <AppWindow size={28} aria-hidden="true" />}
                <span>{displayName(entry.name)}</span>
              </button>
            ))
          )}
        </div>
        <div className="desktop-shortcut-picker-footer">
          <button type="button" className="settings-button" onClick={props.onClose}>
            取消
          </button>
          <button type="button" className="settings-button is-primary" onClick={() => void browse()}>
            浏览其他位置
          </button>
        </div>
      </div>
    </div>
  );
}

export function FileDialog(props: {
  state: FileDialogState;
  setState: (update: (state: FileDialogState) => FileDialogState) => void;
  dock: DockListsState;
  files: readonly DesktopEntry[];
}) {
  const { t, toast, commandFailed } = useDialog();
  const { state, setState, dock } = props;
  const [busy, setBusy] = useState(false);
  const presence = useExitPresence(state.open, DIALOG_EXIT_MS);
  const close = useCallback(() => setState((s) => ({ ...s, open: false, pickerOpen: false })), [setState]);
  const closePicker = useCallback(() => setState((s) => ({ ...s, pickerOpen: false })), [setState]);
  useEscapeLayer('fileDialog', state.open, close);
  useEffect(() => {
    if (!presence.shouldRender) setState((s) => (s.open || s === closedFile ? s : closedFile));
  }, [presence.shouldRender, setState]);

  if (!presence.shouldRender) return null;
  const editingApp = state.editing?.section === 'apps';
  let title = 'dock.file.dialog.add';
  if (state.editing) title = editingApp ? 'dock.file.dialog.edit.app' : 'dock.file.dialog.edit.file';

  const ok = async () => {
    if (busy) return;
    setBusy(true);
    try {
      const { apps, files } = dock.listsRef.current;
      const outcome = await saveFileEntry({ apps, files }, state, (path) => getLocalFileIcon(path));
      if (outcome.status === 'duplicate') toast(t('dock.file.dialog.duplicate'));
      if (outcome.status === 'saved') {
        if (outcome.value.addedApp) forgetRemovedTaskbarApp(outcome.value.addedApp);
        dock.commit({ apps: outcome.value.apps, files: outcome.value.files });
        close();
      }
    } finally {
      setBusy(false);
    }
  };

  const chooseAuto = async () => {
    setState((s) => ({ ...s, iconMode: 'auto' }));
    const path = state.path.trim();
    if (!path) return;
    try {
      const icon = await getLocalFileIcon(path);
      setState((s) => (s.path.trim() === path ? { ...s, autoIcon: icon || null } : s));
    } catch (reason) {
      commandFailed(reason);
    }
  };
  const chooseManual = async () => {
    const image = await pickIconImage();
    if (image) setState((s) => ({ ...s, iconMode: 'manual', manualIcon: image, autoIcon: null }));
  };
  const takePicked = (path: string, icon: string | null) =>
    setState((s) => ({
      ...s,
      pickerOpen: false,
      path,
      name: displayName(lastPathSegment(path)),
      autoIcon: icon,
      manualIcon: null,
    }));

  return (
    <>
      <DialogFrame title={t(title)} exiting={presence.isExiting} onCancel={close} onOk={() => void ok()} busy={busy}>
        <div className="figma-field">
          <span className="figma-field-label">{t('dock.file.dialog.path')}</span>
          <div className="figma-field-row">
            <input
              aria-label={t('dock.file.dialog.path')}
              value={state.path}
              readOnly={editingApp}
              className={editingApp ? 'is-readonly' : undefined}
              placeholder={t('dock.file.dialog.path.placeholder')}
              onChange={(event) => {
                const path = event.currentTarget.value;
                setState((s) => ({ ...s, path, autoIcon: null, manualIcon: null }));
              }}
            />
            {editingApp ? null : (
              <button
                type="button"
                className="settings-icon-button"
                title={t('dock.file.dialog.browse.title')}
                aria-label={t('dock.file.dialog.browse.title')}
                onClick={() => setState((s) => ({ ...s, pickerOpen: true }))}
              >
                <FolderOpen size={16} aria-hidden="true" />
              </button>
            )}
          </div>
        </div>
        <TextField label={t('dock.web.dialog.name')} value={state.name} placeholder={t('dock.file.dialog.name.placeholder')} onChange={(name) => setState((s) => ({ ...s, name }))} />
        <div className="figma-field">
          <span className="figma-field-label">{t('dock.web.dialog.icon')}</span>
          <IconChoice
            mode={state.iconMode}
            autoDescription={t('dock.file.dialog.icon.auto.desc')}
            previewIcon={state.iconMode === 'auto' ? state.autoIcon : state.manualIcon}
            onAuto={() => void chooseAuto()}
            onManual={() => void chooseManual()}
          />
        </div>
      </DialogFrame>
      <ShortcutPicker open={state.open && state.pickerOpen} files={props.files} onChoose={takePicked} onClose={closePicker} />
    </>
  );
}

// ---- popovers, in window coordinates ----

// Closes on a window resize and on any scroll; with `pressInside` also on a pointer press outside those
// elements.
export function usePopoverDismissal(
  open: boolean,
  close: () => void,
  pressInside: readonly { current: Element | null }[] | null,
): void {
  const closeRef = useRef(close);
  closeRef.current = close;
  useEffect(() => {
    if (!open) return undefined;
    const dismiss = () => closeRef.current();
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && pressInside?.some((ref) => ref.current?.contains(target))) return;
      dismiss();
    };
    window.addEventListener('resize', dismiss);
    window.addEventListener('scroll', dismiss, true);
    if (pressInside) document.addEventListener('pointerdown', onPress, true);
    return () => {
      window.removeEventListener('resize', dismiss);
      window.removeEventListener('scroll', dismiss, true);
      document.removeEventListener('pointerdown', onPress, true);
    };
  }, [open, pressInside]);
}

export function Popover(props: {
  placement: Placement;
  className: string;
  scale: number;
  exiting?: boolean;
  popoverRef?: { current: HTMLDivElement | null };
  children: ReactNode;
  label: string;
}) {
  const { placement } = props;
  return createPortal(
    <div
      ref={props.popoverRef}
      role="dialog"
      aria-label={props.label}
      className={`${props.className}${placement.above ? ' is-above' : ' is-below'}${props.exiting ? ' modal-exiting' : ''}`}
      style={{ left: placement.left, top: placement.top, width: placement.width, ['--popover-scale' as string]: props.scale }}
    >
      <span className="settings-popover-arrow" style={{ left: placement.arrowX }} />
      {props.children}
    </div>,
    document.body,
  );
}
