// @vitest-environment jsdom
import { expect, test } from 'vitest';
import { installLinkOpener } from './opener';

function click(el: Element, init: MouseEventInit = {}) {
  const ev = new MouseEvent('click', { bubbles: true, cancelable: true, button: 0, ...init });
  el.dispatchEvent(ev);
  return ev;
}

test('new-window links with web, mail and phone addresses go to the system', () => {
  document.body.innerHTML = `
    <a id="blank" target="_blank" href="https://example.com/a"><span id="inner">x</span></a>
    <a id="same" href="https://example.com/b">b</a>
    <a id="mail" target="_blank" href="mailto:a@b.c">m</a>
    <a id="file" target="_blank" href="file:///etc/passwd">f</a>
    <a id="rel" target="_blank" href="/local">l</a>
    <a id="none" target="_blank">n</a>
    <a id="handled" target="_blank" href="https://example.com/h">h</a>`;
  const opened: string[] = [];
  installLinkOpener(document, (u) => opened.push(u));
  document.getElementById('handled')!.addEventListener('click', (e) => e.preventDefault());
  const $ = (id: string) => document.getElementById(id)!;

  expect(click($('inner')).defaultPrevented).toBe(true);
  click($('same'));
  click($('same'), { ctrlKey: true });
  click($('same'), { shiftKey: true, altKey: true });
  click($('blank'), { button: 1 });
  click($('blank'), { metaKey: true });
  click($('mail'));
  expect(click($('file')).defaultPrevented).toBe(false);
  click($('rel'));
  click($('none'));
  click($('handled'));
  expect(opened).toEqual(['https://example.com/a', 'https://example.com/b', 'mailto:a@b.c', 'http://localhost:3000/local']);
});
