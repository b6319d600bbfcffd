// The sheet preview against the office suite's own view of the same workbooks: the fixtures under
// fixtures/office/sheets were written by the suite, beside its export of each sheet's cells as it
// shows them and the text of its print (run fixtures/office/sheets/make to write them again). The
// preview's cells must read the same, placed, sized and coloured as the file says, with a cut text
// still readable, hidden rows left out, frozen rows and columns kept in view and charts drawn.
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
  copyFileSync(join(FIXTURES, 'finance.xlsx'), host('finance.xlsx'));
  copyFileSync(join(FIXTURES, 'views.xlsx'), host('views.xlsx'));
  for (const name of ['ledger.xlsx', 'ledger.xls']) copyFileSync(join(FIXTURES, name), host(name));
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

// Every row the sheet draws as the frame scrolls from top to bottom, by row: each cell's text, colour,
// weight, style and decoration, and the row's height.
interface LookedCell {
  text: string;
  color: string;
  weight: string;
  style: string;
  line: string;
}
async function scrolledRows(f: Frame): Promise<{ cells: LookedCell[]; height: number }[]> {
  const rows: { cells: LookedCell[]; height: number }[] = [];
  await f.evaluate(() => window.scrollTo(0, 0));
  for (;;) {
    const seen = await f.evaluate(() =>
      Array.from(document.querySelectorAll<HTMLElement>('.sheet-row:not([hidden])')).map((row) => ({
        row: Number(row.dataset.row),
        height: row.getBoundingClientRect().height,
        cells: Array.from(row.children as HTMLCollectionOf<HTMLElement>).map((cell) => {
          const look = getComputedStyle(cell);
          return { text: cell.textContent ?? '', color: look.color, weight: look.fontWeight, style: look.fontStyle, line: look.textDecorationLine };
        }),
      })),
    );
    for (const r of seen) if (r.cells.some((c) => c.text) || !rows[r.row]) rows[r.row] = { cells: r.cells, height: r.height };
    const end = await f.evaluate(() => {
      const el = document.scrollingElement!;
      const at = el.scrollTop;
      el.scrollTop += innerHeight / 2;
      return el.scrollTop === at;
    });
    if (end) break;
    // The rows scrolled into view are drawn in the next frame.
    await f.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
  return rows;
}

const suitePrint = () => readFileSync(join(FIXTURES, 'finance.txt'), 'utf8');
const csv = (sheet: string) => trimmed(parseCsv(readFileSync(join(FIXTURES, `finance.${sheet}.csv`), 'utf8')));
const RED = 'rgb(255, 0, 0)';

describe('a finance workbook', () => {
  async function openFinance(sheet?: string): Promise<Frame> {
    const f = await openSheet('finance.xlsx');
    if (sheet) {
      await page.click(`.file-preview-sheet-tabs [role="tab"]:has-text("${sheet}")`);
      // The sheet's rows come a block at a time after its reading is done: the first cell's text in
      // the cell line shows the first block drawn.
      await f.waitForSelector('.sheet-view[data-read="done"]');
      await expect.poll(() => f.locator('.sheet-cell-text').textContent()).toBe(csv(sheet)[0]?.[0] ?? '');
    }
    return f;
  }

  test('rows read as the suite shows them, but the hidden ones, which it does not print; negatives and colour sections in their colours', async () => {
    const f = await openFinance();
    const shown = csv('利润表');
    const drawn = await scrolledRows(f);
    const printed = suitePrint();
    // A label the suite does not print belongs to a hidden row.
    const hidden = shown.filter((r) => !printed.includes(r[0])).map((r) => r[0]);
    expect(hidden).toEqual(['研发费用 1', '财务费用 1']);
    const texts = drawn.filter(Boolean).map((r) => {
      const row = r.cells.map((c) => c.text);
      while (row.length && row[row.length - 1] === '') row.pop();
      return row;
    });
    expect(texts).toEqual(shown.filter((r) => !hidden.includes(r[0])));
    expect(texts.flat()).toContain('0.0E+0');
    // Red where a section of the format says so: every negative amount and share, and nothing else.
    const text = (await f.evaluate(() => getComputedStyle(document.querySelector('.sheet-view')!).color));
    for (const row of drawn.filter(Boolean).slice(2)) {
      if (row.cells[0].text === '颜色') continue;
      for (const cell of row.cells.slice(1, 6)) expect(cell.color, cell.text).toBe(cell.text.startsWith('-') ? RED : text);
    }
    const colours = drawn.find((r) => r?.cells[0].text === '颜色')!.cells.slice(1, 4).map((c) => [c.text, c.color]);
    expect(colours).toEqual([['(42)', 'rgb(255, 0, 255)'], ['+42', 'rgb(0, 0, 255)'], ['0', 'rgb(0, 255, 0)']]);
    // The headings in their bold.
    expect(drawn[1].cells.map((c) => c.weight)).toEqual(Array(7).fill('700'));
  });

  test('the frozen heading rows and first column stay in view as the sheet scrolls', async () => {
    const size = page.viewportSize()!;
    await page.setViewportSize({ width: 640, height: 700 });
    try {
      const f = await openFinance();
      const place = () =>
        f.evaluate(() => {
          const cell = (row: number, column: number) => document.querySelector(`.sheet-row[data-row="${row}"]`)?.children[column]?.getBoundingClientRect();
          const body = Array.from(document.querySelectorAll<HTMLElement>('.sheet-row:not([hidden])'))
            .map((r) => Number(r.dataset.row))
            .filter((r) => cell(r, 0)!.top > document.querySelector('.sheet-head')!.getBoundingClientRect().bottom)
            .sort((a, b) => a - b)[0];
          return {
            line: document.querySelector('.sheet-cell-line')!.getBoundingClientRect().bottom,
            heading: cell(1, 2)!,
            label: cell(body, 0)!.left,
            value: cell(body, 3)!.left,
            body,
            x: scrollX,
          };
        });
      const before = await place();
      await f.evaluate(() => window.scrollTo(200, 700));
      await expect.poll(async () => (await place()).body).toBeGreaterThan(25);
      const after = await place();
      expect(after.x).toBeGreaterThan(50);
      // The heading rows and the labels where they were drawn first, under the cell line; the figures scrolled.
      expect(after.heading.top).toBeGreaterThanOrEqual(after.line);
      expect(after.heading.top).toBe(before.heading.top);
      expect(after.label).toBe(before.label);
      expect(after.value).toBe(before.value - after.x);
    } finally {
      await page.setViewportSize(size);
    }
  });

  test('wrapped cells wrap with their line breaks, in rows of their height; rich text keeps its runs', async () => {
    const f = await openFinance('说明');
    const shown = csv('说明');
    const cells = await f.evaluate(() =>
      Array.from(document.querySelectorAll<HTMLElement>('.sheet-row:not([hidden])')).map((row) => {
        const cell = row.children[1] as HTMLElement;
        const range = document.createRange();
        range.selectNodeContents(cell);
        const lines = new Set(Array.from(range.getClientRects()).filter((r) => r.width > 0).map((r) => Math.round(r.top)));
        return { text: cell.innerText, lines: lines.size, cut: cell.scrollHeight > cell.clientHeight + 1 || cell.scrollWidth > cell.clientWidth + 1, height: row.getBoundingClientRect().height };
      }),
    );
    expect(cells.map((c) => c.text.replace(/\n$/, ''))).toEqual(shown.map((r) => r[1]));
    // The measure of the file: 44 points; the text in three lines and more, none of it cut.
    for (const wrapped of [cells[1], cells[2]]) {
      expect(wrapped.lines).toBeGreaterThanOrEqual(3);
      expect(wrapped.cut).toBe(false);
      expect(wrapped.height).toBe(Math.round((44 * 96) / 72));
    }
    expect(cells[4]).toMatchObject({ lines: 1, cut: true, height: 25 });
    // The selected cell's line keeps the breaks.
    await f.locator('.sheet-row[data-row="2"] .sheet-cell').nth(1).click();
    expect(await f.locator('.sheet-cell-text').textContent()).toBe(shown[2][1]);
    const runs = await f.evaluate(() =>
      Array.from(document.querySelectorAll('.sheet-row[data-row="3"] .sheet-cell:nth-child(2) span')).map((s) => {
        const look = getComputedStyle(s);
        return [s.textContent, look.fontWeight, look.fontStyle, look.color, look.textDecorationLine].join(' ');
      }),
    );
    const plain = (t: string) => `${t} 400 normal rgb(31, 35, 41) none`;
    expect(runs).toEqual([plain('注意：'), '加粗 700 normal rgb(31, 35, 41) none', plain('、'), '斜体 400 italic rgb(31, 35, 41) none', plain('、'), '红色 400 normal rgb(192, 0, 0) none', plain('与'), '下划线 400 normal rgb(31, 35, 41) underline', plain('。')]);
  });

  test('a sheet that holds only a chart draws it, with the words the suite prints of it', async () => {
    const f = await openFinance('图表');
    await f.waitForSelector('svg.sheet-chart .sheet-chart-mark');
    const printed = suitePrint().split('\n').map((l) => l.trim());
    const title = printed.indexOf('前三项季度对比');
    expect(title).toBeGreaterThan(0);
    const legend = printed.slice(title + 1).filter(Boolean).slice(0, 3);
    const chart = await f.evaluate(() => {
      const svg = document.querySelector('svg.sheet-chart')!;
      const bars = Array.from(svg.querySelectorAll('.sheet-chart-mark')).map((b) => b.getBoundingClientRect());
      return {
        title: svg.querySelector('.sheet-chart-title')?.textContent,
        legend: Array.from(svg.querySelectorAll('.sheet-chart-legend text'), (t) => t.textContent),
        bars: bars.map((b) => Math.round(b.height)),
        size: [svg.getBoundingClientRect().width, svg.getBoundingClientRect().height],
      };
    });
    expect(chart.title).toBe('前三项季度对比');
    expect(chart.legend).toEqual(legend);
    // Three series of four quarters; the first series grows quarter by quarter, as its figures do.
    expect(chart.bars).toHaveLength(12);
    const first = chart.bars.slice(0, 4);
    expect([...first].sort((a, b) => a - b)).toEqual(first);
    expect(chart.size[0]).toBeGreaterThan(400);
  });

  test('a long row of tabs keeps every name on one line and scrolls', async () => {
    await openFinance();
    const tabs = await page.locator('.file-preview-sheet-tabs').evaluate((strip) => ({
      heights: Array.from(strip.children, (t) => Math.round(t.getBoundingClientRect().height)),
      lines: Array.from(strip.children, (t) => {
        const range = document.createRange();
        range.selectNodeContents(t);
        return new Set(Array.from(range.getClientRects()).map((r) => Math.round(r.top))).size;
      }),
      scrolls: strip.scrollWidth > strip.clientWidth,
    }));
    expect(tabs.heights).toHaveLength(18);
    expect(new Set(tabs.heights).size).toBe(1);
    expect(tabs.lines).toEqual(Array(18).fill(1));
    expect(tabs.scrolls).toBe(true);
    await page.click('.file-preview-sheet-tabs [role="tab"]:has-text("附表3")');
    expect(await page.locator('.file-preview-sheet-tabs [aria-selected="true"]').textContent()).toBe('附表3');
  });
});

// Cells as drawn, each row without its empty cells at the end.
const drawnTexts = async (f: Frame) => trimmed((await drawnCells(f)).map((r) => r.map((c) => c.text)));

describe('a workbook of General figures and a frozen pane', () => {
  test('figures in General show as many digits as their columns have room for, as the suite prints them', async () => {
    const f = await openSheet('views.xlsx');
    // The suite's print of the figures, a line a row, a text a column.
    const printed = readFileSync(join(FIXTURES, 'views.txt'), 'utf8').split('\n').map((l) => l.trim().split(/\s+/)).filter((l) => l.length === 7);
    expect(printed[0]).toEqual(['###', '43983', '43982.6', '43982.573', '43982.5733', '43982.573264', '43982.5732638889']);
    const drawn = (await drawnCells(f)).map((r) => r.map((c) => ({ text: c.text, cut: c.cut })));
    expect(drawn).toHaveLength(printed.length);
    drawn.forEach((row, r) =>
      row.forEach((cell, c) => {
        expect(cell.cut, cell.text).toBe(false);
        const suite = printed[r][c];
        const where = `row ${r + 1}, column ${c + 1}: ${cell.text} for ${suite}`;
        // The suite lets a small figure in scientific form run past a cell too narrow for it.
        if (cell.text === '###' && suite !== '###') expect(suite, where).toMatch(/^-?\dE-\d\d$/);
        // It counts a little less of a cell for padding than the file does, and a plus as wide as a
        // digit: a text at the edge of its cell may keep one digit more there.
        else if (cell.text !== suite) {
          const digits = (t: string) => t.replace(/E.*/, '').replace(/\D/g, '').replace(/^0+/, '').length;
          const kept = digits(cell.text);
          expect(kept, where).toBe(digits(suite) - 1);
          // The figure rounded, as the widest column shows it whole; or rounded to nothing.
          if (kept) expect(Number(cell.text).toPrecision(kept), where).toBe(Number(printed[r].at(-1)).toPrecision(kept));
          else expect([cell.text, Math.abs(Number(printed[r].at(-1))) < 0.5], where).toEqual(['0', true]);
        }
      }),
    );
    // The line above the sheet shows a cut figure whole, as the suite's does.
    await f.click('.sheet-row[data-row="0"] > .sheet-cell:nth-child(1)');
    await expect.poll(() => f.locator('.sheet-cell-text').textContent()).toBe('43982.5732638889');
    expect(await f.locator('.sheet-row[data-row="0"] > .sheet-cell:nth-child(1)').textContent()).toBe('###');
  });

  test('scrolled both ways, the frozen row and column stay where they are drawn first, nothing scrolled shows past them, and the cell line stays', async () => {
    const size = page.viewportSize()!;
    await page.setViewportSize({ width: 900, height: 700 });
    try {
      const f = await openSheet('views.xlsx');
      await page.click('.file-preview-sheet-tabs [role="tab"]:has-text("冻结")');
      await f.waitForSelector('.sheet-view[data-read="done"]');
      await expect.poll(() => f.locator('.sheet-cell-text').textContent()).toBe('行 Row');
      const place = () =>
        f.evaluate(() => {
          const box = (e: Element | null | undefined) => {
            const r = e!.getBoundingClientRect();
            return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
          };
          const cell = (row: number, column: number) => document.querySelector(`.sheet-row[data-row="${row}"]`)?.children[column];
          const rows = Array.from(document.querySelectorAll<HTMLElement>('.sheet-row:not([hidden])')).map((r) => Number(r.dataset.row));
          // The first body row below the frozen one, and where it is.
          const body = rows.filter((r) => r > 0 && box(cell(r, 0)).top >= box(cell(0, 0)).bottom - 1).sort((a, b) => a - b)[0];
          return {
            x: scrollX,
            y: scrollY,
            line: box(document.querySelector('.sheet-cell-line')),
            ref: box(document.querySelector('.sheet-cell-ref')),
            corner: box(cell(0, 0)),
            heading: box(cell(0, 8)),
            label: box(cell(body, 0)),
            body,
            headingText: cell(0, 8)!.textContent,
          };
        });
      const before = await place();
      await f.evaluate(() => window.scrollTo(600, 1500));
      await expect.poll(async () => (await place()).body).toBeGreaterThan(50);
      const after = await place();
      expect([after.x, after.y]).toEqual([600, 1500]);
      // The frozen cells, the cell line and its address exactly where they were.
      expect(after.corner).toEqual(before.corner);
      expect(after.heading.top).toBe(before.heading.top);
      expect(after.heading.left).toBe(before.heading.left - 600);
      expect(after.label.left).toBe(before.label.left);
      expect(after.line).toEqual(before.line);
      expect(after.ref).toEqual(before.ref);
      // Between the cell line and the frozen row, and left of the frozen column, no scrolled cell: what
      // is there is the line, the frozen cells, or nothing of the sheet's.
      const bands = await f.evaluate(({ corner, line }) => {
        const points: [number, number][] = [];
        for (let x = 2; x < innerWidth - 20; x += 37) for (let y = line.bottom + 1; y < corner.top; y += 3) points.push([x, y]);
        for (let y = corner.top; y < innerHeight - 20; y += 29) for (let x = 1; x < corner.left; x += 4) points.push([x, y]);
        return points.flatMap(([x, y]) => {
          const at = document.elementFromPoint(x, y)?.closest('.sheet-cell');
          const row = Number((at?.parentElement as HTMLElement | null)?.dataset.row);
          const column = at ? Array.prototype.indexOf.call(at.parentElement!.children, at) : -1;
          return at && row > 0 && column > 0 ? [`${x},${y}: ${at.textContent} (row ${row + 1})`] : [];
        });
      }, before);
      expect(bands).toEqual([]);
      // Over the frozen cells and the cell line, nothing scrolled either.
      const over = await f.evaluate(({ corner, heading, label }) => {
        const at = (x: number, y: number) => document.elementFromPoint(x, y)?.closest('.sheet-cell, .sheet-cell-line');
        const row = (e: Element | null | undefined) => Number((e?.parentElement as HTMLElement | null)?.dataset.row);
        return {
          heading: row(at(heading.left + 20, heading.top + 5)),
          label: at(label.left + 5, label.bottom - 5)?.textContent,
          corner: at(corner.left + 5, corner.top + 5)?.textContent,
          line: at(5, 5)?.className,
        };
      }, after);
      expect(over).toEqual({ heading: 0, label: `行 ${after.body + 1}`, corner: '行 Row', line: 'sheet-cell-line' });
    } finally {
      await page.setViewportSize(size);
    }
  });
});

describe('a ledger of other locales and Chinese numerals', () => {
  const ledger = (sheet: string, book = 'ledger') => trimmed(parseCsv(readFileSync(join(FIXTURES, `${book}.${sheet}.csv`), 'utf8')));
  async function openLedger(sheet: string, name = 'ledger.xlsx'): Promise<Frame> {
    const f = await openSheet(name);
    if (sheet !== '金额') {
      await page.click(`.file-preview-sheet-tabs [role="tab"]:has-text("${sheet}")`);
      await f.waitForSelector('.sheet-view[data-read="done"]');
      await expect.poll(() => f.locator('.sheet-cell-text').textContent()).toBe(ledger(sheet)[0]?.[0] ?? '');
    }
    return f;
  }

  test('amounts tagged with another locale keep the reader\'s separators; dates take the tag\'s names', async () => {
    const f = await openLedger('金额');
    const oracle = ledger('金额');
    // The suite's own: a euro amount of a German tag still reads 1,234.50.
    expect(oracle[0][1]).toBe('1,234.50 €');
    await expect.poll(() => drawnTexts(f)).toEqual(oracle);
  });

  test('Chinese numerals: [DBNum1] dates and counts, [DBNum2] capital amounts, [DBNum3] full-width digits', async () => {
    const f = await openLedger('大写');
    const oracle = ledger('大写');
    expect(oracle.map((r) => r[1])).toEqual(expect.arrayContaining(['二〇二四年五月四日', '壹万贰仟叁佰肆拾伍', '１２３４５']));
    await expect.poll(() => drawnTexts(f)).toEqual(oracle);
  });

  test('an old binary workbook reads as the suite shows it, in the widths of its package', async () => {
    const f = await openLedger('金额', 'ledger.xls');
    expect(await page.locator('.file-preview-sheet-tabs [role="tab"]').allTextContents()).toEqual(['金额', '大写', '换行', '成绩', '图片', '宽表']);
    await expect.poll(() => drawnTexts(f)).toEqual(ledger('金额', 'ledger.xls'));
    const oldWidths = (await drawnCells(f))[0].map((c) => c.width);
    for (const sheet of ['大写', '成绩']) {
      await page.click(`.file-preview-sheet-tabs [role="tab"]:has-text("${sheet}")`);
      await f.waitForSelector('.sheet-view[data-read="done"]');
      await expect.poll(() => drawnTexts(f), { message: sheet }).toEqual(ledger(sheet, 'ledger.xls'));
    }
    const g = await openLedger('金额');
    const widths = (await drawnCells(g))[0].map((c) => c.width);
    expect(oldWidths.map((w, i) => Math.abs(w - widths[i]) <= 1)).toEqual(widths.map(() => true));
  });

  test('a wrapped cell in a row of no stored height grows the row to fit its text; stored heights are kept', async () => {
    const f = await openLedger('换行');
    const measure = () =>
      f.evaluate(() =>
        Array.from(document.querySelectorAll<HTMLElement>('.sheet-row:not([hidden])')).map((row) => {
          const cell = row.children[1] as HTMLElement;
          const range = document.createRange();
          range.selectNodeContents(cell);
          const tops = Array.from(range.getClientRects()).filter((r) => r.width > 0);
          const box = cell.getBoundingClientRect();
          return {
            row: Number(row.dataset.row),
            text: cell.innerText.replace(/\n$/, ''),
            lines: new Set(tops.map((r) => Math.round(r.top))).size,
            // Every line inside the cell's box.
            inside: tops.every((r) => r.top >= box.top - 0.5 && r.bottom <= box.bottom + 0.5),
            height: row.getBoundingClientRect().height,
            top: row.getBoundingClientRect().top,
          };
        }).sort((a, b) => a.row - b.row),
      );
    const oracle = ledger('换行');
    await expect.poll(async () => (await measure()).map((r) => r.text)).toEqual(oracle.map((r) => r[1] ?? ''));
    await expect.poll(async () => (await measure()).slice(0, 2).map((r) => r.inside)).toEqual([true, true]);
    const rows = await measure();
    expect(rows[0].lines).toBeGreaterThanOrEqual(3);
    expect(rows[1].lines).toBe(4);
    // Rows lie one below the other, the grown ones included.
    for (let i = 1; i < rows.length; i++) expect(Math.abs(rows[i].top - rows[i - 1].top - rows[i - 1].height)).toBeLessThan(1);
    // A stored height is the file's: 60 points; a row lower than a line keeps a line's height.
    expect(rows[3].height).toBe(80);
    expect(rows[2].height).toBe(25);
    // A text its stored height cuts reads whole as its tooltip.
    if (!rows[3].inside) {
      const cell = f.locator('.sheet-row[data-row="3"] .sheet-cell').nth(1);
      await cell.hover();
      expect(await cell.getAttribute('title')).toBe(oracle[3][1]);
    }
  });

  test('conditional formats: rules\' fills and fonts as the suite draws them, colour scales between their points, data bars', async () => {
    const f = await openLedger('成绩');
    // The suite's HTML of the sheet: each cell's fill, font colour and weight.
    const html = readFileSync(join(FIXTURES, 'ledger.html'), 'utf8');
    const table = html.slice(html.indexOf('<em>成绩</em>')).split('</table>')[0];
    const suite = Array.from(table.matchAll(/<tr>([\s\S]*?)<\/tr>/g), (tr) =>
      Array.from(tr[1].matchAll(/<td([^>]*)>([\s\S]*?)<\/td>/g), ([, attrs, body]) => ({
        fill: /bgcolor="(#[0-9A-F]{6})"/i.exec(attrs)?.[1].toUpperCase() ?? '',
        color: /<font color="(#[0-9A-F]{6})"/i.exec(body)?.[1].toUpperCase() ?? '',
        bold: body.includes('<b>'),
      })),
    );
    const hexOf = (css: string) => {
      const m = /rgba?\((\d+), (\d+), (\d+)(?:, ([\d.]+))?\)/.exec(css);
      if (!m || m[4] === '0') return '';
      return `#${[m[1], m[2], m[3]].map((v) => Number(v).toString(16).padStart(2, '0')).join('').toUpperCase()}`;
    };
    const text = await f.evaluate(() => getComputedStyle(document.querySelector('.sheet-view')!).color);
    const drawn = async () => {
      const rows = await f.evaluate(() =>
        Array.from(document.querySelectorAll<HTMLElement>('.sheet-row:not([hidden])'))
          .sort((a, b) => Number(a.dataset.row) - Number(b.dataset.row))
          .map((row) => Array.from(row.children as HTMLCollectionOf<HTMLElement>).map((cell) => {
            const look = getComputedStyle(cell);
            return { text: cell.textContent ?? '', fill: look.backgroundColor, image: look.backgroundImage, color: look.color, weight: look.fontWeight };
          })),
      );
      return rows;
    };
    await expect.poll(async () => (await drawn()).length).toBe(9);
    // The rule columns (B: cell values, G: a formula) as the suite draws them.
    await expect
      .poll(async () => (await drawn()).map((r) => [1, 6].map((c) => ({ fill: hexOf(r[c].fill), color: r[c].color === text ? '' : hexOf(r[c].color), bold: r[c].weight === '700' }))))
      .toEqual(suite.map((r) => [1, 6].map((c) => r[c])));
    const rows = (await drawn()).slice(1);
    const values = rows.map((r) => Number(r[2].text));
    // Two colours: white at the lowest, the rule's green at the highest; three: red, yellow at the
    // median, green.
    const lowest = values.indexOf(Math.min(...values));
    const highest = values.indexOf(Math.max(...values));
    expect([hexOf(rows[lowest][2].fill), hexOf(rows[highest][2].fill)]).toEqual(['#FFFFFF', '#63BE7B']);
    expect([hexOf(rows[lowest][3].fill), hexOf(rows[highest][3].fill)]).toEqual(['#F8696B', '#63BE7B']);
    const greens = rows.map((r) => parseInt(hexOf(r[2].fill).slice(1, 3), 16));
    for (let i = 0; i < values.length; i++) for (let k = 0; k < values.length; k++) if (values[i] < values[k]) expect(greens[i]).toBeGreaterThanOrEqual(greens[k]);
    // A data bar longer for a larger value; icon sets are not drawn.
    const bars = rows.map((r) => Number(/ ([\d.]+)%/.exec(r[4].image)?.[1] ?? NaN));
    expect(bars.every(Number.isFinite)).toBe(true);
    for (let i = 0; i < values.length; i++) for (let k = 0; k < values.length; k++) if (values[i] < values[k]) expect(bars[i]).toBeLessThan(bars[k]);
    expect(rows.map((r) => [r[5].image, hexOf(r[5].fill)])).toEqual(rows.map(() => ['none', '']));
  });

  test('a picture placed at a cell is drawn there, at the size it was placed at', async () => {
    const f = await openLedger('图片');
    const drawing = readFileSync(join(FIXTURES, 'ledger.xlsx'));
    // The suite's own placing of it: from C3, 160 by 80 pixels (its drawing's extent in EMU).
    const { readPartTable, partText } = await import('../../web/files/frame/zipParts');
    const parts = readPartTable(new Uint8Array(drawing));
    if ('error' in parts) throw new Error(parts.error);
    const text = partText(new Uint8Array(drawing), parts.get('xl/drawings/drawing1.xml')!);
    if ('error' in text) throw new Error(text.error);
    let xml = '';
    for (let piece = await text.next(); typeof piece === 'string'; piece = await text.next()) xml += piece;
    const from = /<xdr:from><xdr:col>(\d+)<\/xdr:col><xdr:colOff>0<\/xdr:colOff><xdr:row>(\d+)<\/xdr:row>/.exec(xml)!.slice(1).map(Number);
    const ext = /<a:ext cx="(\d+)" cy="(\d+)"\/>/.exec(xml)!.slice(1).map((v) => Math.round(Number(v) / 9525));
    expect([from, ext]).toEqual([[2, 2], [160, 80]]);
    await f.waitForFunction(() => (document.querySelector('img.sheet-picture') as HTMLImageElement | null)?.complete);
    const placed = await f.evaluate(() => {
      const img = document.querySelector('img.sheet-picture') as HTMLImageElement;
      // Columns A and B are of the sheet's one width; row 3 is drawn, empty.
      const a = document.querySelector('.sheet-row[data-row="0"]')!.children[0].getBoundingClientRect();
      const row = document.querySelector('.sheet-row[data-row="2"]')!.getBoundingClientRect();
      const box = img.getBoundingClientRect();
      return { natural: [img.naturalWidth, img.naturalHeight], at: [box.left - a.left - 2 * a.width, box.top - row.top], size: [box.width, box.height], alt: img.alt };
    });
    expect(placed).toEqual({ natural: [160, 80], at: [0, 0], size: ext, alt: '公司标志' });
  });

  test('a sheet wider than the columns drawn says how many of them are shown', async () => {
    const f = await openLedger('宽表');
    const oracle = ledger('宽表');
    expect(oracle[0]).toHaveLength(2000);
    const drawn = await drawnTexts(f);
    expect(drawn.map((r) => r.length)).toEqual([256, 256]);
    expect(drawn).toEqual(oracle.map((r) => r.slice(0, 256)));
    await expect.poll(() => page.locator('.file-preview-sheet-note').textContent()).toBe('This sheet has 2000 columns; only the first 256 are shown');
    // A sheet drawn whole says nothing.
    await page.click('.file-preview-sheet-tabs [role="tab"]:has-text("金额")');
    await f.waitForSelector('.sheet-view[data-read="done"]');
    await expect.poll(() => page.locator('.file-preview-sheet-note').count()).toBe(0);
  });
});
