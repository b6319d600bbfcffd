// Previews of documents and decks the office suite made (tests/e2e/fixtures/office/documents): list
// bullets, pictures in their place, tables with merged cells, text boxes, right-to-left paragraphs,
// contents pages and tabs at their stops, phonetic guides, links and the page footers as the suite
// shows them (its PDF text, the places of its words and its HTML of the tables lie beside the
// documents); the old binary formats and password-protected files saying what they are; the keyboard
// after a deck.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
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
  preview = await startPreviewPage(root, recordCommands, ['--disable-features=IsolateSandboxedIframes']);
  page = preview.page;
  listing = await preview.scan(DATA);
}, 180_000);

afterAll(async () => {
  await preview?.stop();
  rmSync(root, { recursive: true, force: true });
});

// The commands the page sends, by name and arguments.
function recordCommands(): void {
  const w = window as unknown as { __commands: { cmd: string; args: unknown }[] };
  w.__commands = [];
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    if (typeof data === 'string' && data.startsWith('{"type":"invoke"')) {
      const frame = JSON.parse(data) as { cmd: string; args: unknown };
      w.__commands.push({ cmd: frame.cmd, args: frame.args });
    }
    return send.call(this, data);
  };
}
const commands = () => page.evaluate(() => (window as unknown as { __commands: { cmd: string; args: unknown }[] }).__commands);

// What the suite printed of a document, line by line (its PDF's text as laid out).
const suiteLines = (name: string) => readFileSync(join(FIXTURES, `${name}.txt`), 'utf8').split('\n');
const squeeze = (s: string) => s.replace(/\s+/g, ' ').trim();
// The left margin of contents.docx, in points.
const MARGIN_PT = (2 / 2.54) * 72;

// Whether a paragraph's contents lie in one line: each box of them beside every other, none above another.
const ONE_LINE = () => {
  (globalThis as unknown as { oneLine: (p: Element) => boolean }).oneLine = (p) => {
    const range = document.createRange();
    range.selectNodeContents(p);
    const boxes = Array.from(range.getClientRects()).filter((r) => r.width > 0);
    return Math.max(...boxes.map((r) => r.top)) < Math.min(...boxes.map((r) => r.bottom));
  };
};
declare function oneLine(p: Element): boolean;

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
  test('bullets of the suite\'s documents are the glyphs the suite draws, numbers stay numbers', async () => {
    for (const name of ['report.docx', 'letter.docx', 'quarterly.docx']) {
      const drawn = await labels(await show(name));
      const label = (start: string) => drawn.find((d) => d.text.startsWith(start));
      const [first, sub] = { 'report.docx': ['Orders rose', 'North: 4 %'], 'letter.docx': ['Forty boxes', 'installation'], 'quarterly.docx': ['华东市场', '线上订单'] }[name]!;
      expect(label(first)?.label, name).toMatch(/^"•/);
      expect(label(sub)?.label, name).toMatch(name === 'quarterly.docx' ? /^"○/ : /^"◦/);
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

  test('footers show the number of the page they are drawn on, and no page count saved in the file', async () => {
    const f = await show('report.docx');
    const footers = (await f.locator('footer').allTextContents()).map(squeeze);
    expect(footers.length).toBeGreaterThan(0);
    expect(footers).toEqual(footers.map((_, i) => `第 ${i + 1} 页 / Page ${i + 1} of`));
  });

  test('a footer keeps the words around its page number, as the suite prints them', async () => {
    const f = await show('quarterly.docx');
    const printed = squeeze(suiteLines('quarterly').filter((l) => l.trim()).at(-1)!);
    expect(printed).toMatch(/^第 1 页 Page$/);
    const footers = (await f.locator('footer').allTextContents()).map(squeeze);
    expect(footers).toEqual([printed]);
  });

  test('each page\'s footer numbers its page as the suite prints it, a landscape page among them', async () => {
    const f = await show('pages.docx');
    const printed = suiteLines('pages').map(squeeze).filter((l) => /^第 \d+ 页 Page \d+$/.test(l));
    expect(printed).toEqual(['第 1 页 Page 1', '第 2 页 Page 2', '第 3 页 Page 3']);
    expect((await f.locator('footer').allTextContents()).map(squeeze)).toEqual(printed);
  });

  test('the contents\' page numbers sit at their right tab stop, after dot leaders, as the suite prints them', async () => {
    const f = await show('pages.docx');
    await f.evaluate(ONE_LINE);
    const printed = suiteLines('pages').filter((l) => /\.{5,}\d+$/.test(l));
    expect(printed).toHaveLength(3);
    const lines = await f.evaluate(() =>
      Array.from(document.querySelectorAll('section p')).filter((p) => p.querySelector('.doc-tab')).map((p) => {
        const tab = p.querySelector('.doc-tab') as HTMLElement;
        const range = document.createRange();
        range.setStartAfter(tab);
        range.setEnd(p, p.childNodes.length);
        const page = p.closest('section')!;
        const margin = page.getBoundingClientRect().left + parseFloat(getComputedStyle(page).paddingLeft);
        const shown = tab.getBoundingClientRect();
        return { before: p.textContent!.split(tab.textContent!)[0], number: range.toString(), right: range.getBoundingClientRect().right - margin, leader: tab.textContent!.slice(0, 3), leaderWidth: shown.width, oneLine: oneLine(p) };
      }),
    );
    // Each entry's words, its leader of dots and its number, the number's right edge at the stop (16 cm).
    expect(lines.map((l) => `${l.before}${l.number}`)).toEqual(printed.map((l) => l.replace(/\.{5,}/, '')));
    for (const l of lines) {
      expect(l.leader).toBe('...');
      expect(l.leaderWidth).toBeGreaterThan(100);
      expect(Math.abs(l.right - (16 / 2.54) * 96)).toBeLessThan(2);
      expect(l.oneLine).toBe(true);
    }
  });

  test('each tab sets the text after it at its stop, on the line the suite prints it on', async () => {
    const f = await show('contents.docx');
    await f.evaluate(ONE_LINE);
    // Where the suite put each word on its first page, in points from the left margin (2 cm), by line.
    const words = Array.from(readFileSync(join(FIXTURES, 'contents.words.html'), 'utf8').split('</page>')[0].matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)"[^>]*>([^<]*)<\/word>/g), (m) => ({
      left: Number(m[1]) - MARGIN_PT,
      top: Math.round(Number(m[2])),
      right: Number(m[3]) - MARGIN_PT,
      text: m[4],
    }));
    const paragraphs = await f.evaluate(() =>
      Array.from(document.querySelectorAll('section p')).filter((p) => p.querySelector('.doc-tab')).map((p) => {
        const page = p.closest('section')!;
        const margin = page.getBoundingClientRect().left + parseFloat(getComputedStyle(page).paddingLeft);
        const pt = (px: number) => ((px - margin) * 72) / 96;
        const range = document.createRange();
        const tabs = Array.from(p.querySelectorAll<HTMLElement>('.doc-tab'));
        // The text after each tab: its stop's kind, its words and the places of its first word and its end.
        const after = tabs.map((tab, i) => {
          range.setStartAfter(tab);
          if (tabs[i + 1]) range.setEndBefore(tabs[i + 1]);
          else range.setEnd(p, p.childNodes.length);
          const text = range.toString();
          const end = pt(text ? range.getBoundingClientRect().right : tab.getBoundingClientRect().right);
          const lead = text.length - text.trimStart().length;
          const walker = document.createTreeWalker(range.commonAncestorContainer, NodeFilter.SHOW_TEXT);
          let firstLeft = NaN;
          for (let n = walker.nextNode(), skipped = 0; n && Number.isNaN(firstLeft); n = walker.nextNode()) {
            if (!range.intersectsNode(n) || (tab.contains(n))) continue;
            const from = n === range.startContainer ? range.startOffset : 0;
            const value = n.nodeValue!.slice(from);
            const at = lead - skipped;
            if (at < value.length) {
              const word = document.createRange();
              word.setStart(n, from + at);
              word.setEnd(n, from + at + 1);
              firstLeft = pt(word.getBoundingClientRect().left);
            } else skipped += value.length;
          }
          return { kind: tab.dataset.stop!, words: text.trim().split(/\s+/).filter(Boolean), left: firstLeft, end };
        });
        const text = Array.from(p.childNodes, function read(n: Node): string {
          return n instanceof HTMLElement && n.classList.contains('doc-tab') ? ' ' : n.nodeType === Node.TEXT_NODE ? n.nodeValue! : Array.from(n.childNodes, read).join('');
        }).join('');
        return { words: text.trim().split(/\s+/), oneLine: oneLine(p), after };
      }),
    );
    // The suite's printed lines, leaders left out, as words.
    const printed = suiteLines('contents').map((l) => l.replace(/[._]{4,}/g, ' ').trim().split(/\s+/)).filter((w) => w[0]);
    expect(paragraphs).toHaveLength(9);
    for (const p of paragraphs) {
      expect(printed).toContainEqual(p.words);
      expect(p.oneLine, p.words.join(' ')).toBe(true);
      // The suite's line that starts with the paragraph's first word.
      const line = [...new Set(words.map((w) => w.top))]
        .map((top) => words.filter((w) => w.top === top).sort((a, b) => a.left - b.left))
        .find((l) => l[0].text === p.words[0] || l[0].text.startsWith(`${p.words[0]}.`))!;
      for (const after of p.after) {
        const what = `${p.words.join(' ')}: ${after.words.join(' ')}`;
        if (after.kind === 'l') {
          // Text at a left stop starts where the suite starts it; a stop's own leader runs up to it.
          const word = line.find((w) => w.text === after.words[0] || w.text.startsWith(after.words[0]))!;
          expect(Math.abs(after.left - word.left), what).toBeLessThan(1.5);
        } else if (after.kind === 'r') {
          // Text at a right stop ends where the suite ends it, the leader's last character included.
          const last = after.words.at(-1);
          const word = last ? line.find((w) => w.text.endsWith(last))! : line.at(-1)!;
          expect(Math.abs(after.end - word.right), what).toBeLessThan(1.5);
        } else {
          // Centred on its stop, at 10 cm.
          expect(after.kind, what).toBe('c');
          expect(Math.abs((after.left + after.end) / 2 - (10 / 2.54) * 72), what).toBeLessThan(1.5);
        }
      }
    }
    expect(paragraphs.flatMap((p) => p.after.map((a) => a.kind)).sort().join('')).toMatch(/^c+l+r+$/);
  });

  test('phonetic guides keep their base text, the reading set small above it, as the suite prints them', async () => {
    const f = await show('contents.docx');
    const printed = suiteLines('contents').map((l) => l.replace(/\s+/g, ''));
    const guides = await f.evaluate(() =>
      Array.from(document.querySelectorAll('section p')).filter((p) => p.querySelector('ruby')).map((p) => {
        const base = Array.from(p.childNodes, function read(n: Node): string {
          return n instanceof HTMLElement && n.localName === 'rt' ? '' : n.nodeType === Node.TEXT_NODE ? n.nodeValue! : Array.from(n.childNodes, read).join('');
        }).join('');
        return {
          base,
          rubies: Array.from(p.querySelectorAll('ruby'), (ruby) => {
            const rt = ruby.querySelector('rt')!;
            const range = document.createRange();
            range.setStartBefore(ruby.firstChild!);
            range.setEndBefore(rt);
            const under = range.getBoundingClientRect();
            const over = rt.getBoundingClientRect();
            return { base: range.toString(), reading: rt.textContent, size: getComputedStyle(rt).fontSize, above: over.bottom <= (under.top + under.bottom) / 2, offCentre: Math.abs(over.left + over.width / 2 - (under.left + under.width / 2)) };
          }),
        };
      }),
    );
    expect(guides.map((g) => g.base)).toEqual(['日文注音：東京に住んでいます。', '拼音：汉字很有趣。']);
    for (const g of guides) expect(printed).toContain(g.base);
    // The readings the suite prints above them, in 6 pt.
    expect(guides.flatMap((g) => g.rubies.map((r) => [r.base, r.reading, r.size]))).toEqual([
      ['東京', 'とうきょう', '8px'],
      ['住', 'す', '8px'],
      ['汉字', 'hànzì', '8px'],
    ]);
    for (const r of guides.flatMap((g) => g.rubies)) {
      expect(r.above, r.base).toBe(true);
      expect(r.offCentre, r.base).toBeLessThan(1);
    }
    expect(printed).toEqual(expect.arrayContaining(['とうきょうす', 'hànzì']));
  });

  test('endnote marks and the endnotes are numbered as the document numbers them', async () => {
    const f = await show('pages.docx');
    const printed = suiteLines('pages').map(squeeze);
    // The suite prints the marks after their words, and each endnote after its mark.
    expect(printed).toContain('本报告的第一页是纵向的i，第二页是横向的ii。');
    const notes = printed.slice(printed.lastIndexOf('i'));
    expect(notes.filter(Boolean)).toEqual(['i', '第一条尾注。', 'ii', '第二条尾注。']);
    const drawn = await f.evaluate(() => {
      const list = Array.from(document.querySelectorAll('section')).at(-1)!.querySelector(':scope > ol') as HTMLElement;
      return {
        marks: Array.from(document.querySelectorAll('section p sup'), (s) => s.textContent),
        line: Array.from(document.querySelectorAll('section p')).find((p) => p.textContent?.startsWith('本报告'))?.textContent,
        list: getComputedStyle(list).listStyleType,
        notes: Array.from(list.children, (li) => li.textContent?.trim()),
      };
    });
    expect(drawn).toEqual({ marks: ['i', 'ii'], line: printed.find((l) => l.startsWith('本报告')), list: 'lower-roman', notes: ['第一条尾注。', '第二条尾注。'] });
  });

  test('a landscape page wider than the stage can be scrolled to in full, its lines read from their first letter', async () => {
    const f = await show('pages.docx');
    const line = 'Landscape page: this line begins at the page\'s left margin, and must be read from its first letter.';
    expect(suiteLines('pages').map(squeeze)).toContain(line);
    const place = await f.evaluate((text) => {
      const pages = Array.from(document.querySelectorAll('section')).map((s) => s.getBoundingClientRect());
      const p = Array.from(document.querySelectorAll('p')).find((e) => e.textContent === text)!;
      const range = document.createRange();
      range.selectNodeContents(p);
      return {
        pages: pages.map((r) => [r.left + scrollX, r.right + scrollX, r.width]),
        line: range.getBoundingClientRect().left + scrollX,
        scrollWidth: document.scrollingElement!.scrollWidth,
        view: innerWidth,
      };
    }, line);
    const widest = place.pages.reduce((a, b) => (b[2] > a[2] ? b : a));
    // The landscape page is wider than the frame, so the frame scrolls to its right edge.
    expect(widest[2]).toBeGreaterThan(place.view);
    for (const [left, right] of place.pages) {
      expect(left).toBeGreaterThanOrEqual(0);
      expect(right).toBeLessThanOrEqual(place.scrollWidth);
    }
    expect(place.line).toBeGreaterThan(widest[0]);
  });

  test('a table with cells merged down and across puts every figure under its heading and beside its label, as the suite does', async () => {
    // Each cell's text with the texts of the heading cells over its middle and of the label cell at the
    // start of its row, as the table is laid out: the two heading rows and the first column.
    const facts = (table: HTMLTableElement) => {
      const cells = Array.from(table.querySelectorAll('td, th')).filter((c) => c.getBoundingClientRect().width > 0);
      const text = (c: Element) => (c.textContent ?? '').replace(/\s+/g, ' ').trim();
      const box = (c: Element) => c.getBoundingClientRect();
      const headings = Array.from(table.rows).slice(0, 2).flatMap((r) => Array.from(r.cells)).filter((c) => box(c).width > 0);
      const left = Math.min(...cells.map((c) => box(c).left));
      const labels = cells.filter((c) => Math.abs(box(c).left - left) < 1);
      return cells
        .filter((c) => text(c))
        .map((c) => {
          const r = box(c);
          const y = (r.top + r.bottom) / 2;
          // A heading over more than half of the narrower of the two.
          const over = headings
            .filter((h) => h !== c && box(h).bottom <= r.top + 1 && Math.min(r.right, box(h).right) - Math.max(r.left, box(h).left) > Math.min(r.width, box(h).width) / 2)
            .map(text);
          const label = labels.find((l) => l !== c && box(l).top <= y && y <= box(l).bottom);
          return `${text(c)} | ${over.join(' / ')} | ${label ? text(label) : ''}`;
        })
        .sort();
    };
    const f = await show('quarterly.docx');
    const suite = readFileSync(join(FIXTURES, 'quarterly.html'), 'utf8');
    const [drawn, printed] = await f.evaluate(
      ({ facts, suite }) => {
        const of = new Function(`return ${facts}`)() as (t: HTMLTableElement) => string[];
        const holder = document.createElement('div');
        holder.style.cssText = 'position:absolute;left:0;top:0;width:700px;background:#fff';
        holder.innerHTML = new DOMParser().parseFromString(suite, 'text/html').querySelector('table')!.outerHTML;
        document.body.append(holder);
        const result = [of(document.querySelector('#stage table')!), of(holder.querySelector('table')!)];
        holder.remove();
        return result;
      },
      { facts: facts.toString(), suite },
    );
    expect(printed).toContain('318 | 2023 年 / 第一季度 | 总计');
    expect(printed).toContain('华北 | 项目 | 销售部');
    expect(drawn).toEqual(printed);
  });

  test('text boxes are drawn with their words where the suite places them', async () => {
    const f = await show('form.docx');
    const text = squeeze((await f.locator('#stage').textContent()) ?? '');
    const printed = suiteLines('form');
    for (const words of ['Skills: bookkeeping,', 'payroll, audits.', 'Note: forms without a signature are returned.'])
      expect(printed.some((l) => l.includes(words)), words).toBe(true);
    for (const words of ['Skills: bookkeeping, payroll, audits.', 'Languages: English, 中文.', 'Write your name here', 'Note: forms without a signature are returned.'])
      expect(text).toContain(words);
    const boxes = await f.evaluate(() => {
      const box = (e: Element) => {
        const r = e.getBoundingClientRect();
        return { top: r.top, bottom: r.bottom, left: r.left, right: r.right };
      };
      const by = (selector: string, start: string) => Array.from(document.querySelectorAll(selector)).find((e) => e.textContent?.trim().startsWith(start))!;
      const flowing = by('p', 'Tell us about');
      const range = document.createRange();
      range.selectNodeContents(flowing);
      const lines = Array.from(range.getClientRects()).filter((r) => r.width > 0);
      return {
        side: box(by('table', 'Skills')),
        text: box(flowing),
        firstLineRight: Math.max(...lines.filter((r) => r.top < lines[0].top + 5).map((r) => r.right)),
        callout: box(by('table', 'Note:')),
        field: box(by('span', 'Write your name')),
        name: box(by('p', 'Full name')),
        sign: box(by('p', 'Sign and date')),
      };
    });
    // As printed: the side box at the right of the paragraph it is anchored to, whose lines run beside
    // it; the note above the paragraph it belongs to, on a line of its own; the name field in its line.
    expect(Math.abs(boxes.side.right - boxes.text.right)).toBeLessThan(4);
    expect(Math.abs(boxes.side.top - boxes.text.top)).toBeLessThan(12);
    expect(boxes.firstLineRight).toBeLessThanOrEqual(boxes.side.left + 1);
    expect(boxes.callout.bottom).toBeLessThanOrEqual(boxes.sign.top + 1);
    expect(boxes.callout.top).toBeGreaterThanOrEqual(boxes.name.bottom - 1);
    expect(boxes.field.top).toBeGreaterThanOrEqual(boxes.name.top - 4);
    expect(boxes.field.bottom).toBeLessThanOrEqual(boxes.name.bottom + 4);
  });

  test('right-to-left paragraphs sit at the side the suite sets them', async () => {
    const f = await show('form.docx');
    // A printed line of the suite's far from the left margin is set flush right.
    const rtl = /[\u0590-\u06ff]/;
    const printed = suiteLines('form').filter((l) => rtl.test(l)).map((l) => ({ letter: l.match(/[\u0590-\u06ff]/)![0], side: /^\s{20}/.test(l) ? 'right' : 'left' }));
    expect(printed.map((p) => p.side).sort()).toEqual(['left', 'right']);
    const drawn = await f.evaluate((letters) =>
      letters.map((letter) => {
        const p = Array.from(document.querySelectorAll('p')).find((e) => e.textContent?.includes(letter))!;
        const range = document.createRange();
        range.selectNodeContents(p);
        const lines = Array.from(range.getClientRects()).filter((r) => r.width > 0);
        const box = p.getBoundingClientRect();
        const left = Math.min(...lines.map((r) => r.left)) - box.left;
        const right = box.right - Math.max(...lines.map((r) => r.right));
        return right < left ? 'right' : 'left';
      }),
    printed.map((p) => p.letter));
    expect(drawn).toEqual(printed.map((p) => p.side));
  });

  test('a link goes to its place in the document, or asks the program to open its address', async () => {
    const f = await show('quarterly.docx');
    const appendixInView = () =>
      f.evaluate(() => {
        const heading = Array.from(document.querySelectorAll('p')).find((p) => p.textContent === '附录')!.getBoundingClientRect();
        return (heading.top + heading.bottom) / 2 > 0 && heading.bottom <= innerHeight;
      });
    expect(await appendixInView()).toBe(false);
    await f.click('a:has-text("附录")');
    await expect.poll(appendixInView).toBe(true);
    await f.click('a:has-text("年度报告网站")');
    await expect.poll(async () => (await commands()).filter((c) => c.cmd === 'open_url').map((c) => c.args)).toEqual([{ url: 'https://example.com/reports/2023' }]);
    // The document stays, and the browser went nowhere.
    expect(frame().url()).toMatch(/\/preview-frame\.html$/);
    expect(await f.locator('#stage table').count()).toBe(1);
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

  test('slides carry their numbers as the suite prints them; a hidden slide is marked; speaker notes follow their slide', async () => {
    const f = await show('talk.pptx');
    // The suite prints the shown slides only, each with its number.
    const printed = suiteLines('talk').map(squeeze).filter(Boolean);
    expect(printed).toEqual(['Opening slide', '1', 'Closing slide', '3']);
    const slides = await f.evaluate(() =>
      Array.from(document.querySelectorAll<HTMLElement>('.pptx-preview-slide-wrapper'), (s) => {
        const mark = s.querySelector('.slide-hidden-mark');
        const notes = s.nextElementSibling?.classList.contains('slide-notes') ? Array.from(s.nextElementSibling.querySelectorAll('p'), (p) => p.textContent) : [];
        const words = Array.from(s.querySelectorAll('p'), (p) => p.textContent?.trim()).filter(Boolean);
        return { words, hidden: s.dataset.hidden === 'true', mark: mark ? [mark.textContent, getComputedStyle(mark).textDecorationLine] : null, notes };
      }),
    );
    expect(slides).toEqual([
      { words: ['Opening slide', '1'], hidden: false, mark: null, notes: ['Greet the room and name the quarter.'] },
      { words: ['Spare slide, hidden', '2'], hidden: true, mark: ['2', 'line-through'], notes: [] },
      { words: ['Closing slide', '3'], hidden: false, mark: null, notes: ['Thank them; questions last.'] },
    ]);
    // The printed slides read as drawn.
    expect(slides.filter((s) => !s.hidden).flatMap((s) => s.words)).toEqual(printed);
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

  test('the pictures of the suite-made documents and deck show each one\'s opening in the stage, uncovered', async () => {
    const shots = join(buildDir(), 'e2e-screenshots');
    mkdirSync(shots, { recursive: true });
    const pictures: Buffer[] = [];
    for (const [name, opening] of [['report.docx', 'Quarterly report'], ['letter.docx', 'Harbour Lane Trading Ltd'], ['deck.pptx', 'Quarterly review']]) {
      const f = await show(name);
      // Where the opening's text is drawn, in the frame.
      const text = await f.evaluate((opening) => {
        const walk = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
        for (let node = walk.nextNode(); node; node = walk.nextNode()) {
          const at = node.textContent?.indexOf(opening) ?? -1;
          if (at < 0) continue;
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + opening.length);
          const r = range.getBoundingClientRect();
          return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
        }
        return null;
      }, opening);
      expect(text, name).not.toBeNull();
      // In the page: inside the stage and the window, and what lies at its middle is the frame.
      const seen = await page.evaluate((t) => {
        const frame = document.querySelector<HTMLIFrameElement>('iframe.file-preview-frame')!.getBoundingClientRect();
        const stage = document.querySelector('.file-preview-stage')!.getBoundingClientRect();
        const box = { left: frame.left + t.left, top: frame.top + t.top, right: frame.left + t.right, bottom: frame.top + t.bottom };
        const inside = (outer: { left: number; top: number; right: number; bottom: number }) =>
          box.left >= outer.left && box.top >= outer.top && box.right <= outer.right && box.bottom <= outer.bottom;
        const hit = document.elementFromPoint((box.left + box.right) / 2, (box.top + box.bottom) / 2);
        return { inStage: inside(stage), inWindow: inside({ left: 0, top: 0, right: innerWidth, bottom: innerHeight }), hit: hit?.tagName };
      }, text!);
      expect(seen, name).toEqual({ inStage: true, inWindow: true, hit: 'IFRAME' });
      const shot = await page.screenshot();
      pictures.push(shot);
      writeFileSync(join(shots, `office-${name.replace('.', '-')}.png`), shot);
    }
    expect(new Set(pictures.map((p) => p.toString('base64'))).size).toBe(pictures.length);
  });
});

describe('an old binary workbook', () => {
  test('is previewed with the cells the suite saved in it', async () => {
    await preview.open([listing['book.xls']]);
    await waitStatus('ready');
    await frame().waitForSelector('.sheet-view[data-read="done"]');
    const cells = () => frame().evaluate(() => Array.from(document.querySelectorAll('.sheet-row:not([hidden])'), (r) => Array.from(r.children, (c) => c.textContent).filter(Boolean)));
    const source = readFileSync(join(FIXTURES, 'book.fods'), 'utf8');
    const texts = Array.from(source.matchAll(/<text:p>([^<]*)<\/text:p>/g), (m) => m[1]);
    await expect.poll(async () => (await cells()).flat()).toEqual(texts);
  });
});

describe('files that cannot be previewed', () => {
  test.each([
    ['note.ppt', 'This is an Office file in an old binary format'],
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
