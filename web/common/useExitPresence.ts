// Keeps a closing layer on screen for its exit tail, so it can animate out before it unmounts.
import { useEffect, useRef, useState } from 'react';

export const DEFAULT_EXIT_MS = 350;

export interface ExitPresence {
  shouldRender: boolean;
  isExiting: boolean;
}

export function useExitPresence(open: boolean, exitMs: number = DEFAULT_EXIT_MS): ExitPresence {
  const [rendered, setRendered] = useState(open);

  useEffect(() => {
    if (open) {
      // Reopening during the tail cancels it: the layer stays without the exiting state.
      setRendered(true);
      return undefined;
    }
    if (!rendered) return undefined;
    const timer = setTimeout(() => setRendered(false), exitMs);
    return () => clearTimeout(timer);
  }, [open, rendered, exitMs]);

  return { shouldRender: open || rendered, isExiting: !open && rendered };
}

export interface ExitPresenceValue<T> extends ExitPresence {
  renderedValue: T | null;
}

// Presence follows whether a value is set; during the tail the last value set is still drawn.
export function useExitPresenceValue<T>(value: T | null | undefined, exitMs: number = DEFAULT_EXIT_MS): ExitPresenceValue<T> {
  const present = value !== null && value !== undefined;
  const last = useRef<T | null>(present ? value : null);
  if (present) last.current = value;
  const presence = useExitPresence(present, exitMs);
  if (!presence.shouldRender) last.current = null;
  return { ...presence, renderedValue: present ? value : last.current };
}
