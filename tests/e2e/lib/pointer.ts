// Moves the session's cursor (physical pixels, through winsim's input control) together with
// Playwright's mouse over a window's page (CSS pixels), so a page that reads the cursor from the session
// and its DOM pointer events agree.
import type { Frame, Page } from 'playwright-core';
import type { WinsimRun } from './winsim';

export interface WindowOrigin {
  x: number;
  y: number;
  scale: number;
}

export async function movePointer(page: Page, session: WinsimRun, origin: WindowOrigin, x: number, y: number, steps = 1): Promise<void> {
  await session.control('mouse', String(Math.round(origin.x + x * origin.scale)), String(Math.round(origin.y + y * origin.scale)));
  await page.mouse.move(x, y, { steps });
}

// The centre of the first element matching `selector`, in CSS pixels of the page (for a frame's
// element: of the page holding the frame).
export async function centreOf(page: Page | Frame, selector: string): Promise<{ x: number; y: number }> {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) throw new Error(`no box for ${selector}`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}

// Magnified neighbours move the target, so the pointer follows its centre until it stands still.
// `within` is the page or frame holding the target; the pointer moves over `page`.
export async function pointAt(page: Page, within: Page | Frame, session: WinsimRun, origin: WindowOrigin, selector: string) {
  let last = { x: -1, y: -1 };
  for (let i = 0; i < 20; i++) {
    const c = await centreOf(within, selector);
    if (Math.abs(c.x - last.x) < 1 && Math.abs(c.y - last.y) < 1) return c;
    await movePointer(page, session, origin, c.x, c.y, 2);
    last = c;
    await new Promise((r) => setTimeout(r, 100));
  }
  return last;
}
