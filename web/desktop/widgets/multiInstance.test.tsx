// @vitest-environment jsdom
// Several instances of one widget on one page (grid duplicates, the hidden instance, the settings
// dialog's previews) edit one in-page copy: no instance overwrites another's change.
import { act, type ReactNode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { STICKY_NOTE_STORAGE_KEY } from './stickyNote';
import { COUNTDOWN_STORAGE_KEY } from './countdown';
import { TODO_STORAGE_KEY } from './todo';
import { mountTestRoot, type TestRoot } from '../../../tests/web/testRoot';

let view: TestRoot;
let I18nProvider: typeof import('../../common/i18n').I18nProvider;
let CountdownWidget: typeof import('./widgetSet').CountdownWidget;
let StickyNoteWidget: typeof import('./widgetSet').StickyNoteWidget;
let TodoWidget: typeof import('./widgetSet').TodoWidget;

// Each case is a fresh page load: the widgets' in-page copies start from storage again.
beforeEach(async () => {
  vi.useFakeTimers();
  vi.setSystemTime(new Date(2025, 2, 15, 10));
  localStorage.clear();
  vi.resetModules();
  ({ I18nProvider } = await import('../../common/i18n'));
  ({ CountdownWidget, StickyNoteWidget, TodoWidget } = await import('./widgetSet'));
  view = mountTestRoot();
});

afterEach(() => {
  view.unmount();
  document.body.innerHTML = '';
  vi.useRealTimers();
});

const render = (node: ReactNode) =>
  view.render(
    <I18nProvider locale="zh" setLocale={() => {}}>
      {node}
    </I18nProvider>,
  );
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));
const click = (el: Element) => act(() => (el as HTMLElement).click());
const type = (el: Element, value: string) =>
  act(() => {
    const input = el as HTMLInputElement;
    const setter = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(input), 'value')!.set!;
    setter.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
const cards = (cls: string) => [...view.container.querySelectorAll(`.${cls}`)];
const stored = (key: string) => JSON.parse(localStorage.getItem(key)!);

describe('two instances of one widget', () => {
  it('sticky notes: a note added in one and an edit in the other are both kept', () => {
    render(
      <>
        <StickyNoteWidget size="small" />
        <StickyNoteWidget size="large" />
      </>,
    );
    const [a, b] = cards('sticky-note-widget');
    click(a);
    click(document.querySelector('.sticky-note-sidebar .sticky-note-add')!);
    type(document.querySelector('.sticky-note-editor-title')!, '来自 A');
    click(document.querySelector('.sticky-note-modal-btn.is-close')!);
    advance(400);

    click(b.querySelector('.sticky-note-card-item:nth-child(2)')!);
    const editors = document.querySelectorAll('.sticky-note-editor-content');
    type(editors[editors.length - 1], '来自 B 的内容');
    advance(259);
    expect(stored(STICKY_NOTE_STORAGE_KEY).map((n: { title: string }) => n.title)).toEqual(['来自 A', '今日记录']);
    advance(1);
    const notes = stored(STICKY_NOTE_STORAGE_KEY);
    expect(notes.map((n: { title: string; content: string }) => [n.title, n.content])).toEqual([
      ['来自 A', ''],
      ['今日记录', '来自 B 的内容'],
    ]);
    expect(a.textContent).toContain('来自 A');
    expect(b.textContent).toContain('来自 A');
  });

  it('countdown: events added from both managers all reach storage', () => {
    render(
      <>
        <CountdownWidget size="medium" />
        <CountdownWidget size="large" />
      </>,
    );
    expect(stored(COUNTDOWN_STORAGE_KEY).items).toHaveLength(2);
    for (const [index, name] of [
      [0, '上线'],
      [1, '生日'],
    ] as const) {
      click(cards('countdown-widget')[index]);
      click(document.querySelector('.countdown-modal-add')!);
      type(document.querySelector('.countdown-editor input[type="text"]')!, name);
      click(document.querySelector('.countdown-save')!);
      click(document.querySelector('.countdown-modal .widget-modal-icon-btn-danger')!);
      advance(400);
    }
    expect(stored(COUNTDOWN_STORAGE_KEY).items.map((i: { name: string }) => i.name)).toEqual(['新年', '距离周末', '上线', '生日']);
    expect(cards('countdown-widget')[1].textContent).toContain('生日');
  });

  it('to-do: both instances follow a write by another page of the origin', () => {
    render(
      <>
        <TodoWidget size="small" />
        <TodoWidget size="medium" />
      </>,
    );
    const list = [{ id: 'todo-9', text: '别处写的', done: false, date: '2025-03-15', time: '12:00', color: '#FF3B30', createdAt: '2025-03-15T01:00:00.000Z' }];
    act(() => {
      localStorage.setItem(TODO_STORAGE_KEY, JSON.stringify(list));
      window.dispatchEvent(new StorageEvent('storage', { key: TODO_STORAGE_KEY }));
    });
    for (const card of cards('todo-widget')) expect(card.textContent).toContain('别处写的');
  });
});
