// Moves the session's cursor (physical pixels, through winsim's input control) together with
// Playwright's mouse over a window's page (CSS pixels), so a page that reads the cursor from the session
// and its DOM pointer events agree.
import type { Page } from 'playwright-core';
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

// The centre of the first element matching `selector`, in CSS pixels of the page.
export async function centreOf(page: Page, selector: string): Promise<{ x: number; y: number }> {
  const box = await page.locator(selector).first().boundingBox();
  if (!box) throw new Error(`no box for ${selector}`);
  return { x: box.x + box.width / 2, y: box.y + box.height / 2 };
}
