// The embedded bundle as the shell serves it: the request paths of the asset table's edge cases, the
// content types and the pages' policy.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { rawRequest, startShell, type ShellRun } from './lib/shell';

let shell: ShellRun;
let host: string;
let page: string;
let module: string;

beforeAll(async () => {
  shell = await startShell();
  host = `orvelane.localhost:${shell.port}`;
  page = (await rawRequest(shell.port, '/', { Host: host })).body.toString('utf8');
  module = /src="(\/assets\/[^"]+\.js)"/.exec(page)![1];
});

afterAll(async () => {
  await shell?.stop();
});

const get = (path: string) => rawRequest(shell.port, path, { Host: host });

test('request paths resolve as the table lists them', async () => {
  const js = await get(module);
  expect(js.status).toBe(200);
  const upper = module.toUpperCase();
  const cases: [string, 'page' | 'module', string][] = [
    ['/', 'page', 'text/html'],
    ['/?view=ai-chat&q=%E4%BD%A0%E5%A5%BD', 'page', 'text/html'],
    ['/?view=dock-window', 'page', 'text/html'],
    [`${module}/`, 'module', 'text/javascript'],
    [module.replace('/assets/', '/assets%2F'), 'module', 'text/javascript'],
    [module.replace('/assets/', '/assets\\'), 'module', 'text/javascript'],
    [module.replace('/assets/', '/assets//'), 'module', 'text/javascript'],
    [module.replace('/assets/', '/./assets/'), 'module', 'text/javascript'],
    [upper, 'page', 'text/html'],
    ['/assets', 'page', 'text/html'],
    ['/assets/', 'page', 'text/html'],
    ['/assets/../index.html', 'page', 'text/html'],
    ['/index', 'page', 'text/html'],
    ['/no/such/file.css', 'page', 'text/html'],
  ];
  for (const [path, what, type] of cases) {
    const res = await get(path);
    expect(res.status, path).toBe(200);
    expect(res.headers['content-type'], path).toBe(type);
    expect(res.body.equals(what === 'page' ? Buffer.from(page) : js.body), path).toBe(true);
    expect(res.headers['access-control-allow-origin'], path).toBe(shell.origin);
    expect(res.headers['cache-control'], path).toBeUndefined();
    expect(res.headers.etag, path).toBeUndefined();
  }
});

test('images are typed by their signature, style sheets by their extension', async () => {
  const png = await get('/wallpaper_mist_dark.png');
  expect(png.headers['content-type']).toBe('image/png');
  expect(png.body.subarray(1, 4).toString()).toBe('PNG');
  expect((await get('/theme_dark_preview.jpg')).headers['content-type']).toBe('image/jpeg');
  const css = /href="(\/assets\/[^"]+\.css)"/.exec(page)![1];
  expect((await get(css)).headers['content-type']).toBe('text/css');
});

test('pages carry a policy that allows the bundle and nothing inline', async () => {
  const res = await get('/');
  const policy = String(res.headers['content-security-policy']);
  const scripts = policy.split(';').find((d) => d.trim().startsWith('script-src'))!;
  expect(scripts).toContain("'self'");
  expect(scripts).not.toContain('unsafe');
  expect(policy).toMatch(/'sha256-[A-Za-z0-9+/]{43}='/);
  expect(policy).toContain("object-src 'none'");
  expect((await get(module)).headers['content-security-policy']).toBeUndefined();
});
