// The update state of the main surface (the automatic check, checkForUpdates, installUpdate with
// progress, the hot update) and the toast that shows it. Remote texts are drawn as text, never as HTML.
import { Fragment, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { check, remoteAddress, type Update, type UpdatePolicy } from '../api';
import { useI18n } from '../common/i18n';
import { AlertToast } from './AlertToast';
import { scheduleIdleTask } from './desktopSurface';
import {
  applyHotUpdateUrl,
  defaultHotUpdateOrigins,
  deriveForceUpdate,
  deriveHotUpdate,
  createProgressCounter,
  updateToastModel,
  updateToastPlacement,
  type HotUpdateInfo,
  type UpdateCheckResult,
  type UpdateErrorKind,
} from './updates';

// The built-in update server; the shell names the one of this run.
export const DEFAULT_UPDATE_BASE = 'https://updates.orvelane.invalid';

export interface UpdateState {
  pendingUpdate: Update | null;
  checkingUpdate: boolean;
  installingUpdate: boolean;
  downloadProgress: number;
  updateError: UpdateErrorKind | null;
  updateCheckResult: UpdateCheckResult;
  showUpdateToast: boolean;
  setShowUpdateToast: (show: boolean) => void;
  forceUpdate: boolean;
  hotUpdate: HotUpdateInfo;
  checkForUpdates: (showErrors?: boolean) => Promise<void>;
  installUpdate: () => Promise<void>;
  applyHotUpdate: () => Promise<void>;
  dismissUpdateError: () => void;
}

export function useUpdates(currentVersion: string | undefined, updatePolicy: UpdatePolicy | undefined): UpdateState {
  const [pendingUpdate, setPendingUpdate] = useState<Update | null>(null);
  const [checkingUpdate, setChecking] = useState(false);
  const [installingUpdate, setInstalling] = useState(false);
  const [downloadProgress, setProgress] = useState(0);
  const [updateError, setUpdateError] = useState<UpdateErrorKind | null>(null);
  const [updateCheckResult, setCheckResult] = useState<UpdateCheckResult>('idle');
  const [showUpdateToast, setShowUpdateToast] = useState(true);
  const forceUpdate = deriveForceUpdate(currentVersion, updatePolicy);
  const hotUpdate = useMemo(() => deriveHotUpdate(currentVersion, updatePolicy), [currentVersion, updatePolicy]);

  const checkForUpdates = useCallback(async (showErrors = true) => {
    setChecking(true);
    setUpdateError(null);
    try {
      const update = await check();
      setPendingUpdate(update);
      setCheckResult(update ? 'available' : 'latest');
      if (update) setShowUpdateToast(true);
    } catch (error) {
      console.warn('[updater] 检查更新失败:', error);
      if (showErrors) {
        setCheckResult('failed');
        setUpdateError('check');
        setShowUpdateToast(true);
      }
    } finally {
      setChecking(false);
    }
  }, []);

  const pendingRef = useRef(pendingUpdate);
  pendingRef.current = pendingUpdate;
  const installUpdate = useCallback(async () => {
    const update = pendingRef.current;
    if (!update) return;
    setInstalling(true);
    setProgress(0);
    setUpdateError(null);
    const progressOf = createProgressCounter();
    try {
      await update.download((e) => {
        const percent = progressOf(e);
        if (percent !== undefined) setProgress(percent);
      });
      await update.install();
    } catch (error) {
      console.warn('[updater] 下载或安装更新失败:', error);
      setUpdateError('install');
      setShowUpdateToast(true);
    } finally {
      setInstalling(false);
    }
  }, []);

  const hotRef = useRef(hotUpdate);
  hotRef.current = hotUpdate;
  const applyHotUpdate = useCallback(async () => {
    setUpdateError(null);
    try {
      await applyHotUpdateUrl(hotRef.current.url, defaultHotUpdateOrigins(remoteAddress('update', DEFAULT_UPDATE_BASE)), {
        fetch: (url, init) => fetch(url, init),
        navigate: (url) => window.location.assign(url),
        reload: () => window.location.reload(),
      });
    } catch (error) {
      console.warn('[updater] 在线更新失败:', error);
      setUpdateError('hot');
      setShowUpdateToast(true);
    }
  }, []);

  // One automatic check per page, once the current version is known.
  const autoChecked = useRef(false);
  useEffect(() => {
    if (!currentVersion || autoChecked.current) return;
    autoChecked.current = true;
    return scheduleIdleTask(() => void checkForUpdates(false), 2500, 4000);
  }, [currentVersion, checkForUpdates]);

  useEffect(() => {
    if (pendingUpdate || forceUpdate || hotUpdate.available) setShowUpdateToast(true);
  }, [pendingUpdate, forceUpdate, hotUpdate.available]);

  return {
    pendingUpdate,
    checkingUpdate,
    installingUpdate,
    downloadProgress,
    updateError,
    updateCheckResult,
    showUpdateToast,
    setShowUpdateToast,
    forceUpdate,
    hotUpdate,
    checkForUpdates,
    installUpdate,
    applyHotUpdate,
    dismissUpdateError: () => setUpdateError(null),
  };
}

type Text = { key: string; params?: Record<string, string | number> } | { text: string };

export interface UpdateToastProps {
  pendingUpdate: Update | null;
  showUpdateToast: boolean;
  setShowUpdateToast: (show: boolean) => void;
  installingUpdate: boolean;
  checkingUpdate: boolean;
  downloadProgress: number;
  forceUpdate: boolean;
  hotUpdate: HotUpdateInfo;
  updatePolicy: UpdatePolicy | undefined;
  updateError: UpdateErrorKind | null;
  onInstallUpdate: () => void;
  onApplyHotUpdate: () => void;
  onCheckForUpdates: () => void;
  onDismissUpdateError: () => void;
}

// The panels of the dialogs the surface opens in the body: the settings dialog's and the widgets'.
const OPEN_PANELS = '.settings-modal-overlay > .settings-modal, .widget-modal-overlay > [role="dialog"]';

// The window's width and the right edge of the open dialog's panel (null without one), measured once
// the panel has settled (its opening animation scales it) and again whenever it or the window resizes.
function useOpenPanel(watch: boolean): { windowWidth: number; panelRight: number | null } {
  const [seen, setSeen] = useState(() => ({ windowWidth: window.innerWidth, panelRight: null as number | null }));
  useEffect(() => {
    if (!watch) return undefined;
    let live = true;
    let panel: Element | null = null;
    const measure = () => {
      if (!live) return;
      const right = panel ? Math.ceil(panel.getBoundingClientRect().right) : null;
      setSeen((was) => (was.windowWidth === window.innerWidth && was.panelRight === right ? was : { windowWidth: window.innerWidth, panelRight: right }));
    };
    const sizes = new ResizeObserver(measure);
    const find = () => {
      const next = document.querySelector(OPEN_PANELS);
      if (next !== panel) {
        if (panel) sizes.unobserve(panel);
        panel = next;
        if (panel) sizes.observe(panel);
      }
      measure();
      if (panel) void Promise.all(panel.getAnimations().map((a) => a.finished.catch(() => undefined))).then(measure);
    };
    const dialogs = new MutationObserver(find);
    dialogs.observe(document.body, { childList: true, subtree: true });
    window.addEventListener('resize', measure);
    find();
    return () => {
      live = false;
      dialogs.disconnect();
      sizes.disconnect();
      window.removeEventListener('resize', measure);
    };
  }, [watch]);
  return seen;
}

export function UpdateToast(props: UpdateToastProps) {
  const { t } = useI18n();
  const model = updateToastModel({
    pendingUpdate: props.pendingUpdate ? { version: props.pendingUpdate.version, body: props.pendingUpdate.body } : null,
    showUpdateToast: props.showUpdateToast,
    installingUpdate: props.installingUpdate,
    checkingUpdate: props.checkingUpdate,
    downloadProgress: props.downloadProgress,
    forceUpdate: props.forceUpdate,
    hotUpdate: props.hotUpdate,
    updatePolicy: props.updatePolicy,
    updateError: props.updateError,
  });
  const say = (text: Text) => ('text' in text ? text.text : t(text.key, text.params));
  const card = model.card;
  const act = card?.button.action === 'install' ? props.onInstallUpdate : card?.button.action === 'hot' ? props.onApplyHotUpdate : props.onCheckForUpdates;
  const open = useOpenPanel(card !== null && !card.blocking);
  const place = card && !card.blocking ? updateToastPlacement(open.windowWidth, open.panelRight) : null;
  const cardView = card && (
    <div
      className={`update-toast${card.blocking ? ' update-toast--blocking' : ''}${place?.underDialog ? ' update-toast--under-dialog' : ''}`}
      style={place && !place.underDialog ? { right: place.right, width: place.width } : undefined}
      role="dialog"
      aria-modal={card.blocking}
    >
      <div className="update-toast-title">{say(card.title)}</div>
      <div className="update-toast-body">
        {'lines' in card.body
          ? card.body.lines.map((line, i) => (
              <Fragment key={i}>
                {i > 0 && <br />}
                {line}
              </Fragment>
            ))
          : say(card.body)}
      </div>
      <div className="update-toast-actions">
        {card.later && (
          <button type="button" className="update-toast-later" disabled={card.later.disabled} onClick={() => props.setShowUpdateToast(false)}>
            {t('updater.later')}
          </button>
        )}
        <button type="button" className="update-toast-main" disabled={card.button.disabled} onClick={() => act()}>
          {say(card.button.label)}
        </button>
      </div>
    </div>
  );
  // In the body, above the settings dialog (which is there too), so an update offered while it is open
  // is seen.
  return createPortal(
    <>
      {cardView && (card.blocking ? <div className="update-toast-backdrop">{cardView}</div> : cardView)}
      {model.error && (
        <AlertToast title={t('updater.error.title')} dismissLabel={t('updater.error.dismiss')} onDismiss={props.onDismissUpdateError}>
          <div className="update-error-toast-message">{say(model.error.message)}</div>
        </AlertToast>
      )}
    </>,
    document.body,
  );
}
