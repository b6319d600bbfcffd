// Update check and hot update: version order, what the policy demands, the toast as a pure function of
// the surface's update state, release-note lines, and the hot update's address checks.
import type { UpdatePolicy } from '../api';

export type UpdateErrorKind = 'check' | 'install' | 'hot';
export type UpdateCheckResult = 'idle' | 'available' | 'latest' | 'failed';

export interface PendingUpdate {
  version: string;
  body: string | null;
}

export interface HotUpdateInfo {
  available: boolean;
  force: boolean;
  version: string;
  message?: string | null;
  url?: string | null;
}

// Part by part over the longer length, each part read from its leading digits after trimming (" 9" is
// 9), a missing or digit-less part counting 0.
export function isVersionLower(a: string, b: string): boolean {
  const parts = (v: string) =>
    v.split('.').map((p) => {
      const digits = /^\d+/.exec(p.trim());
      return digits ? Number.parseInt(digits[0], 10) : 0;
    });
  const x = parts(a);
  const y = parts(b);
  for (let i = 0; i < Math.max(x.length, y.length); i++) {
    const l = x[i] ?? 0;
    const r = y[i] ?? 0;
    if (l < r) return true;
    if (l > r) return false;
  }
  return false;
}

export function deriveForceUpdate(currentVersion: string | undefined, policy: UpdatePolicy | undefined): boolean {
  return !!currentVersion && !!policy && policy.forceUpdate === true && isVersionLower(currentVersion, policy.minSupportedVersion);
}

export function deriveHotUpdate(currentVersion: string | undefined, policy: UpdatePolicy | undefined): HotUpdateInfo {
  const version = (policy?.hotUpdateVersion ?? '').trim();
  if (!currentVersion || !policy || version === '' || !isVersionLower(currentVersion, version)) {
    return { available: false, force: false, version: '' };
  }
  return { available: true, force: policy.hotUpdateForce === true, version, message: policy.hotUpdateMessage, url: policy.hotUpdateUrl };
}

// Release notes as text lines: a br tag in any letter case (with blanks and a closing slash), CR LF, CR
// and LF each break a line.
export function releaseNoteLines(notes: string): string[] {
  return notes.split(/<\s*br\s*\/?\s*>|\r\n|\r|\n/i);
}

export interface ToastState {
  pendingUpdate: PendingUpdate | null;
  showUpdateToast: boolean;
  installingUpdate: boolean;
  checkingUpdate: boolean;
  downloadProgress: number;
  forceUpdate: boolean;
  hotUpdate: HotUpdateInfo;
  updatePolicy: UpdatePolicy | undefined;
  updateError: UpdateErrorKind | null;
}

type Text = { key: string; params?: Record<string, string | number> } | { text: string };

export interface ToastModel {
  card: null | {
    blocking: boolean;
    title: Text;
    body: Text | { lines: string[] };
    button: { label: Text; action: 'install' | 'hot' | 'check'; disabled: boolean };
    later: { disabled: boolean } | null;
  };
  error: null | { message: Text };
}

// The card's own place is 40 px from the window's right edge, 380 px wide. While a dialog is open (the
// settings or a widget's, its panel's right edge at `panelRight`) the card keeps to the band right of
// the panel, narrowed to fit, so neither covers the other's buttons; with no room there (a maximised
// widget, a small window) it goes under the dialog, whose own controls come first.
export const TOAST_WIDTH = 380;
export const TOAST_RIGHT = 40;
const TOAST_MIN_WIDTH = 240;
const TOAST_GAP = 16;
export type ToastPlacement = { underDialog: false; right: number; width: number } | { underDialog: true };

export function updateToastPlacement(windowWidth: number, panelRight: number | null): ToastPlacement {
  const own: ToastPlacement = { underDialog: false, right: TOAST_RIGHT, width: TOAST_WIDTH };
  if (panelRight === null) return own;
  const band = windowWidth - panelRight;
  if (band >= TOAST_RIGHT + TOAST_WIDTH + TOAST_GAP) return own;
  const width = Math.min(TOAST_WIDTH, Math.floor(band - 2 * TOAST_GAP));
  return width >= TOAST_MIN_WIDTH ? { underDialog: false, right: TOAST_GAP, width } : { underDialog: true };
}

export function updateToastModel(s: ToastState): ToastModel {
  const hasPackageOrForce = s.pendingUpdate !== null || s.forceUpdate;
  const showHot = !hasPackageOrForce && s.hotUpdate.available;
  const blocking = s.forceUpdate || (showHot && s.hotUpdate.force);
  const busy = s.installingUpdate || s.checkingUpdate;
  const error: ToastModel['error'] = s.updateError ? { message: { key: `updater.error.${s.updateError}` } } : null;
  if (!s.showUpdateToast || !(hasPackageOrForce || showHot)) return { card: null, error };

  const title: Text = s.pendingUpdate
    ? { key: 'updater.new.version', params: { version: s.pendingUpdate.version } }
    : showHot
      ? { key: 'updater.hot.title', params: { version: s.hotUpdate.version } }
      : { key: 'updater.required.title' };

  const policyMessage = s.updatePolicy?.message;
  const notes = (s.pendingUpdate?.body ?? '').trim();
  let body: Text | { lines: string[] };
  if (showHot) body = s.hotUpdate.message ? { text: s.hotUpdate.message } : { key: 'updater.hot.msg' };
  else if (notes) body = { lines: releaseNoteLines(notes) };
  else if (s.forceUpdate) {
    if (s.pendingUpdate) body = policyMessage ? { text: policyMessage } : { key: 'updater.force.msg' };
    else body = { key: 'updater.force.no_package' };
  } else body = policyMessage ? { text: policyMessage } : { key: 'updater.normal.msg' };

  let label: Text;
  let action: 'install' | 'hot' | 'check';
  if (s.pendingUpdate) {
    action = 'install';
    label = s.installingUpdate
      ? { key: 'updater.downloading', params: { progress: Math.round(s.downloadProgress) } }
      : { key: s.forceUpdate ? 'updater.force.btn' : 'updater.now.btn' };
  } else if (showHot) {
    action = 'hot';
    label = { key: s.hotUpdate.force ? 'updater.hot.force.btn' : 'updater.hot.btn' };
  } else {
    action = 'check';
    label = { key: s.checkingUpdate ? 'updater.checking' : 'updater.check.btn' };
  }
  return {
    card: { blocking, title, body, button: { label, action, disabled: busy }, later: blocking ? null : { disabled: busy } },
    error,
  };
}

// Where a hot update may lead: an absolute https address of an allowed origin.
export function checkHotUpdateUrl(url: string, allowedOrigins: readonly string[]): URL {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw new Error(`Hot update url is not absolute: ${url}`);
  }
  if (parsed.protocol !== 'https:') throw new Error(`Hot update url is not https: ${url}`);
  if (!allowedOrigins.includes(parsed.origin)) throw new Error(`Hot update origin is not allowed: ${parsed.origin}`);
  return parsed;
}

export interface HotUpdatePorts {
  fetch: (url: string, init: RequestInit) => Promise<{ status: number }>;
  navigate: (url: string) => void;
  reload: () => void;
}

// HEAD without the cache (GET when HEAD is answered 405); a 2xx answer leads there, anything else fails.
export async function applyHotUpdateUrl(rawUrl: string | null | undefined, allowedOrigins: readonly string[], ports: HotUpdatePorts): Promise<void> {
  const url = (rawUrl ?? '').trim();
  if (url === '') {
    ports.reload();
    return;
  }
  const target = checkHotUpdateUrl(url, allowedOrigins);
  let res = await ports.fetch(target.href, { method: 'HEAD', cache: 'no-store' });
  if (res.status === 405) res = await ports.fetch(target.href, { method: 'GET', cache: 'no-store' });
  if (res.status < 200 || res.status > 299) throw new Error(`Hot update returned HTTP ${res.status}`);
  ports.navigate(target.href);
}

// The allowed hot-update origins: the update server's origin.
export function defaultHotUpdateOrigins(updateBase: string): string[] {
  try {
    const origin = new URL(updateBase).origin;
    return origin.startsWith('https://') ? [origin] : [];
  } catch {
    return [];
  }
}

export function downloadPercent(counted: number, total: number): number {
  return total > 0 ? Math.min(100, (counted / total) * 100) : 0;
}

export type DownloadProgressEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

// The download's percentage event by event: counted against the length from "Started" (none: stays 0),
// 100 at "Finished"; undefined when the figure does not change.
export function createProgressCounter(): (e: DownloadProgressEvent) => number | undefined {
  let total = 0;
  let counted = 0;
  return (e) => {
    if (e.event === 'Started') {
      total = e.data.contentLength ?? 0;
      counted = 0;
      return undefined;
    }
    if (e.event === 'Progress') {
      if (total <= 0) return undefined;
      counted += e.data.chunkLength;
      return downloadPercent(counted, total);
    }
    return 100;
  };
}
