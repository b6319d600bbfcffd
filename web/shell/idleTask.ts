// Runs a task after a delay in the page's next idle slot (waiting at most `idleTimeoutMs` for one), or
// in the timer itself when the page offers no idle callbacks. Returns the cancel function.
export function scheduleIdleTask(task: () => void, delayMs = 0, idleTimeoutMs = 1200): () => void {
  let idleHandle: number | undefined;
  const timer = setTimeout(() => {
    if (typeof window !== 'undefined' && typeof window.requestIdleCallback === 'function') {
      idleHandle = window.requestIdleCallback(() => task(), { timeout: idleTimeoutMs });
    } else {
      task();
    }
  }, delayMs);
  return () => {
    clearTimeout(timer);
    if (idleHandle !== undefined) window.cancelIdleCallback(idleHandle);
  };
}
