// Modal dialogs keep the keyboard's focus: while one is open, Tab and Shift+Tab go round its own
// controls only (the innermost dialog when they are nested), and when it closes the focus goes back to
// where it was if that is still in the page.
import { useEffect, type RefObject } from 'react';

const FOCUSABLE = 'button, [href], input, select, textarea, summary, iframe, [tabindex]';

// The controls Tab stops at inside `root`, in document order.
export function tabStops(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !(el as HTMLButtonElement).disabled && !el.closest('[inert]') && el.getClientRects().length > 0,
  );
}

// Where Tab goes from `from` among `stops`: the next or previous one, round the ends; from outside,
// the first or the last.
export function nextStop(stops: readonly HTMLElement[], from: Element | null, back: boolean): HTMLElement | null {
  if (stops.length === 0) return null;
  const at = from ? stops.indexOf(from as HTMLElement) : -1;
  if (at < 0) return back ? stops[stops.length - 1] : stops[0];
  return stops[(at + (back ? stops.length - 1 : 1)) % stops.length];
}

const open: HTMLElement[] = [];

function onTab(event: KeyboardEvent) {
  if (event.key !== 'Tab' || event.ctrlKey || event.altKey || event.metaKey) return;
  const top = open[open.length - 1];
  if (!top) return;
  event.preventDefault();
  const target = nextStop(tabStops(top), document.activeElement, event.shiftKey);
  (target ?? top).focus();
}

// Keeps the focus in the element of `ref` while `active`; the element takes the focus itself (give it
// tabIndex -1) when none of its controls has it.
export function useFocusTrap(ref: RefObject<HTMLElement | null>, active = true): void {
  useEffect(() => {
    const root = ref.current;
    if (!active || !root) return undefined;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!root.contains(document.activeElement)) root.focus({ preventScroll: true });
    open.push(root);
    if (open.length === 1) window.addEventListener('keydown', onTab, true);
    return () => {
      open.splice(open.lastIndexOf(root), 1);
      if (open.length === 0) window.removeEventListener('keydown', onTab, true);
      const lost = !document.activeElement || document.activeElement === document.body || root.contains(document.activeElement);
      if (lost && before?.isConnected) before.focus({ preventScroll: true });
    };
  }, [ref, active]);
}
