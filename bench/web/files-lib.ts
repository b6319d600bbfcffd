// Page-side probes for the launcher and file-browser benchmarks: when the largest bridge reply arrived,
// how many icon look-ups are in flight, frame intervals and long tasks.
import type { Page } from 'playwright-core';

export async function installProbes(page: Page, bigReplyBytes: number): Promise<void> {
  await page.addInitScript((big: number) => {
    const w = window as unknown as Record<string, unknown>;
    w.__bigReplyAt = 0;
    w.__iconInFlight = 0;
    w.__iconMaxInFlight = 0;
    const iconIds = new Set<number>();
    const Native = window.WebSocket;
    class Probe extends Native {
      constructor(url: string | URL, protocols?: string | string[]) {
        super(url, protocols);
        this.addEventListener('message', (m) => {
          if (typeof m.data !== 'string') return;
          if (m.data.length > big && !w.__bigReplyAt) w.__bigReplyAt = performance.now();
          if (m.data.includes('"reply"')) {
            const id = /"id":(\d+)/.exec(m.data)?.[1];
            if (id && iconIds.delete(Number(id))) w.__iconInFlight = (w.__iconInFlight as number) - 1;
          }
        });
      }
      send(data: string | ArrayBufferLike | Blob | ArrayBufferView): void {
        if (typeof data === 'string' && data.includes('"get_local_file_icon"')) {
          const id = /"id":(\d+)/.exec(data)?.[1];
          if (id) {
            iconIds.add(Number(id));
            w.__iconInFlight = (w.__iconInFlight as number) + 1;
            w.__iconMaxInFlight = Math.max(w.__iconMaxInFlight as number, w.__iconInFlight as number);
          }
        }
        super.send(data);
      }
    }
    window.WebSocket = Probe as typeof WebSocket;
  }, bigReplyBytes);
}

// Resolves with the time (page clock) of the first frame after `selector` matched.
export async function paintedAt(page: Page, selector: string): Promise<number> {
  await page.waitForSelector(selector, { timeout: 60_000 });
  return page.evaluate(
    (sel) =>
      new Promise<number>((resolve) => {
        const done = () => requestAnimationFrame(() => resolve(performance.now()));
        if (document.querySelector(sel)) return done();
        const mo = new MutationObserver(() => {
          if (!document.querySelector(sel)) return;
          mo.disconnect();
          done();
        });
        mo.observe(document.body, { childList: true, subtree: true });
      }),
    selector,
  );
}

// Time from a click to the frame after it, in the page.
export function clickToFrame(page: Page, selector: string): Promise<number> {
  return page.evaluate(
    (sel) =>
      new Promise<number>((resolve) => {
        const el = document.querySelector(sel) as HTMLElement;
        const t0 = performance.now();
        el.click();
        requestAnimationFrame(() => resolve(performance.now() - t0));
      }),
    selector,
  );
}
