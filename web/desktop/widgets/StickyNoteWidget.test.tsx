// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { mountTestRoot, type TestRoot } from '../../../tests/web/testRoot';

let view: TestRoot;

// Each case is a fresh page load: the widgets' in-page copies start from storage again.
beforeEach(async () => {
  localStorage.clear();
  vi.resetModules();
  const { I18nProvider } = await import('../../common/i18n');
  const { StickyNoteWidget } = await import('./StickyNoteWidget');
  view = mountTestRoot();
  view.render(
    <I18nProvider locale="zh" setLocale={() => {}}>
      <StickyNoteWidget size="large" />
    </I18nProvider>,
  );
  act(() => view.container.querySelector<HTMLElement>('.sticky-note-widget')!.click());
});

afterEach(() => {
  view.unmount();
  document.body.innerHTML = '';
});

const click = (selector: string) => act(() => document.querySelector<HTMLElement>(selector)!.click());

describe('a new sticky note', () => {
  test.each([
    { what: "the sidebar's add button", before: () => {}, add: '.sticky-note-sidebar .sticky-note-add' },
    {
      what: "the empty editor's add button",
      before: () => {
        click('.sticky-note-sidebar [aria-label^="删除"]');
        click('.countdown-delete-confirm-danger');
      },
      add: '.sticky-note-editor-empty .sticky-note-add',
    },
  ])('from $what takes the typing in its title, its placeholder title selected', ({ before, add }) => {
    before();
    click(add);
    const title = document.querySelector<HTMLInputElement>('.sticky-note-editor-title')!;
    expect(document.activeElement).toBe(title);
    expect([title.selectionStart, title.selectionEnd]).toEqual([0, title.value.length]);
    expect(title.value).toBe('未命名便签');
  });
});
