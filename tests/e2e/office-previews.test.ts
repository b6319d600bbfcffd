// Previews of documents and decks the office suite made (tests/e2e/fixtures/office/documents): list
// bullets, pictures in their place and the page footers as the suite shows them; the old binary
// formats and password-protected files saying what they are; the keyboard after a deck.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Frame, Page } from 'playwright-core';
import type { DesktopEntry } from '../../web/api/types';
import { buildDir } from './lib/browser';
import { startPreviewPage, type PreviewPage } from './lib/file-preview';

const FIXTURES = fileURLToPath(new URL('./fixtures/office/documents/', import.meta.url));
const DATA = 'C:\\Data';

let root: string;
let preview: PreviewPage;
let page: Page;
let listing: Record<string, DesktopEntry> = {};

const stageText = () => page.locator('.file-preview-stage').textContent();
const waitStatus = (s: string) => page.waitForSelector(`.file-preview-stage[data-status="${s}"]`, { timeout: 30_000 });
const frame = () => page.frames().find((f) => f.url().endsWith('/preview-frame.html'))!;

async function show(name: string): Promise<Frame> {
  await preview.open([listing[name]]);
  await waitStatus('ready');
  const f = frame();
  // Documents are put in piece by piece after the first is shown.
  if (name.endsWith('.docx')) await f.waitForSelector('#stage[data-drawn="done"]');
  else await f.waitForSelector('.pptx-preview-slide-wrapper');
  return f;
}

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'orvelane-office-'));
  mkdirSync(join(root, 'C', 'Data'), { recursive: true });
  for (const name of readdirSync(FIXTURES).filter((n) => /\.(docx|pptx|xlsx|xls|ppt)$/.test(n)))
    copyFileSync(join(FIXTURES, name), join(root, 'C', 'Data', name));
  // The sandboxed frame in the page's own process: a key sent to a frame process whose frame the key
  // itself removes is at times never answered by the browser, and the test driver's press then hangs.
  preview = await startPreviewPage(root, undefined, ['--disable-features=IsolateSandboxedIframes']);
  page = preview.page;
  listing = await preview.scan(DATA);
}, 180_000);

afterAll(async () => {
  await preview?.stop();
  rmSync(root, { recursive: true, force: true });
});

// Each list paragraph's label as drawn, and the font it is drawn in.
const labels = (f: Frame) =>
  f.evaluate(() =>
    Array.from(document.querySelectorAll('p')).flatMap((p) => {
      const before = getComputedStyle(p, '::before');
      return before.content && before.content !== 'none' && before.content !== 'normal'
        ? [{ text: p.textContent ?? '', label: before.content, font: before.fontFamily }]
        : [];
    }),
  );

describe('documents', () => {
  test('bullets of a report and a letter are the glyphs the suite draws, numbers stay numbers', async () => {
    for (const name of ['report.docx', 'letter.docx']) {
      const drawn = await labels(await show(name));
      const label = (start: string) => drawn.find((d) => d.text.startsWith(start));
      const [first, sub] = name === 'report.docx' ? ['Orders rose', 'North: 4 %'] : ['Forty boxes', 'installation'];
      expect(label(first)?.label, name).toMatch(/^"•/);
      expect(label(sub)?.label, name).toMatch(/^"◦/);
      expect(label(first)?.font, name).not.toMatch(/Symbol/i);
      for (const d of drawn) expect(d.label, `${name}: ${d.text}`).not.toMatch(/[\uf000-\uf0ff]/);
      if (name === 'report.docx') expect(label('Hire two')?.label).toMatch(/counter/);
      // The label's tab reaches the paragraph's indent: the text hangs there, past the label.
      const hanging = await (await show(name)).evaluate((start) => {
        const p = Array.from(document.querySelectorAll('p')).find((e) => e.textContent?.startsWith(start))!;
        const range = document.createRange();
        range.selectNodeContents(p);
        return { text: range.getClientRects()[0].left, edge: p.getBoundingClientRect().left + parseFloat(getComputedStyle(p).paddingLeft) };
      }, first);
      expect(Math.abs(hanging.text - hanging.edge), name).toBeLessThan(1);
    }
  });

  test('an inline picture sits in its own line between its heading and the table; an anchored one floats at the right', async () => {
    const f = await show('report.docx');
    const boxes = await f.evaluate(() => {
      const box = (e: Element | null | undefined) => {
        const r = e!.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
      };
      const heading = Array.from(document.querySelectorAll('p, h1, h2')).find((e) => e.textContent === 'Orders by region');
      const images = Array.from(document.querySelectorAll('img'));
      const logo = images.find((i) => i.getBoundingClientRect().width < 120)!;
      const flowing = Array.from(document.querySelectorAll('p')).find((p) => p.textContent?.startsWith('This paragraph flows'));
      return {
        heading: box(heading),
        chart: box(images.find((i) => i !== logo)),
        table: box(document.querySelector('table')),
        logo: box(logo),
        text: box(flowing),
        vml: document.querySelectorAll('svg, [style*="margin-top: -113"]').length,
      };
    });
    expect(boxes.vml).toBe(0);
    expect(boxes.chart.top).toBeGreaterThanOrEqual(boxes.heading.bottom - 1);
    expect(boxes.chart.bottom).toBeLessThanOrEqual(boxes.table.top + 1);
    // The emblem at the paragraph's right edge, the paragraph's text beside it.
    expect(boxes.logo.top).toBeGreaterThanOrEqual(boxes.text.top - 2);
    expect(Math.abs(boxes.logo.right - boxes.text.right)).toBeLessThan(4);
    const firstLine = await f.evaluate(() => {
      const p = Array.from(document.querySelectorAll('p')).find((e) => e.textContent?.startsWith('This paragraph flows'))!;
      const range = document.createRange();
      range.selectNodeContents(p);
      const rects = Array.from(range.getClientRects()).filter((r) => r.width > 0 && r.height < 40);
      return Math.max(...rects.filter((r) => r.top < rects[0].top + 5).map((r) => r.right));
    });
    expect(firstLine).toBeLessThanOrEqual(boxes.logo.left + 1);
  });

  test('footers show no page number saved in the file', async () => {
    const f = await show('report.docx');
    const footers = await f.locator('footer').allTextContents();
    expect(footers.length).toBeGreaterThan(0);
    for (const text of footers) expect(text).not.toMatch(/\d/);
  });
});

describe('slides', () => {
  // The bullet paragraphs of the second slide: glyph, alignment and where the bullet starts.
  const bullets = (f: Frame) =>
    f.evaluate(() => {
      const slide = document.querySelectorAll('.pptx-preview-slide-wrapper')[1];
      return Array.from(slide.querySelectorAll('p'))
        .filter((p) => p.textContent && p.textContent !== 'Results')
        .map((p) => ({
          text: p.textContent!,
          align: getComputedStyle(p).textAlign,
          bullet: p.firstElementChild!.textContent,
          left: p.firstElementChild!.getBoundingClientRect().left,
        }));
    });

  test('a deck keeps its bullets, left alignment and sub-level indent', async () => {
    const drawn = await bullets(await show('deck.pptx'));
    const by = (start: string) => drawn.find((d) => d.text.includes(start))!;
    expect(by('Orders rose').bullet).toBe('●');
    expect(by('North and South').bullet).toBe('–');
    for (const d of drawn) expect(d.align, d.text).toMatch(/^(left|start)$/);
    expect(by('North and South').left).toBeGreaterThan(by('Orders rose').left + 10);
    expect(by('Portmere').left).toBeCloseTo(by('North and South').left, 0);
    expect(by('Returns fell').left).toBeCloseTo(by('Orders rose').left, 0);
  });

  test('after a deck is drawn, and with the focus in it after a click, the dialog still takes the keys', async () => {
    await preview.open([listing['deck.pptx'], listing['report.docx']]);
    await waitStatus('ready');
    await frame().waitForSelector('.pptx-preview-slide-wrapper');
    // To the document and back to the deck, clicked into; a key pressed while the next file is still
    // loading may land in the frame being replaced, so each key waits for its file.
    const toTheDocumentAndBack = async () => {
      await page.keyboard.press('ArrowRight');
      await page.waitForSelector('.file-preview-stage.is-word[data-status="ready"]');
      await page.keyboard.press('ArrowLeft');
      await waitStatus('ready');
      await frame().waitForSelector('.pptx-preview-slide-wrapper');
      await frame().click('.pptx-preview-slide-wrapper');
    };
    await toTheDocumentAndBack();
    expect(await frame().evaluate(() => document.hasFocus())).toBe(true);
    await toTheDocumentAndBack();
    await page.keyboard.press('Escape');
    await page.waitForSelector('.file-preview-overlay', { state: 'detached' });
  });

  test('screenshots of the suite-made documents and deck', async () => {
    const shots = join(buildDir(), 'e2e-screenshots');
    mkdirSync(shots, { recursive: true });
    for (const name of ['report.docx', 'letter.docx', 'deck.pptx']) {
      await show(name);
      writeFileSync(join(shots, `office-${name.replace('.', '-')}.png`), await page.screenshot());
    }
  });
});

describe('files that cannot be previewed', () => {
  test.each([
    ['note.ppt', 'This is an Office file in an old binary format'],
    ['book.xls', 'This is an Office file in an old binary format'],
    ['locked-letter.docx', 'This file is password-protected'],
    ['locked-book.xlsx', 'This file is password-protected'],
    ['locked-deck.pptx', 'This file is password-protected'],
  ])('%s says: %s, with "Open file"', async (name, title) => {
    await preview.open([listing[name]]);
    await waitStatus('error');
    expect(await page.locator('.file-preview-message-title').textContent()).toBe(title);
    expect(await stageText()).not.toContain('Preview failed to load');
    expect(await page.locator('.file-preview-stage .file-preview-action').textContent()).toBe('Open file');
  });
});
