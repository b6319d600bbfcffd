// The dock tab: the dock switch, the system tools, the bookmarks, the apps and files, the icon switches
// and, while the dock is on, its appearance and behaviour.
import { useCallback, useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Globe, Plus, RotateCw, Trash2 } from 'lucide-react';
import { isSettingOn, resetDockToBottom, type DesktopEntry } from '../api';
import { DockSystemToolIcon } from '../shared/DockSystemToolIcon';
import { rememberRemovedTaskbarApp, DOCK_SYSTEM_TOOLS, systemToolLabelKey, type DockItem, type SystemToolId } from '../shared/dockDefaults';
import { DOCK_ITEM_ICONS } from '../shared/dockItemIcons';
import { readText, removeKey } from '../common/storage';
import { useExitPresenceValue } from '../common/useExitPresence';
import { Dropdown, SettingRow, Switch, SwitchRow } from './controls';
import { DOCK_CONTROLS_RESET, DOCK_ICONS_RESET, dockSwitchChange, dockSwitchChangeRemembering, dockSwitchState, type DockSwitchKey } from './dockControls';
import {
  closedFile,
  closedWebLink,
  FileDialog,
  fileDialogFor,
  Popover,
  usePopoverDismissal,
  WebLinkDialog,
  webLinkDialogFor,
  type FileDialogState,
  type WebLinkDialogState,
} from './DockDialogs';
import { editTargetOf, removeAt, toggleSystemTool } from './dockEdits';
import { useDialog, useEscapeLayer } from './dialogContext';
import { OrveSlider } from './OrveSlider';
import { deletePopoverPlacement, toolPopoverPlacement, type Rect } from './popover';
import { DOCK_EDIT_REQUEST_KEY, DOCK_POSITION_OPTIONS, type WorkingValues } from './settingsRecord';
import { magnificationPosition, magnificationValue, percentText } from './slider';
import type { DockListsState } from './useDockLists';

const ICON_SWITCHES = [
  { key: 'showDockReflections', label: 'settings.dock.show.reflections' },
  { key: 'showSystemTray', label: 'settings.dock.show.system.tray' },
  { key: 'showSystemMenu', label: 'settings.dock.show.system.menu' },
  { key: 'showDockSearch', label: 'settings.dock.show.search' },
  { key: 'showSystemNetwork', label: 'settings.dock.show.network' },
  { key: 'showSystemSound', label: 'settings.dock.show.sound' },
] as const;

export type DockSliderKey = 'dockWindowScale' | 'dockWindowOpacity' | 'dockIconScale' | 'dockMagnification';

const SLIDERS: readonly { key: DockSliderKey; label: string; min: number; max: number; step: number }[] = [
  { key: 'dockWindowScale', label: 'settings.dock.scale', min: 0.7, max: 1.4, step: 0.05 },
  { key: 'dockWindowOpacity', label: 'settings.dock.opacity', min: 0, max: 1, step: 0.01 },
  { key: 'dockIconScale', label: 'settings.dock.icon.scale', min: 0.6, max: 1.4, step: 0.05 },
  { key: 'dockMagnification', label: 'settings.dock.magnification', min: 0, max: 100, step: 1 },
];

const CONTROL_SWITCHES: readonly { key: DockSwitchKey; label: string }[] = [
  { key: 'dockAlwaysOnTop', label: 'settings.dock.always.on.top' },
  { key: 'dockSnapToEdge', label: 'settings.dock.snap.edge' },
  { key: 'dockAutoHide', label: 'settings.dock.auto.hide' },
  { key: 'dockPreventMaximizedOverlap', label: 'settings.dock.prevent.maximized.overlap' },
];

const rectOf = (element: Element): Rect => {
  const r = element.getBoundingClientRect();
  return { left: r.left, top: r.top, width: r.width, height: r.height };
};

const activateOnKey = (action: () => void) => (event: KeyboardEvent) => {
  if (event.key === 'Enter' || event.key === ' ') {
    event.preventDefault();
    action();
  }
};

type Section = 'web' | 'app' | 'file';
interface DeleteTarget {
  section: Section;
  index: number;
  name: string;
  anchor: Rect;
  badge: Element;
}
interface ToolTarget {
  id: SystemToolId;
  anchor: Rect;
}

function ItemCard(props: {
  item: DockItem;
  label: string;
  onEdit: () => void;
  onDelete: (badge: Element) => void;
}) {
  const { t } = useDialog();
  const Icon = DOCK_ITEM_ICONS[String(props.item.iconName)] ?? Globe;
  return (
    <div
      className="settings-dock-item"
      role="button"
      tabIndex={0}
      title={t('settings.btn.edit')}
      onClick={props.onEdit}
      onKeyDown={activateOnKey(props.onEdit)}
    >
      <span className="settings-dock-item-icon">
        {props.item.icon ? <img src={String(props.item.icon)} alt="" draggable={false} /> : <Icon size={24} />}
      </span>
      <span className="settings-dock-item-label">{props.label}</span>
      <button
        type="button"
        className="settings-dock-item-delete"
        title={t('settings.btn.delete')}
        aria-label={t('settings.btn.delete')}
        onClick={(event) => {
          event.stopPropagation();
          props.onDelete(event.currentTarget);
        }}
        onKeyDown={(event) => event.stopPropagation()}
      >
        <Trash2 size={12} aria-hidden="true" />
      </button>
    </div>
  );
}

export interface DockTabProps {
  isOpen: boolean;
  dock: DockListsState;
  dockOn: boolean;
  toggleDock: () => void;
  working: WorkingValues;
  moveSlider: (key: DockSliderKey, value: number) => void;
  resetSliders: () => void;
  files: readonly DesktopEntry[];
}

export function DockTab(props: DockTabProps) {
  const { t, shown, save, commandFailed, zoom, scaleMultiplier } = useDialog();
  const { dock } = props;
  const { lists } = dock;
  const [webLink, setWebLinkState] = useState<WebLinkDialogState>(closedWebLink);
  const [file, setFileState] = useState<FileDialogState>(closedFile);
  const [deleting, setDeleting] = useState<DeleteTarget | null>(null);
  const [tool, setTool] = useState<ToolTarget | null>(null);
  const toolPopover = useRef<HTMLDivElement>(null);
  const toolAnchor = useRef<Element | null>(null);
  const setWebLink = useCallback((update: (s: WebLinkDialogState) => WebLinkDialogState) => setWebLinkState(update), []);
  const setFile = useCallback((update: (s: FileDialogState) => FileDialogState) => setFileState(update), []);

  const closeDelete = useCallback(() => setDeleting(null), []);
  const closeTool = useCallback(() => setTool(null), []);
  useEscapeLayer('deleteConfirm', deleting !== null, closeDelete);
  useEscapeLayer('toolPopover', tool !== null, closeTool);
  usePopoverDismissal(deleting !== null, closeDelete, null);
  const toolInside = useMemo(() => [toolPopover, toolAnchor], []);
  usePopoverDismissal(tool !== null, closeTool, toolInside);
  const shownDelete = useExitPresenceValue(deleting, 120);

  const label = useCallback((item: DockItem) => t(item.name), [t]);
  const openWebLink = useCallback(
    (index: number | null) => {
      const item = index === null ? null : (dock.listsRef.current.webLinks[index] ?? null);
      setWebLinkState(webLinkDialogFor(item, index, item ? label(item) : ''));
    },
    [dock.listsRef, label],
  );
  const openFile = useCallback(
    (editing: { section: 'apps' | 'files'; index: number } | null) => {
      const item = editing ? (dock.listsRef.current[editing.section][editing.index] ?? null) : null;
      setFileState(fileDialogFor(item, editing, item ? label(item) : ''));
    },
    [dock.listsRef, label],
  );

  // The dock page's one-shot edit request, read once the dialog shows this tab.
  useEffect(() => {
    if (!props.isOpen) return undefined;
    const text = readText(DOCK_EDIT_REQUEST_KEY);
    if (text === null) return undefined;
    removeKey(DOCK_EDIT_REQUEST_KEY);
    const target = editTargetOf(text, dock.listsRef.current);
    if (!target) return undefined;
    const timer = setTimeout(() => {
      if (target.dialog === 'web') openWebLink(target.index);
      else openFile({ section: target.section, index: target.index });
    });
    return () => clearTimeout(timer);
  }, [props.isOpen, dock.listsRef, openWebLink, openFile]);

  const askDelete = (section: Section, index: number, item: DockItem, badge: Element) => {
    setTool(null);
    setDeleting((current) =>
      current && current.badge === badge ? null : { section, index, name: label(item), anchor: rectOf(badge), badge },
    );
  };
  const confirmDelete = () => {
    if (!deleting) return;
    const { section, index } = deleting;
    const current = dock.listsRef.current;
    if (section === 'web') dock.commit({ webLinks: removeAt(current.webLinks, index) });
    if (section === 'app') {
      const app = current.apps[index];
      if (app) rememberRemovedTaskbarApp(app);
      dock.commit({ apps: removeAt(current.apps, index) });
    }
    if (section === 'file') dock.commit({ files: removeAt(current.files, index) });
    setDeleting(null);
  };

  const openTool = (id: SystemToolId, anchor: Element) => {
    setDeleting(null);
    toolAnchor.current = anchor;
    setTool((current) => (current?.id === id ? null : { id, anchor: rectOf(anchor) }));
  };
  const applyTool = () => {
    if (!tool) return;
    dock.commit({ systemTools: toggleSystemTool(dock.listsRef.current.systemTools, tool.id) });
    setTool(null);
  };

  const resetControls = () => {
    props.resetSliders();
    void save({ ...DOCK_CONTROLS_RESET }).then(() => resetDockToBottom().catch(commandFailed));
  };

  const toolPlacement = tool ? toolPopoverPlacement(tool.anchor, window.innerWidth, window.innerHeight, scaleMultiplier) : null;
  const deleteShown = shownDelete.renderedValue;
  const deletePlacement = deleteShown
    ? deletePopoverPlacement(deleteShown.anchor, window.innerWidth, window.innerHeight, scaleMultiplier)
    : null;

  return (
    <div className="settings-tab settings-tab-dock">
      <SwitchRow label={t('settings.dock.persistent.desktop')} checked={props.dockOn} onChange={props.toggleDock} />

      <div className="settings-group">
        <div className="settings-group-heading">{t('settings.dock.system.tools')}</div>
        <div className="settings-dock-tools">
          {DOCK_SYSTEM_TOOLS.map(({ id }) => {
            const selected = lists.systemTools.includes(id);
            return (
              <div
                key={id}
                className={`settings-dock-tool${selected ? ' is-selected' : ''}`}
                role={selected ? undefined : 'button'}
                tabIndex={selected ? undefined : 0}
                aria-label={t(systemToolLabelKey(id))}
                onClick={selected ? undefined : (event) => openTool(id, event.currentTarget)}
                onKeyDown={selected ? undefined : (event) => activateOnKey(() => openTool(id, event.currentTarget))(event)}
              >
                <span className="settings-dock-tool-icon">
                  <DockSystemToolIcon toolId={id} />
                </span>
                <span className="settings-dock-tool-label">{t(systemToolLabelKey(id))}</span>
                {selected ? (
                  <button
                    type="button"
                    className="settings-dock-item-delete"
                    title="移除"
                    aria-label="移除"
                    onClick={(event) => openTool(id, event.currentTarget)}
                  >
                    <Trash2 size={12} aria-hidden="true" />
                  </button>
                ) : null}
              </div>
            );
          })}
        </div>
      </div>

      <div className="settings-group">
        <div className="settings-group-heading">
          <span>{t('settings.dock.bookmark')}</span>
          <button
            type="button"
            className="settings-icon-button"
            title={t('settings.dock.add.bookmark.title')}
            aria-label={t('settings.dock.add.bookmark.title')}
            onClick={() => openWebLink(null)}
          >
            <Plus size={14} aria-hidden="true" />
          </button>
        </div>
        <div className="settings-dock-items">
          {lists.webLinks.map((item, index) => (
            <ItemCard
              key={`web-${index}-${String(item.url)}`}
              item={item}
              label={label(item)}
              onEdit={() => openWebLink(index)}
              onDelete={(badge) => askDelete('web', index, item, badge)}
            />
          ))}
        </div>
      </div>

      <div className="settings-group">
        <div className="settings-group-heading">
          <span>{t('settings.dock.apps')}</span>
          <button
            type="button"
            className="settings-icon-button"
            title={t('settings.dock.add.app.title')}
            aria-label={t('settings.dock.add.app.title')}
            onClick={() => openFile(null)}
          >
            <Plus size={14} aria-hidden="true" />
          </button>
        </div>
        <div className="settings-dock-items">
          {lists.apps.map((item, index) => (
            <ItemCard
              key={`app-${index}-${String(item.path)}`}
              item={item}
              label={label(item)}
              onEdit={() => openFile({ section: 'apps', index })}
              onDelete={(badge) => askDelete('app', index, item, badge)}
            />
          ))}
          {lists.files.map((item, index) => (
            <ItemCard
              key={`file-${index}-${String(item.path)}`}
              item={item}
              label={label(item)}
              onEdit={() => openFile({ section: 'files', index })}
              onDelete={(badge) => askDelete('file', index, item, badge)}
            />
          ))}
        </div>
      </div>

      <div className="settings-group">
        <div className="settings-group-heading">
          <span>{t('settings.dock.icons')}</span>
          <button type="button" className="settings-button is-small" onClick={() => void save({ ...DOCK_ICONS_RESET })}>
            <RotateCw size={12} aria-hidden="true" />
            <span>恢复默认</span>
          </button>
        </div>
        {ICON_SWITCHES.map((row) => (
          <SwitchRow key={row.key} label={t(row.label)} checked={isSettingOn(shown, row.key)} onChange={() => void save({ [row.key]: !isSettingOn(shown, row.key) })} />
        ))}
      </div>

      {props.dockOn ? (
        <div className="settings-group settings-dock-controls">
          <div className="settings-group-heading">
            <span>{t('settings.tab.dock')}</span>
            <button type="button" className="settings-button is-small" onClick={resetControls}>
              <RotateCw size={12} aria-hidden="true" />
              <span>恢复默认</span>
            </button>
          </div>
          {SLIDERS.map((slider) => {
            const magnification = slider.key === 'dockMagnification';
            const value = magnification ? magnificationPosition(props.working.dockMagnification) : props.working[slider.key];
            const valueOf = (position: number) => (magnification ? magnificationValue(position) : position);
            return (
              <SettingRow key={slider.key} label={t(slider.label)} className="settings-slider-row">
                <OrveSlider
                  label={t(slider.label)}
                  min={slider.min}
                  max={slider.max}
                  step={slider.step}
                  value={value}
                  showValue
                  format={magnification ? String : percentText}
                  onChange={(position) => props.moveSlider(slider.key, valueOf(position))}
                  onSave={(position) => void save({ [slider.key]: valueOf(position) })}
                />
              </SettingRow>
            );
          })}
          {CONTROL_SWITCHES.map((row) => {
            const state = dockSwitchState(row.key, shown);
            return (
              <SettingRow key={row.key} label={t(row.label)} disabled={state.disabled}>
                <Switch
                  label={t(row.label)}
                  checked={state.on}
                  disabled={state.disabled}
                  onChange={() => {
                    const change = dockSwitchChangeRemembering(row.key, shown);
                    if (change) void save(change);
                  }}
                />
              </SettingRow>
            );
          })}
          <SettingRow label={t('settings.dock.position')}>
            <Dropdown
              options={DOCK_POSITION_OPTIONS}
              value={shown.dockPosition ?? 'bottom'}
              onChange={(dockPosition) => void save({ dockPosition })}
              t={t}
              label={t('settings.dock.position')}
              zoom={zoom}
            />
          </SettingRow>
          {(() => {
            const state = dockSwitchState('dockDragLocked', shown);
            return (
              <SwitchRow
                label={t('settings.dock.drag.locked')}
                checked={state.on}
                onChange={() => {
                  const change = dockSwitchChange('dockDragLocked', shown);
                  if (change) void save(change);
                }}
              />
            );
          })()}
        </div>
      ) : null}

      <WebLinkDialog state={webLink} setState={setWebLink} dock={dock} />
      <FileDialog state={file} setState={setFile} dock={dock} files={props.files} />

      {deleteShown && deletePlacement ? (
        <Popover
          placement={deletePlacement}
          className="settings-dock-delete-popover"
          scale={scaleMultiplier}
          exiting={shownDelete.isExiting}
          label={t('settings.dock.delete.confirm.title')}
        >
          <div className="settings-popover-text">{t('settings.dock.delete.confirm.body', { name: deleteShown.name })}</div>
          <div className="settings-popover-actions">
            <button type="button" className="settings-button is-small" onClick={closeDelete}>
              {t('btn.cancel')}
            </button>
            <button type="button" className="settings-button is-small is-danger" onClick={confirmDelete}>
              {t('settings.dock.delete.confirm.action')}
            </button>
          </div>
        </Popover>
      ) : null}
      {tool && toolPlacement ? (
        <Popover placement={toolPlacement} className="settings-dock-tool-popover" scale={scaleMultiplier} popoverRef={toolPopover} label={t(systemToolLabelKey(tool.id))}>
          <button type="button" className="settings-button is-small is-primary" onClick={applyTool}>
            {lists.systemTools.includes(tool.id) ? '移除' : '添加'}
          </button>
        </Popover>
      ) : null}
    </div>
  );
}
