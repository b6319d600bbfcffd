import { describe, expect, test } from 'vitest';
import { createThumbnails } from './thumbnails';

// Decodes answered by the test, one promise per file asked.
function harness() {
  const asked: { url: string; edge: number; answer: (ok: boolean) => void }[] = [];
  const thumbnails = createThumbnails({
    fetch: async (url) => new Blob([url]),
    shrink: (blob, edge) =>
      new Promise((resolve, reject) => {
        void blob.text().then((url) => asked.push({ url, edge, answer: (ok) => (ok ? resolve(new Blob([`small ${url}`])) : reject(new Error('bad'))) }));
      }),
    objectUrl: () => `blob:${asked.at(-1)!.url}`,
  });
  const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
  return { thumbnails, asked, settle };
}

describe('grid pictures', () => {
  test('one is made at a time, each once, and kept with failures for the page', async () => {
    const h = harness();
    const heard: (string | null)[] = [];
    h.thumbnails.want('a', '/a.jpg', 130, (url) => heard.push(url));
    h.thumbnails.want('b', '/b.jpg', 130, (url) => heard.push(url));
    h.thumbnails.want('a', '/a.jpg', 130, (url) => heard.push(url));
    await h.settle();
    expect(h.asked.map((a) => [a.url, a.edge])).toEqual([['/a.jpg', 130]]);
    h.asked[0].answer(true);
    await h.settle();
    expect(heard).toEqual(['blob:/a.jpg', 'blob:/a.jpg']);
    expect(h.asked.map((a) => a.url)).toEqual(['/a.jpg', '/b.jpg']);
    h.asked[1].answer(false);
    await h.settle();
    expect(heard).toEqual(['blob:/a.jpg', 'blob:/a.jpg', null]);

    // Known ones answer at once and decode nothing again.
    h.thumbnails.want('a', '/a.jpg', 130, (url) => heard.push(url));
    h.thumbnails.want('b', '/b.jpg', 130, (url) => heard.push(url));
    expect(heard.slice(3)).toEqual(['blob:/a.jpg', null]);
    expect([h.thumbnails.known('a'), h.thumbnails.known('b'), h.thumbnails.known('c')]).toEqual(['blob:/a.jpg', null, undefined]);
    await h.settle();
    expect(h.asked).toHaveLength(2);
  });

  test('a picture no card waits for is not made; the one being made is finished', async () => {
    const h = harness();
    const heard: string[] = [];
    const leaveA = h.thumbnails.want('a', '/a.jpg', 64, () => heard.push('a'));
    const leaveB = h.thumbnails.want('b', '/b.jpg', 64, () => heard.push('b'));
    h.thumbnails.want('c', '/c.jpg', 64, () => heard.push('c'));
    await h.settle();
    leaveA();
    leaveB();
    h.asked[0].answer(true);
    await h.settle();
    expect(h.asked.map((a) => a.url)).toEqual(['/a.jpg', '/c.jpg']);
    h.asked[1].answer(true);
    await h.settle();
    expect(heard).toEqual(['c']);
    expect(h.thumbnails.known('a')).toBe('blob:/a.jpg');
  });
});
