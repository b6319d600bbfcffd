// The bar's timed marks apart from React: the live preview's show and hide delays, the badge attention
// mark and the click bounce.

export const PREVIEW_SHOW_MS = 160;
export const PREVIEW_HIDE_MS = 220;
export const ATTENTION_MS = 3400;
export const BOUNCE_MS = 3000;

type Timer = ReturnType<typeof setTimeout>;

export interface PreviewPorts<A> {
  // Resolves the anchor when the show is due; null when the item is gone.
  show(windowIds: string[], anchor: A): void;
  hide(immediate: boolean): void;
}

export function createPreviewTimers<A>(ports: PreviewPorts<A>) {
  let generation = 0;
  let showTimer: Timer | null = null;
  let hideTimer: Timer | null = null;
  const clearAll = () => {
    if (showTimer) clearTimeout(showTimer);
    if (hideTimer) clearTimeout(hideTimer);
    showTimer = hideTimer = null;
  };
  return {
    enter(windowIds: readonly string[], anchor: () => A | null) {
      const g = ++generation;
      clearAll();
      if (windowIds.length === 0) return;
      showTimer = setTimeout(() => {
        showTimer = null;
        if (g !== generation) return;
        const a = anchor();
        if (a !== null) ports.show([...windowIds], a);
      }, PREVIEW_SHOW_MS);
    },
    leave() {
      generation++;
      clearAll();
      hideTimer = setTimeout(() => {
        hideTimer = null;
        ports.hide(false);
      }, PREVIEW_HIDE_MS);
    },
    hideNow() {
      generation++;
      clearAll();
      ports.hide(true);
    },
    dispose() {
      generation++;
      clearAll();
    },
  };
}

// Marks items whose badge appeared or changed text; a running mark is not restarted, and a badge that
// goes away ends its mark at once.
export function createAttentionMarks(onChange: (animating: ReadonlySet<string>) => void) {
  const last = new Map<string, string | null>();
  const timers = new Map<string, Timer>();
  const emit = () => onChange(new Set(timers.keys()));
  return {
    update(badges: ReadonlyMap<string, string | null>) {
      let changed = false;
      for (const [key, badge] of badges) {
        const previous = last.has(key) ? last.get(key)! : null;
        last.set(key, badge);
        if (badge === null) {
          const t = timers.get(key);
          if (t) {
            clearTimeout(t);
            timers.delete(key);
            changed = true;
          }
        } else if (badge !== previous && !timers.has(key)) {
          timers.set(
            key,
            setTimeout(() => {
              timers.delete(key);
              emit();
            }, ATTENTION_MS),
          );
          changed = true;
        }
      }
      for (const key of [...last.keys()]) if (!badges.has(key)) last.delete(key);
      if (changed) emit();
    },
    dispose() {
      for (const t of timers.values()) clearTimeout(t);
      timers.clear();
    },
  };
}

// A mark per key that lasts BOUNCE_MS and restarts on every start.
export function createBounces(onChange: (bouncing: ReadonlyMap<string, number>) => void) {
  const timers = new Map<string, Timer>();
  const tokens = new Map<string, number>();
  let counter = 0;
  return {
    start(key: string) {
      const t = timers.get(key);
      if (t) clearTimeout(t);
      tokens.set(key, ++counter);
      timers.set(
        key,
        setTimeout(() => {
          timers.delete(key);
          tokens.delete(key);
          onChange(new Map(tokens));
        }, BOUNCE_MS),
      );
      onChange(new Map(tokens));
    },
    dispose() {
      for (const t of timers.values()) clearTimeout(t);
      timers.clear();
    },
  };
}
