// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { loadPageModule } from './loadPageModule';

const settle = (rel: string, href: string, kind: 'load' | 'error') => {
  const link = Array.from(document.head.querySelectorAll<HTMLLinkElement>(`link[rel="${rel}"]`)).find((l) => l.getAttribute('href') === href);
  link!.dispatchEvent(new Event(kind));
};

describe('loadPageModule', () => {
  it('links a stylesheet once, waits for it, and preloads modules', async () => {
    let imported = 0;
    const load = () => Promise.resolve(++imported);
    const first = loadPageModule(load, ['/assets/a.css', '/assets/dep.js']);
    await Promise.resolve();
    expect(imported).toBe(0);
    settle('stylesheet', '/assets/a.css', 'load');
    expect(await first).toBe(1);
    expect(await loadPageModule(load, ['/assets/a.css', '/assets/dep.js'])).toBe(2);
    expect(document.head.querySelectorAll('link[href="/assets/a.css"]')).toHaveLength(1);
    expect(document.head.querySelectorAll('link[rel="modulepreload"][href="/assets/dep.js"]')).toHaveLength(1);
  });

  it('skips a stylesheet the document already links', async () => {
    const link = document.createElement('link');
    link.rel = 'stylesheet';
    link.href = '/assets/linked.css';
    document.head.appendChild(link);
    expect(await loadPageModule(() => Promise.resolve('ok'), ['/assets/linked.css'])).toBe('ok');
    expect(document.head.querySelectorAll('link[href="/assets/linked.css"]')).toHaveLength(1);
  });

  it('fails with the stylesheet path when it does not load', async () => {
    const pending = loadPageModule(() => Promise.resolve('never'), ['/assets/broken.css']);
    settle('stylesheet', '/assets/broken.css', 'error');
    await expect(pending).rejects.toThrow('Unable to preload CSS for /assets/broken.css');
  });

  it('passes a failed import on', async () => {
    await expect(loadPageModule(() => Promise.reject(new Error('chunk missing')))).rejects.toThrow('chunk missing');
  });
});
