// Where the program's bars, their strips, the ball, the main window and an open popup stand on a
// simulated session seen through its desktop view, and whether that is where they belong on the layout
// of the moment; and whether a quit or a kill -9 gave the user's desktop back exactly.
import type { Page } from 'playwright-core';
import { look, type Look } from './desktop-look';
import { waitFor } from './shell';
import { isShown, viewFrame, type WindowRow, type WinsimRun } from './winsim';

export const HIDDEN_LOOK = 0x08080020; // WS_EX_NOACTIVATE | WS_EX_LAYERED | WS_EX_TRANSPARENT
export type Rect = [number, number, number, number];
export type Edge = 'bottom' | 'left' | 'right';
interface Monitor { id: number; rect: Rect; work: Rect; primary: boolean; scale: number }
export interface State { windows: WindowRow[]; monitors: Monitor[]; foreground: number; appbars: number }
export const POPUP = 'OrvelaneVolumePopup';

export const sessionState = async (session: WinsimRun) => JSON.parse(await session.control('state')) as State;
export const titled = (s: State, title: string) => s.windows.find((w) => w[2] === title);
export const classed = (s: State, cls: string) => s.windows.filter((w) => w[1] === cls);
export const inside = (r: Rect, m: Rect) => r[0] >= m[0] && r[1] >= m[1] && r[2] <= m[2] && r[3] <= m[3];
export const taskbarHidden = (s: State) => classed(s, 'Shell_TrayWnd').every((w) => (w[4] & HIDDEN_LOOK) === HIDDEN_LOOK);
export const primaryId = async (session: WinsimRun) => (await sessionState(session)).monitors.find((m) => m.primary)!.id;

export async function layout(session: WinsimRun, desktop: Page) {
  const s = await sessionState(session);
  const dockPage = desktop.isClosed() ? undefined : await viewFrame(desktop, 'dock-window');
  const panel =
    (await dockPage
      ?.evaluate(() => {
        const r = document.querySelector('.dock-panel')?.getBoundingClientRect();
        return r ? { width: r.width, height: r.height } : null;
      })
      .catch(() => null)) ?? null;
  const pick = (t: string) => { const r = titled(s, t); return r ? { rect: r[7], shown: isShown(r), ex: r[4].toString(16) } : undefined; };
  return {
    monitors: s.monitors.map((m) => ({ rect: m.rect, work: m.work, primary: m.primary, scale: m.scale })),
    topBar: pick('顶部栏'), ball: pick('悬浮球'), main: pick('桌面'),
    popup: classed(s, POPUP).filter(isShown).map((w) => w[7]),
    dock: s.windows.filter((w) => /dock/i.test(w[2])).map((w) => [w[1], w[2], w[7], isShown(w)] as [string, string, Rect, boolean]),
    taskbars: [...classed(s, 'Shell_TrayWnd'), ...classed(s, 'Shell_SecondaryTrayWnd')].map((w) => [w[1], w[7], (w[4] & HIDDEN_LOOK) === HIDDEN_LOOK]),
    appbars: s.appbars,
    dockPanel: panel,
  };
}
export type Layout = Awaited<ReturnType<typeof layout>>;
const monitorOf = (l: Layout, r: Rect) => l.monitors.find((m) => inside(r, m.rect));

// Where everything belongs on the layout of the moment, with the dock on `edge`; the first thing out
// of place, or null.
export function misplaced(l: Layout, edge: Edge = 'bottom', checkThickness = true): string | null {
  const p = l.monitors.find((m) => m.primary)!;
  const barHeight = Math.round(30 * p.scale);
  const top: Rect = [p.rect[0], p.rect[1], p.rect[2], p.rect[1] + barHeight];
  if (!l.topBar?.shown || JSON.stringify(l.topBar.rect) !== JSON.stringify(top)) return `top bar at ${JSON.stringify(l.topBar)}, not ${JSON.stringify(top)}`;
  if (p.work[1] !== top[3]) return `work area ${JSON.stringify(p.work)} does not start below the bar`;
  const dock = l.dock.find((d) => d[1] === 'Dock');
  const host = l.dock.find((d) => d[1] !== 'Dock');
  // The window is larger than the panel it shows (its room to magnify), so only its middle counts.
  const middle = dock && ([(dock[2][0] + dock[2][2]) >> 1, (dock[2][1] + dock[2][3]) >> 1, (dock[2][0] + dock[2][2]) >> 1, (dock[2][1] + dock[2][3]) >> 1] as Rect);
  if (!dock || !dock[3] || !inside(edge === 'bottom' ? dock[2] : middle!, p.rect)) return `dock at ${JSON.stringify(dock)} is not on the primary monitor`;
  const strip = host?.[2];
  const s = JSON.stringify(strip);
  if (!strip) return 'no dock strip';
  if (edge === 'bottom') {
    if (strip[3] !== p.rect[3] || strip[0] !== p.rect[0] || strip[2] !== p.rect[2]) return `dock strip ${s} is not at the primary monitor's bottom`;
    if (p.work[3] !== strip[1]) return `work area ${JSON.stringify(p.work)} does not end at the dock's strip`;
  } else {
    const side = edge === 'left' ? strip[0] === p.rect[0] : strip[2] === p.rect[2];
    if (!side || strip[1] !== top[3] || strip[3] !== p.rect[3]) return `dock strip ${s} does not stand below the top bar on the ${edge}`;
    if (edge === 'left' ? p.work[0] !== strip[2] : p.work[2] !== strip[0]) return `work area ${JSON.stringify(p.work)} does not begin beside the dock's strip`;
  }
  // As thick as the panel drawn at the monitor's scale (drawn smaller where the monitor is too narrow).
  const across = edge === 'bottom' ? l.dockPanel?.height : l.dockPanel?.width;
  const thickness = edge === 'bottom' ? strip[3] - strip[1] : strip[2] - strip[0];
  if (checkThickness && (!across || Math.abs(thickness - Math.ceil(across * p.scale)) > 1)) return `dock strip ${s} is not the panel's ${across} × ${p.scale} thick`;
  for (const m of l.monitors) if (!m.primary && JSON.stringify(m.work) !== JSON.stringify(m.rect)) return `a strip is left on ${JSON.stringify(m)}`;
  if (l.appbars !== 2) return `${l.appbars} AppBars`;
  if (!l.taskbars.every((t) => t[2])) return `a taskbar shows: ${JSON.stringify(l.taskbars)}`;
  const ball = l.ball?.rect as Rect | undefined;
  const ballMonitor = ball && monitorOf(l, ball);
  if (!l.ball?.shown || !ballMonitor) return `ball at ${JSON.stringify(l.ball)} is off-screen`;
  const ballSize = Math.round(64 * ballMonitor.scale);
  if (ball[2] - ball[0] !== ballSize || ball[3] - ball[1] !== ballSize) return `ball ${JSON.stringify(ball)} is not sized for scale ${ballMonitor.scale}`;
  const main = l.main?.rect as Rect | undefined;
  if (main && main[0] > -32000 && !monitorOf(l, main)) return `main at ${JSON.stringify(main)} is off-screen`;
  for (const r of l.popup) if (!inside(r, p.work)) return `a popup at ${JSON.stringify(r)} is outside the work area ${JSON.stringify(p.work)}`;
  return null;
}

// Waits until `check` finds no difference; throws with the last one it found.
export async function until(what: string, check: () => Promise<string | null>, timeout: number): Promise<void> {
  let last: string | null = 'not looked';
  try {
    await waitFor(what, async () => (last = await check()) === null, timeout);
  } catch {
    throw new Error(`${what}: ${last}`);
  }
}

// What the program changed is given back exactly: the user's taskbar look and auto-hide state, the
// desktop icons, no strip left, and on every monitor of the new layout the work area Explorer's own
// taskbar leaves (none where it auto-hides). The first difference, or null.
export async function givenBack(session: WinsimRun, user: Look): Promise<string | null> {
  const s = await sessionState(session);
  const now = await look(session);
  if (now.appBars !== 0) return `${now.appBars} AppBars left`;
  if (now.appbarState !== user.appbarState) return `auto-hide state ${now.appbarState}, was ${user.appbarState}`;
  if (now.iconsVisible !== user.iconsVisible) return `desktop icons ${now.iconsVisible ? 'shown' : 'hidden'}`;
  const taskbars = [...classed(s, 'Shell_TrayWnd'), ...classed(s, 'Shell_SecondaryTrayWnd')];
  for (const t of taskbars) if (t[4] !== user.taskbarEx) return `${t[1]} styled ${t[4].toString(16)}, was ${user.taskbarEx?.toString(16)}`;
  const autoHides = (user.appbarState & 1) !== 0;
  for (const m of s.monitors) {
    const t = taskbars.find((w) => inside(w[7], m.rect));
    if (!t || t[7][3] - t[7][1] !== Math.round(48 * m.scale)) return `taskbar ${JSON.stringify(t?.[7])} on ${JSON.stringify(m)}`;
    const own: Rect = autoHides ? m.rect : [m.rect[0], m.rect[1], m.rect[2], t[7][1]];
    if (JSON.stringify(m.work) !== JSON.stringify(own)) return `work area ${JSON.stringify(m.work)}, Explorer's own ${JSON.stringify(own)}`;
  }
  return null;
}
