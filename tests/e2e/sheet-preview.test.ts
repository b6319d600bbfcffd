// The sheet preview against the office suite's own view of the same workbooks: the fixtures under
// fixtures/office/sheets were written by the suite, beside its export of each sheet's cells as it
// shows them (run fixtures/office/sheets/make to write them again). The preview's cells must read
// the same, placed and sized as the file says, with a cut text still readable.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { copyFileSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Frame, Page } from 'playwright-core';
import type { DesktopEntry } from '../../web/api/types';
import { startPreviewPage, type PreviewPage } from './lib/file-preview';
import { xlsx, zip } from './lib/office-fixtures';

const FIXTURES = fileURLToPath(new URL('./fixtures/office/sheets/', import.meta.url));
const DATA = 'C:\\Data';

let root: string;
let preview: PreviewPage;
let page: Page;
let listing: Record<string, DesktopEntry> = {};
const host = (name: string) => join(root, 'C', 'Data', name);

// Comma-separated rows, fields in double quotes where they hold commas, quotes or line breaks.
function parseCsv(text: string): string[][] {
  const rows: string[][] = [];
  let row: string[] = [];
  let field = '';
  let quoted = false;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (quoted) {
      if (c === '"' && text[i + 1] === '"') field += text[i++];
      else if (c === '"') quoted = false;
      else field += c;
    } else if (c === '"') quoted = true;
    else if (c === ',') {
      row.push(field);
      field = '';
    } else if (c === '\n') {
      rows.push([...row, field]);
      row = [];
      field = '';
    } else if (c !== '\r') field += c;
  }
  if (field || row.length) rows.push([...row, field]);
  return rows;
}

// Rows without their empty cells at the end, and without empty rows at the end.
function trimmed(rows: string[][]): string[][] {
  const out = rows.map((r) => {
    const row = [...r];
    while (row.length && row[row.length - 1] === '') row.pop();
    return row;
  });
  while (out.length && out[out.length - 1].length === 0) out.pop();
  return out;
}

const frame = (): Frame => page.frames().find((f) => f.url().endsWith('/preview-frame.html'))!;

async function openSheet(name: string): Promise<Frame> {
  await preview.open([listing[name]]);
  await page.waitForSelector('.file-preview-stage[data-status="ready"]', { timeout: 30_000 });
  await frame().waitForSelector('.sheet-view[data-read="done"]');
  return frame();
}

// Every drawn row's cells: text, alignment, whether the text is cut, and the widths of the cell and
// of the box its text runs in.
interface DrawnCell {
  text: string;
  align: string;
  cut: boolean;
  width: number;
  box: number;
}
const drawnCells = (f: Frame) =>
  f.evaluate(() => {
    const rows: DrawnCell[][] = [];
    for (const row of Array.from(document.querySelectorAll<HTMLElement>('.sheet-row:not([hidden])'))) {
      rows[Number(row.dataset.row)] = Array.from(row.children as HTMLCollectionOf<HTMLElement>).map((cell) => {
        const box = (cell.querySelector('.sheet-box') as HTMLElement | null) ?? cell;
        return {
          text: cell.textContent ?? '',
          align: getComputedStyle(box.firstElementChild instanceof HTMLElement && box !== cell ? box.firstElementChild : cell).textAlign,
          cut: box.scrollWidth > box.clientWidth,
          width: cell.getBoundingClientRect().width,
          box: box.getBoundingClientRect().width,
        };
      });
    }
    return Array.from(rows, (r) => r ?? []);
  });

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'orvelane-sheet-preview-'));
  mkdirSync(join(root, 'C', 'Data'), { recursive: true });
  copyFileSync(join(FIXTURES, 'formats.xlsx'), host('formats.xlsx'));
  // Ids far past the first block's, in a sheet without widths of its own.
  writeFileSync(host('ids.xlsx'), xlsx({ Ids: [['Id', 'Name'], ...Array.from({ length: 3_000 }, (_, i) => [i + 1, `Name ${i + 1}`])] }));
  // The suite's workbook again, its directory rewritten in ZIP64 records.
  const unpacked: Record<string, Buffer> = {};
  const { readPartTable, partText } = await import('../../web/files/frame/zipParts');
  const bytes = new Uint8Array(readFileSync(host('formats.xlsx')));
  const parts = readPartTable(bytes);
  if ('error' in parts) throw new Error(parts.error);
  for (const [name, part] of parts) {
    const text = partText(bytes, part);
    if ('error' in text) throw new Error(text.error);
    let whole = '';
    for (let piece = await text.next(); typeof piece === 'string'; piece = await text.next()) whole += piece;
    unpacked[name] = Buffer.from(whole, 'utf8');
  }
  writeFileSync(host('formats-zip64.xlsx'), zip(unpacked, { zip64: true }));
  preview = await startPreviewPage(root);
  page = preview.page;
  listing = await preview.scan(DATA);
}, 180_000);

afterAll(async () => {
  await preview?.stop();
  if (root) rmSync(root, { recursive: true, force: true });
});

describe('the sheet preview', () => {
  test('shows what the suite shows: formatted numbers, dates, times and merged areas; no hidden sheet', async () => {
    for (const name of ['formats.xlsx', 'formats-zip64.xlsx']) {
      const f = await openSheet(name);
      // The hidden sheet is neither a tab nor drawn.
      expect(await page.locator('.file-preview-sheet-tabs [role="tab"]').allTextContents(), name).toEqual(['预算', 'Notes']);
      for (const sheet of ['预算', 'Notes']) {
        if (sheet !== '预算') {
          await page.click(`.file-preview-sheet-tabs [role="tab"]:has-text("${sheet}")`);
          await expect.poll(() => f.locator('.sheet-row[data-row="0"] .sheet-cell').first().textContent()).not.toBe('2023 年第一季度预算汇总（单位：元，含税，按部门与项目分列）');
          await f.waitForSelector('.sheet-view[data-read="done"]');
        }
        const oracle = trimmed(parseCsv(readFileSync(join(FIXTURES, `formats.${sheet}.csv`), 'utf8')));
        await expect.poll(async () => trimmed((await drawnCells(f)).map((r) => r.map((c) => c.text))), { message: `${name} ${sheet}` }).toEqual(oracle);
      }
      expect(await f.locator('body').textContent(), name).not.toContain('hidden sheet data');
    }
  });

  test('numbers sit to the right, columns have the sheet\'s widths, text runs into empty cells, merged areas span', async () => {
    const f = await openSheet('formats.xlsx');
    const rows = await drawnCells(f);
    const widths = rows[1].map((c) => c.width);
    // The file's widths (columns C to G share one), not one width for all.
    expect(new Set(widths.slice(2, 7)).size).toBe(1);
    expect(new Set(widths).size).toBeGreaterThan(2);
    expect(rows[2].map((c) => c.align)).toEqual(['right', 'start', 'right', 'right', 'right', 'right', 'right', 'right', 'right']);
    expect(rows[5][0].align).toBe('center');
    // The title spans A1:I1 and reads whole; the total's label spans A6:B7.
    const all = widths.reduce((s, w) => s + w, 0);
    expect(Math.abs(rows[0][0].box - all)).toBeLessThan(1.5);
    expect(rows[0][0].cut).toBe(false);
    expect(Math.abs(rows[5][0].box - widths[0] - widths[1])).toBeLessThan(1.5);
    expect(await f.locator('.sheet-row[data-row="5"] .sheet-box.is-merged').evaluate((b) => b.getBoundingClientRect().height)).toBe(50);
    // No value is cut but a name as long as the suite cuts it, and the note, which runs over the empty I6
    // to the sheet's edge.
    const cut = rows.flatMap((r, y) => r.map((c, x) => (c.cut ? `${String.fromCharCode(65 + x)}${y + 1}` : ''))).filter(Boolean);
    expect(cut).toEqual(['B5', 'H6']);
    expect(Math.abs(rows[5][7].box - widths[7] - widths[8])).toBeLessThan(1.5);
  });

  test('a cut text reads whole in the selected cell\'s line and as its tooltip', async () => {
    const f = await openSheet('formats.xlsx');
    const note = 'A note that runs on past its own column into the empty cells beside it';
    expect(await f.locator('.sheet-cell-ref').textContent()).toBe('A1');
    const cell = f.locator('.sheet-row[data-row="5"] .sheet-cell').nth(7);
    await cell.hover();
    expect(await cell.getAttribute('title')).toBe(note);
    await cell.click();
    expect([await f.locator('.sheet-cell-ref').textContent(), await f.locator('.sheet-cell-text').textContent()]).toEqual(['H6', note]);
    // A cell inside a merged area selects the area.
    await f.locator('.sheet-row[data-row="6"] .sheet-cell').nth(1).click({ force: true });
    expect([await f.locator('.sheet-cell-ref').textContent(), await f.locator('.sheet-cell-text').textContent()]).toEqual(['A6', '合计']);
    // A text that fits has no tooltip.
    const fits = f.locator('.sheet-row[data-row="2"] .sheet-cell').nth(2);
    await fits.hover();
    expect(await fits.getAttribute('title')).toBeNull();
  });

  test('ids past the first rows read whole in a sheet of default widths', async () => {
    const f = await openSheet('ids.xlsx');
    await f.evaluate(() => window.scrollTo(0, document.scrollingElement!.scrollHeight));
    const last = f.locator('.sheet-row[data-row="3000"] .sheet-cell').first();
    await expect.poll(() => last.textContent()).toBe('3000');
    expect(await last.evaluate((c) => [c.scrollWidth <= c.clientWidth, c.getBoundingClientRect().width])).toEqual([true, 64]);
  });
});
