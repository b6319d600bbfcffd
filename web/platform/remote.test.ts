// @vitest-environment jsdom
import { afterEach, beforeEach, expect, test, vi } from 'vitest';

// A page reads the element once: each case is a fresh page.
let remoteAddress: typeof import('./remote').remoteAddress;
beforeEach(async () => {
  vi.resetModules();
  ({ remoteAddress } = await import('./remote'));
});
afterEach(() => {
  document.head.innerHTML = '';
});

function meta(content: string) {
  document.head.innerHTML = `<meta name="orvelane-remote-addresses" content="${content}">`;
}

test('the shell names the addresses; the built-in default fills the rest', () => {
  meta('{&quot;update&quot;:&quot;https://127.0.0.1:4430/&quot;,&quot;odd&quot;:&quot;javascript:x&quot;}');
  expect(remoteAddress('update', 'https://default.test')).toBe('https://127.0.0.1:4430');
  expect(remoteAddress('odd', 'https://default.test')).toBe('https://default.test');
  expect(remoteAddress('webApi', 'https://api.test')).toBe('https://api.test');
});

test.each(['', 'not json', '[1]', '"text"'])('an unusable element (%j) gives the defaults', (content) => {
  meta(content);
  expect(remoteAddress('update', 'https://default.test')).toBe('https://default.test');
});
