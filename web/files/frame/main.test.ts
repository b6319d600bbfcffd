// @vitest-environment jsdom
// The preview frame when a renderer fails outside the promise it returned: with slides drawn the
// preview stands; with nothing drawn the dialog is told of the failure.
import { afterEach, beforeAll, describe, expect, test, vi } from 'vitest';

const slides = vi.hoisted(() => ({ draw: true }));
vi.mock('pptx-preview', () => ({
  init: (stage: HTMLElement) => {
    const wrapper = document.createElement('div');
    wrapper.className = 'pptx-preview-wrapper';
    stage.append(wrapper);
    return {
      destroy: () => wrapper.remove(),
      preview: async () => {
        if (slides.draw) {
          const slide = document.createElement('div');
          slide.className = 'pptx-preview-slide-wrapper';
          wrapper.append(slide);
        }
        // The renderer's own later callback fails; the promise above has already settled.
        queueMicrotask(() =>
          window.dispatchEvent(new ErrorEvent('error', { error: new TypeError("Cannot read properties of undefined (reading 'lvl1')"), cancelable: true })),
        );
        if (!slides.draw) return new Promise(() => {});
      },
    };
  },
}));
// The document renderer's output: a wrapper holding one article of many paragraphs, with hostile bits.
const word = vi.hoisted(() => ({ paragraphs: 40 }));
vi.mock('docx-preview', () => ({
  parseAsync: async () => ({}),
  renderDocument: async () => {
    const style = document.createElement('style');
    style.textContent = '.docx-preview-document { color: black }';
    const wrapper = document.createElement('div');
    wrapper.className = 'docx-preview-document-wrapper';
    wrapper.innerHTML =
      '<section class="docx-preview-document"><article>' +
      Array.from({ length: word.paragraphs }, (_, i) => `<p>Paragraph ${i + 1}</p>`).join('') +
      '<p><a href="javascript:top.__pwned=1" target="_blank">click me</a><img src="x" onerror="top.__pwned=1"><script>top.__pwned=1</script></p>' +
      '<p><a href="#appendix">appendix</a><img class="far" src="//tracker.example/p.png"><img class="own" src="blob:null/1"></p>' +
      '</article></section>';
    // A table as the renderer makes it: its spans set as properties.
    const table = document.createElement('table');
    const cell = table.insertRow().insertCell();
    cell.rowSpan = 2;
    cell.colSpan = 4;
    cell.lang = 'zh-CN';
    wrapper.querySelector('article')!.append(table);
    return [style, wrapper];
  },
}));

const sent: unknown[] = [];
beforeAll(async () => {
  document.body.innerHTML = '<div id="stage"></div>';
  vi.spyOn(window, 'postMessage').mockImplementation((message: unknown) => void sent.push(message));
  await import('./main');
  // The frame loads the renderers' script with the first document, which sets them as this global;
  // set here first, a test's turns are the renderers' own.
  (window as unknown as { orvelaneRenderers: unknown }).orvelaneRenderers = await import('./renderers');
});
afterEach(() => {
  sent.length = 0;
});

const render = (mode = 'pptx') =>
  window.dispatchEvent(
    new MessageEvent('message', { data: { type: 'preview-render', mode, bytes: new ArrayBuffer(8), width: 860, sheet: 0 }, source: window, origin: location.origin }),
  );
const settle = () => new Promise((r) => setTimeout(r, 0));

describe('a presentation renderer failing on its own', () => {
  test('after the slides are drawn: the preview stands and the failure is handled', async () => {
    slides.draw = true;
    const seen: boolean[] = [];
    const note = (e: Event) => queueMicrotask(() => seen.push(e.defaultPrevented));
    window.addEventListener('error', note);
    render();
    await settle();
    window.removeEventListener('error', note);
    expect(sent.every((m) => (m as { type: string }).type === 'preview-ready')).toBe(true);
    expect(sent.length).toBeGreaterThan(0);
    expect(seen).toEqual([true]);
    expect(document.querySelector('#stage .pptx-preview-slide-wrapper')).not.toBeNull();
  });

  test('with nothing drawn: the dialog gets the failure, the stage is cleared', async () => {
    slides.draw = false;
    render();
    await settle();
    expect(sent).toEqual([{ type: 'preview-error', text: "Cannot read properties of undefined (reading 'lvl1')" }]);
    expect(document.querySelector('#stage')!.childElementCount).toBe(0);
  });
});

describe('a document', () => {
  test('is cleaned piece by piece as it joins the stage: every paragraph, no script, no handler, no address', async () => {
    render('word');
    const stage = document.querySelector<HTMLElement>('#stage')!;
    await vi.waitFor(() => expect(stage.dataset.drawn).toBe('done'));
    expect(stage.querySelectorAll('article > p')).toHaveLength(word.paragraphs + 2);
    expect(stage.querySelector('style')?.textContent).toContain('docx-preview-document');
    expect(stage.querySelectorAll('script, [onerror], [href], [target]')).toHaveLength(0);
    expect(stage.querySelector('a')?.textContent).toBe('click me');
    // Where links go is kept for the frame's own handling; spans and other values that are no address
    // stay; pictures come from the document only.
    expect(Array.from(stage.querySelectorAll('a'), (a) => a.dataset.link)).toEqual(['javascript:top.__pwned=1', '#appendix']);
    const cell = stage.querySelector('td')!;
    expect([cell.rowSpan, cell.colSpan, cell.lang]).toEqual([2, 4, 'zh-CN']);
    expect(stage.querySelector('img.far')?.hasAttribute('src')).toBe(false);
    expect(stage.querySelector('img.own')?.getAttribute('src')).toBe('blob:null/1');
    expect(sent.filter((m) => (m as { type: string }).type !== 'preview-ready')).toEqual([]);
    expect(sent.length).toBeGreaterThan(0);
  });
});
