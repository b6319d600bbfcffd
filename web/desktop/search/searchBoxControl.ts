// The search box apart from React: the typed and the committed text (an input method's composition
// commits at its end), the dropdown's opening and its close shortly after a blur, the chosen row and
// the keys that move it, the full-screen view with its closing animation, the focus asked for by the
// hotkey or the floating ball, the context menu, and what opening a row or a menu entry does (a file
// that no longer exists keeps the search open, says so and leaves the rows). It acts through its ports
// and the clock; `view()` is what the box draws.
import type * as api from '../../api';
import { timerSet, type Clock } from '../../common/clock';
import type { SearchSuggestion, SearchTab } from './searchLogic';

export const BLUR_CLOSE_MS = 120;
export const FULLSCREEN_EXIT_MS = 350;
export const FOCUS_RETRY_MS = [50, 150] as const;
export const FULL_SELECT_MS = 80;
export const MENU_WIDTH = 184;
export const MENU_HEIGHT = 126;

export interface MenuState {
  row: SearchSuggestion;
  x: number;
  y: number;
}

export interface SearchBoxView {
  text: string;
  committed: string;
  open: boolean;
  tab: SearchTab;
  selected: string | null;
  // The choice came from the keys: its row is brought into view (a hovered row already is).
  keyed: boolean;
  fullscreen: boolean;
  // The full-screen view's closing animation runs.
  closingFullscreen: boolean;
  menu: MenuState | null;
  // Paths found gone when opened: their rows are not shown while they stay gone.
  gone: readonly string[];
  // The last open found its file gone (until the next query).
  goneNotice: boolean;
}

export type MenuAction = 'open' | 'reveal' | 'admin' | 'copy';

export type SearchBoxPorts = Pick<
  typeof api,
  'openOrFocusApp' | 'openUrl' | 'openAiChatWindow' | 'openPath' | 'revealPath' | 'runPathAsAdministrator' | 'copyPathToClipboard'
> & {
  // Focuses the box's field and selects its text.
  focusBox(): void;
  // The same for the full-screen view's field.
  selectFull(): void;
  // Runs `cb` on the next animation frame; answers its cancel.
  frame(cb: () => void): () => void;
  // Whether the path is still there (asked only after an open failed).
  exists(path: string): Promise<boolean>;
};

// The folder's text that a listing takes: "C:\\a\\b.txt" lies in "C:\\a", "C:\\b.txt" in "C:\\".
export function parentFolder(path: string): string | null {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  if (cut <= 0) return null;
  const parent = path.slice(0, cut);
  return /^[A-Za-z]:$/.test(parent) ? `${parent}\\` : parent;
}

const NOT_A_FOLDER = '目标路径不是文件夹';

// Whether the path is still in its folder's listing. A folder that is gone means the path is; a
// listing that fails otherwise tells nothing, so the path counts as there.
export async function stillListed(path: string, scan: (folder: string) => Promise<{ files: { path: string }[] }>): Promise<boolean> {
  const folder = parentFolder(path);
  if (!folder) return true;
  try {
    const key = path.toLowerCase();
    return (await scan(folder)).files.some((f) => f.path.toLowerCase() === key);
  } catch (error) {
    const text = typeof error === 'string' ? error : error instanceof Error ? error.message : String(error);
    return !text.includes(NOT_A_FOLDER);
  }
}

// No choice yet (a new query, rows still coming) means the first row.
export function currentKey(shown: readonly SearchSuggestion[], selected: string | null): string | null {
  return shown.some((r) => r.key === selected) ? selected : (shown[0]?.key ?? null);
}

// The arrows move round the shown rows from the current one.
export function nextKey(shown: readonly SearchSuggestion[], current: string | null, key: 'ArrowDown' | 'ArrowUp'): string {
  const at = Math.max(0, shown.findIndex((r) => r.key === current));
  const next = key === 'ArrowDown' ? (at + 1) % shown.length : at === 0 ? shown.length - 1 : at - 1;
  return shown[next].key;
}

// The menu opens at the pointer, kept 8 px inside the window at the box's scale.
export function menuPlace(x: number, y: number, viewport: { width: number; height: number }, scale: number): { x: number; y: number } {
  const factor = Math.max(scale, 0.2);
  return {
    x: Math.min(Math.max(8, x), viewport.width - MENU_WIDTH * factor - 8),
    y: Math.min(Math.max(8, y), viewport.height - MENU_HEIGHT * factor - 8),
  };
}

export function createSearchBox(ports: SearchBoxPorts, clock: Clock) {
  const timers = timerSet(clock);
  let view: SearchBoxView = {
    text: '',
    committed: '',
    open: false,
    tab: 'all',
    selected: null,
    keyed: false,
    fullscreen: false,
    closingFullscreen: false,
    menu: null,
    gone: [],
    goneNotice: false,
  };
  let composing = false;
  const checking = new Set<string>();
  let blurTimer: ReturnType<typeof timers.later> | null = null;
  const listeners = new Set<() => void>();

  const set = (change: Partial<SearchBoxView>) => {
    const next = { ...view, ...change };
    // A new query starts at its first row; a new query or tab closes the menu.
    if (next.committed !== view.committed) {
      next.selected = null;
      next.goneNotice = false;
    }
    if (next.committed !== view.committed || next.tab !== view.tab) next.menu = null;
    view = next;
    for (const l of listeners) l();
  };

  function closeFullscreen() {
    if (view.fullscreen) {
      set({ fullscreen: false, closingFullscreen: true });
      clock.later(FULLSCREEN_EXIT_MS, () => set({ closingFullscreen: false }));
    }
  }
  function openFullscreen() {
    set({ open: false, fullscreen: true });
  }
  function clear() {
    set({ text: '', committed: '', open: false, menu: null });
    closeFullscreen();
  }
  function input(value: string) {
    set({ text: value, open: true, menu: null, ...(composing ? {} : { committed: value }) });
  }

  // A path that failed to open and is no longer there stays in the search, said to be gone.
  async function foundGone(path: string | undefined): Promise<boolean> {
    if (!path) return false;
    const there = await ports.exists(path).catch(() => true);
    if (there) return false;
    set({ gone: view.gone.includes(path) ? view.gone : [...view.gone, path], goneNotice: true, menu: null });
    return true;
  }

  async function openRow(row: SearchSuggestion) {
    try {
      if (row.type === 'path' && row.path) await ports.openOrFocusApp(row.path, null);
      else if (row.type === 'url' && row.url) await ports.openUrl(row.url);
      else if (row.type === 'ai') await ports.openAiChatWindow(row.actionQuery ?? view.committed);
    } catch (error) {
      if (row.type === 'path' && (await foundGone(row.path))) return;
      console.error(error);
    }
    clear();
  }

  return {
    view: () => view,
    subscribe(listener: () => void) {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },
    input,
    compositionStart() {
      composing = true;
    },
    compositionEnd(value: string) {
      composing = false;
      set({ committed: value });
    },
    focused() {
      timers.clear(blurTimer);
      blurTimer = null;
      set({ open: true });
    },
    blurred() {
      blurTimer = timers.later(BLUR_CLOSE_MS, () => set({ open: false }));
    },
    // Answers whether the key was the box's; `blur` leaves the field it was pressed in.
    key(key: string, composingNow: boolean, shown: readonly SearchSuggestion[], blur: () => void): boolean {
      if (composing || composingNow || key === 'Process') return false;
      if (key === 'Escape') {
        if (view.fullscreen) closeFullscreen();
        else {
          set({ open: false });
          blur();
        }
        return true;
      }
      if (!shown.length) return false;
      const current = currentKey(shown, view.selected);
      if (key === 'ArrowDown' || key === 'ArrowUp') {
        set({ selected: nextKey(shown, current, key), keyed: true });
        return true;
      }
      if (key === 'Enter') {
        void openRow(shown.find((r) => r.key === current) ?? shown[0]);
        return true;
      }
      return false;
    },
    select: (key: string) => set({ selected: key, keyed: false }),
    setTab: (tab: SearchTab) => set({ tab }),
    openFullscreen,
    closeFullscreen,
    openRow,
    // `global-search-requested`.
    fullscreenRequested: openFullscreen,
    // The hotkey opens the dropdown and focuses the box on the next frame; the floating ball focuses
    // it at once and twice more, as the window it brings up may take the focus back. Answers the cancel.
    focusRequested(source: 'hotkey' | 'floating-ball'): () => void {
      if (source === 'hotkey') {
        closeFullscreen();
        set({ open: true });
        return ports.frame(ports.focusBox);
      }
      ports.focusBox();
      const retries = FOCUS_RETRY_MS.map((ms) => timers.later(ms, ports.focusBox));
      return () => retries.forEach((t) => timers.clear(t));
    },
    // The full-screen field, once drawn, takes the focus on the next frame and again shortly after.
    fullscreenDrawn(): () => void {
      if (!view.fullscreen) return () => {};
      const cancelFrame = ports.frame(ports.selectFull);
      const timer = timers.later(FULL_SELECT_MS, ports.selectFull);
      return () => {
        cancelFrame();
        timers.clear(timer);
      };
    },
    openMenu(row: SearchSuggestion, x: number, y: number, viewport: { width: number; height: number }, scale: number) {
      set({ menu: { row, ...menuPlace(x, y, viewport, scale) } });
    },
    closeMenu: () => set({ menu: null }),
    async runMenu(action: MenuAction) {
      const row = view.menu?.row;
      set({ menu: null });
      if (!row?.path) return;
      const run = { open: ports.openPath, reveal: ports.revealPath, admin: ports.runPathAsAdministrator, copy: ports.copyPathToClipboard }[action];
      if (action === 'open') {
        // As a click on the row: the search closes once the file opened, or stays to say it is gone.
        try {
          await run(row.path);
        } catch (error) {
          if (await foundGone(row.path)) return;
          console.error(error);
        }
        clear();
        return;
      }
      if (action !== 'copy') clear();
      try {
        await run(row.path);
      } catch (error) {
        console.error(error);
      }
    },
    // A recommended application of the empty full-screen view.
    // Rows of gone paths that a later answer holds again are looked for again; one that is back shows.
    async recheck(paths: readonly string[]) {
      for (const path of new Set(paths)) {
        if (!view.gone.includes(path) || checking.has(path)) continue;
        checking.add(path);
        const there = await ports.exists(path).catch(() => false);
        checking.delete(path);
        if (there) set({ gone: view.gone.filter((p) => p !== path) });
      }
    },
    openApp(path: string) {
      void ports.openPath(path).catch((error) => console.error(error));
      closeFullscreen();
    },
    dispose() {
      timers.clearAll();
      listeners.clear();
    },
  };
}

export type SearchBox = ReturnType<typeof createSearchBox>;
