// The preview dialog on the commands test shell and a session, mounted through the test-only entry:
// every mode from fixture files the test writes, the confirmations, the keyboard, and hostile files
// that must run no script in the page, call no command of their own and make no outside request.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { Page } from 'playwright-core';
import type { DesktopEntry } from '../../web/api/types';
import { buildDir } from './lib/browser';
import { startPreviewPage, type PreviewPage } from './lib/file-preview';
import type { PreviewHarness } from './lib/file-preview-entry';
import { docx, xlsx } from './lib/office-fixtures';

let root: string;
let preview: PreviewPage;
let page: Page;
let listing: Record<string, DesktopEntry> = {};
// Requests made from inside the preview frames and framed files (the page's own widgets make theirs).
const requests: string[] = [];
const dialogs: string[] = [];

const DATA = 'C:\\Data';
const host = (name: string) => join(root, 'C', 'Data', name);

// A one-pixel PNG, padded past the large-image limit (bytes after its end are ignored by decoders).
const PNG = Buffer.from(
  '89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d49444154789c63f8cfc0f01f0005000201a5f6f5b50000000049454e44ae426082',
  'hex',
);
const PDF = '%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[]/Count 0>>endobj\ntrailer<</Root 1 0 R>>\n%%EOF\n';

const open = (names: string[], index = 0, entries: DesktopEntry[] = names.map((n) => listing[n])) => preview.open(entries, index);
const status = () => page.locator('.file-preview-stage').getAttribute('data-status');
const waitStatus = (s: string) => page.waitForSelector(`.file-preview-stage[data-status="${s}"]`, { timeout: 30_000 });
const frameFrames = () => page.frames().filter((f) => f.url().endsWith('/preview-frame.html'));

beforeAll(async () => {
  root = mkdtempSync(join(tmpdir(), 'orvelane-preview-'));
  mkdirSync(join(root, 'C', 'Data'), { recursive: true });
  writeFileSync(host('photo.png'), Buffer.concat([PNG, Buffer.alloc(45 * 1024 * 1024)]));
  writeFileSync(host('small.png'), PNG);
  writeFileSync(host('paper.pdf'), PDF);
  writeFileSync(host('big.txt'), 'line of text\n'.repeat(Math.ceil((2 * 1024 * 1024) / 13)));
  writeFileSync(host('notes.md'), '# notes\n');
  for (const name of ['empty.docx', 'empty.pptx', 'empty.xlsx']) writeFileSync(host(name), '');
  writeFileSync(host('deck.ppt'), Buffer.from('d0cf11e0a1b11ae1', 'hex'));
  writeFileSync(host('book.xls'), Buffer.from('d0cf11e0a1b11ae1', 'hex'));
  writeFileSync(host('report.docx'), docx(['Quarterly report', 'Second paragraph'], { link: 'javascript:top.__pwned=1' }));
  writeFileSync(
    host('sheet.xlsx'),
    xlsx({ Sales: [['Item', 'Total'], ['<img src=x onerror="top.__pwned=1">', '12']], Costs: [['Rent', '7']] }),
  );
  // Far more rows than the table draws at once.
  const long = xlsx({ Long: Array.from({ length: 10_000 }, (_, i) => [`Row ${i + 1}`, `Text of row ${i + 1}`]) });
  writeFileSync(host('long.xlsx'), long);
  writeFileSync(host('cut.xlsx'), long.subarray(0, long.length >> 1));
  writeFileSync(host('evil.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="4" height="4"><script>top.__pwned=1</script><rect width="4" height="4"/></svg>');
  writeFileSync(host('evil.html'), '<!doctype html><script>parent.__pwned=1; fetch("http://example.invalid/")</script>');
  writeFileSync(host('archive.zip'), 'zip');
  mkdirSync(host('Folder'));

  preview = await startPreviewPage(root);
  page = preview.page;
  page.on('request', (r) => {
    const from = r.frame().url();
    if (from.endsWith('/preview-frame.html') || from.includes('/__localfile/')) requests.push(r.url());
  });
  page.on('dialog', (d) => {
    dialogs.push(d.message());
    void d.dismiss();
  });
  // A video the browser records itself: a few frames of a canvas.
  const webm = await page.evaluate(async () => {
    const canvas = document.createElement('canvas');
    canvas.width = canvas.height = 64;
    const g = canvas.getContext('2d')!;
    const recorder = new MediaRecorder(canvas.captureStream(30), { mimeType: 'video/webm' });
    const chunks: Blob[] = [];
    recorder.ondataavailable = (e) => chunks.push(e.data);
    const done = new Promise((r) => (recorder.onstop = r));
    recorder.start();
    for (let i = 0; i < 10; i++) {
      g.fillStyle = `rgb(${i * 25},80,160)`;
      g.fillRect(0, 0, 64, 64);
      await new Promise((r) => setTimeout(r, 40)); // the frames' spacing in the recording
    }
    recorder.stop();
    await done;
    const bytes = new Uint8Array(await new Blob(chunks).arrayBuffer());
    let s = '';
    for (const b of bytes) s += String.fromCharCode(b);
    return btoa(s);
  });
  writeFileSync(host('clip.webm'), Buffer.from(webm, 'base64'));
  listing = await preview.scan(DATA);
  await page.evaluate(() => {
    const w = globalThis as unknown as { __sent: string[] };
    w.__sent = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function (data) {
      if (typeof data === 'string') w.__sent.push(data);
      return send.call(this, data);
    };
  });
}, 180_000);

afterAll(async () => {
  await preview?.stop();
  rmSync(root, { recursive: true, force: true });
});

describe('the preview dialog', () => {
  test('image: a 45 MB photo waits for "Load anyway", then zooms from 50 % to 300 %', async () => {
    await open(['photo.png', 'small.png']);
    expect(await status()).toBe('confirm');
    await page.click('text=Load anyway');
    await waitStatus('ready');
    const value = page.locator('.file-preview-zoom-value');
    expect(await value.textContent()).toBe('100%');
    for (let i = 0; i < 8; i++) await page.click('[aria-label="Zoom in"]');
    expect(await value.textContent()).toBe('300%');
    expect(await page.locator('[aria-label="Zoom in"]').isDisabled()).toBe(true);
    for (let i = 0; i < 10; i++) await page.click('[aria-label="Zoom out"]');
    expect(await value.textContent()).toBe('50%');
    expect(await page.locator('[aria-label="Zoom out"]').isDisabled()).toBe(true);
    await page.click('[aria-label="Reset zoom"]');
    expect(await value.textContent()).toBe('100%');
  });

  test('video, text, folder, unsupported; a shortcut to a PDF shows the PDF and opens the shortcut', async () => {
    await open(['clip.webm']);
    await waitStatus('ready');
    expect(await page.locator('video').getAttribute('preload')).toBe('metadata');

    await open(['big.txt']);
    await waitStatus('ready');
    expect(await page.locator('.file-preview-encoding').textContent()).toBe('UTF-8');
    expect(await page.locator('.file-preview-truncated').textContent()).toBe('Showing the first 512 KB');
    expect((await page.locator('.file-preview-text pre').textContent())!.length).toBe(512 * 1024);

    await open(['Folder', 'archive.zip'], 0);
    expect(await page.locator('.file-preview-stage').textContent()).toContain('Folders cannot be previewed directly');
    await page.keyboard.press('ArrowRight');
    await page.waitForSelector('.file-preview-stage.is-unsupported');
    expect(await page.locator('.file-preview-footer').textContent()).toBe('2 / 2ZIP');

    const lnk: DesktopEntry = {
      ...listing['paper.pdf'],
      name: 'paper.lnk',
      path: `${DATA}\\paper.lnk`,
      extension: 'lnk',
      kind: 'shortcut',
      shortcutTargetKind: 'document',
      shortcutTargetExtension: 'pdf',
      shortcutTargetPath: `${DATA}\\paper.pdf`,
      shortcutTargetSize: listing['paper.pdf'].size,
    };
    await open([], 0, [lnk]);
    await waitStatus('ready');
    expect(await page.locator('iframe.file-preview-pdf').getAttribute('src')).toContain(encodeURIComponent(`${DATA}\\paper.pdf`));
    await page.click('.file-preview-open');
    expect(await page.evaluate(() => (globalThis as unknown as { __preview: PreviewHarness }).__preview.opened.at(-1))).toBe(`${DATA}\\paper.lnk`);
  });

  test('documents: empty ones, the old slide format, a damaged old workbook and a cut sheet refused, a docx and sheets drawn in the frame', async () => {
    for (const name of ['empty.docx', 'empty.pptx', 'empty.xlsx']) {
      await open([name]);
      await waitStatus('empty');
      expect(await page.locator('.file-preview-stage').textContent()).toContain('File is empty (0 bytes)');
    }
    // The old slide format says what it is; an old workbook is read, so one that is a compound file's
    // header alone is damaged, a plain failure as a cut sheet is.
    for (const [name, title] of [['deck.ppt', 'This is an Office file in an old binary format'], ['book.xls', 'Preview failed to load'], ['cut.xlsx', 'Preview failed to load']]) {
      await open([name]);
      await waitStatus('error');
      expect(await page.locator('.file-preview-message-title').textContent()).toBe(title);
    }

    await open(['report.docx']);
    await waitStatus('ready');
    const [frame] = frameFrames();
    expect(await frame.locator('.docx-preview-document').count()).toBeGreaterThan(0);
    expect(await frame.locator('body').textContent()).toContain('Quarterly report');
    // The link is drawn but goes nowhere.
    expect(await frame.locator('a[href]').count()).toBe(0);
    await frame.locator('text=click me').click();
    expect(await frame.evaluate(() => [window.origin, typeof (window as unknown as { __TAURI__?: unknown }).__TAURI__])).toEqual(['null', 'undefined']);

    await open(['sheet.xlsx']);
    await waitStatus('ready');
    expect(await page.locator('.file-preview-sheet-tabs [role="tab"]').allTextContents()).toEqual(['Sales', 'Costs']);
    const sheet = frameFrames()[0];
    const firstCell = sheet.locator('.sheet-row[data-row="0"] .sheet-cell').first();
    expect(await firstCell.textContent()).toBe('Item');
    expect(await sheet.locator('img').count()).toBe(0);
    await page.click('.file-preview-sheet-tabs [role="tab"]:has-text("Costs")');
    await expect.poll(() => firstCell.textContent()).toBe('Rent');

    // Only the rows in view are drawn; scrolled to the end once read, the last row is.
    await open(['long.xlsx']);
    await waitStatus('ready');
    const long = frameFrames()[0];
    const drawnRows = long.locator('.sheet-row:not([hidden])');
    await long.waitForSelector('.sheet-view[data-read="done"]');
    expect(await drawnRows.count()).toBeLessThan(200);
    await long.evaluate(() => window.scrollTo(0, document.scrollingElement!.scrollHeight));
    await expect.poll(() => long.locator('.sheet-row[data-row="9999"]').textContent()).toBe('Row 10000Text of row 10000');
    expect(await drawnRows.count()).toBeLessThan(200);
  });

  test('hostile files run nothing in the page, send no command of their own and reach no other host', async () => {
    const before = await page.evaluate(() => (globalThis as unknown as { __sent: string[] }).__sent.length);
    await open(['evil.svg']);
    await waitStatus('ready');
    await open(['report.docx']);
    await waitStatus('ready');
    await frameFrames()[0].locator('text=click me').click();
    await open(['sheet.xlsx']);
    await waitStatus('ready');
    // An HTML file framed by its local-file URL is an inert document.
    await page.evaluate((path) => {
      const f = document.createElement('iframe');
      f.id = 'framed-html';
      f.src = `/__localfile/${encodeURIComponent(path)}`;
      document.body.appendChild(f);
      return new Promise((r) => (f.onload = r));
    }, `${DATA}\\evil.html`);
    expect(await page.evaluate(() => (globalThis as unknown as { __pwned?: number }).__pwned)).toBeUndefined();
    const sent = await page.evaluate((n) => (globalThis as unknown as { __sent: string[] }).__sent.slice(n), before);
    // The page's own surface goes on calling its commands; the previews add only their loads.
    const commands = sent.map((s) => String((JSON.parse(s) as { cmd?: string }).cmd));
    expect(commands.filter((c) => c.startsWith('load_'))).toEqual(['load_docx_preview', 'load_xlsx_preview']);
    for (const risky of ['open_path', 'open_url', 'run_path_as_administrator', 'recycle_files', 'plugin:opener|open_url'])
      expect(commands).not.toContain(risky);
    expect(dialogs).toEqual([]);
    const origin = new URL(preview.shell.windowUrl('main')).origin;
    expect(requests.some((u) => u.endsWith('/preview-frame/frame.js'))).toBe(true);
    // The browser's own PDF viewer (an extension page that an earlier PDF preview starts, at times late)
    // is no other host.
    const local = ['blob:', 'data:', 'chrome-extension:'];
    expect(requests.filter((u) => !u.startsWith(origin) && !local.some((p) => u.startsWith(p)))).toEqual([]);
    await page.evaluate(() => document.getElementById('framed-html')?.remove());
  });

  test('keys: ArrowRight on the last of three stays at 3 / 3; Escape closes', async () => {
    await open(['notes.md', 'small.png', 'big.txt'], 2);
    await waitStatus('ready');
    await page.keyboard.press('ArrowRight');
    expect(await page.locator('.file-preview-footer').textContent()).toBe('3 / 3TXT');
    await page.keyboard.press('ArrowLeft');
    await page.waitForSelector('.file-preview-stage.is-image');
    await page.keyboard.press('Escape');
    await page.waitForSelector('.file-preview-overlay', { state: 'detached' });
  });

  test('screenshots of a docx and a sheet preview in both themes', async () => {
    const shots = join(buildDir(), 'e2e-screenshots');
    mkdirSync(shots, { recursive: true });
    const drawn: Record<string, string> = { 'report.docx': 'Quarterly report', 'sheet.xlsx': 'Item' };
    const pictures = new Map<string, Buffer>();
    for (const theme of ['dark', 'light']) {
      await page.evaluate((t) => {
        document.body.classList.remove('theme-dark', 'theme-light');
        document.body.classList.add(`theme-${t}`);
      }, theme);
      for (const name of ['report.docx', 'sheet.xlsx']) {
        await open([name]);
        await waitStatus('ready');
        // The picture is of the document drawn, in this theme.
        expect(await frameFrames()[0].locator('body').textContent()).toContain(drawn[name]);
        expect(await page.evaluate((t) => document.body.classList.contains(`theme-${t}`), theme)).toBe(true);
        const shot = await page.screenshot();
        pictures.set(`${name}-${theme}`, shot);
        writeFileSync(join(shots, `preview-${name.split('.')[1]}-${theme}.png`), shot);
      }
    }
    for (const name of Object.keys(drawn)) expect(pictures.get(`${name}-dark`)!.equals(pictures.get(`${name}-light`)!), name).toBe(false);
  });
});
