// The shell's bridge as pages use it: two windows, commands with one reply each, events to all windows
// and to one label, the permission table, the refusals of foreign pages, origins, hosts and secrets, and
// a page that stops reading.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { createServer, type Server, type ServerResponse } from 'node:http';
import { closeSync, mkdirSync, mkdtempSync, openSync, readFileSync, rmSync, symlinkSync, writeFileSync, writeSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import type { AddressInfo } from 'node:net';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { connectPage, type PageBridge } from './lib/page-bridge';
import { rawRequest, startShell, upgradeHeaders, waitFor, type ShellRun } from './lib/shell';
import { openBridge } from './lib/sockets';
import { moduleBundle } from './lib/web-api';

const ONE_PIXEL_PNG = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';

let shell: ShellRun;
let browser: Browser;
let main: Page;
let dock: Page;
let mainBridge: PageBridge;
let dockBridge: PageBridge;
const files = mkdtempSync(join(tmpdir(), 'orvelane-scope-'));
const desk = join(files, 'Desktop');

beforeAll(async () => {
  mkdirSync(join(desk, 'deeper'), { recursive: true });
  writeFileSync(join(desk, 'note.txt'), 'on the desktop');
  // An SVG that would mark the document and reach for the run's secret if its script ran.
  writeFileSync(
    join(desk, 'trap.svg'),
    '<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10"><rect width="10" height="10" fill="red"/>' +
      '<script>document.documentElement.setAttribute("data-ran", document.cookie || "yes")</script></svg>',
  );
  writeFileSync(join(desk, 'page.html'), '<p>a page</p><script>document.title = "ran"</script>');
  writeFileSync(join(desk, 'dot.png'), Buffer.from(ONE_PIXEL_PNG, 'base64'));
  writeFileSync(join(desk, 'deeper', 'inner.txt'), 'one level down');
  writeFileSync(join(files, 'secret.txt'), 'outside');
  symlinkSync(join(files, 'secret.txt'), join(desk, 'link.txt'));
  shell = await startShell({ env: { ORVELANE_TEST_FILE_SCOPE: desk } });
  browser = await launchBrowser();
  main = await browser.context.newPage();
  dock = await browser.context.newPage();
  await main.goto(shell.windowUrl('main'));
  await dock.goto(shell.windowUrl('dock-window'));
  mainBridge = await connectPage(main);
  dockBridge = await connectPage(dock);
});

afterAll(async () => {
  await browser?.close();
  await shell?.stop();
  rmSync(files, { recursive: true, force: true });
});

describe('commands', () => {
  test('a command answers its caller once, knowing the calling window', async () => {
    const fromMain = await mainBridge.invoke('echo', { text: '你好', n: 1 });
    expect(fromMain).toEqual({ ok: true, value: { args: { text: '你好', n: 1 }, window: 'main' }, replies: 1 });
    const fromDock = await dockBridge.invoke('echo', {});
    expect(fromDock.value).toEqual({ args: {}, window: 'dock-window' });
  });

  test('errors, late answers, forgotten calls and unknown names', async () => {
    expect(await mainBridge.invoke('fail', { why: 'x' })).toEqual({ ok: false, value: '测试失败: x', replies: 1 });
    expect(await mainBridge.invoke('later')).toEqual({ ok: true, value: 'first', replies: 1 });
    expect(await mainBridge.invoke('forget')).toMatchObject({ ok: false, value: 'Command forget ended without a reply' });
    for (const name of ['Echo', 'echo ', 'ech']) {
      expect(await mainBridge.invoke(name)).toEqual({ ok: false, value: `Command ${name} not found`, replies: 1 });
    }
  });

  test('binary results arrive as binary data, up to the bridge\'s limit', async () => {
    expect(await mainBridge.invoke('bytes')).toMatchObject({ ok: true, value: { bytes: [0, 1, 2, 254, 255] } });
    const over = 256 * 1024 * 1024 + 1;
    expect(await mainBridge.invoke('bytes', { size: over })).toEqual({
      ok: false,
      value: `binary reply of ${over} bytes is over the bridge's limit of 268435456 bytes`,
      replies: 1,
    });
  });
});

describe('events', () => {
  test('an event to all windows reaches both, one to a label only that window', async () => {
    await mainBridge.listen('ping');
    await dockBridge.listen('ping');
    await mainBridge.invoke('plugin:event|emit', { event: 'ping', payload: { n: 1 } });
    await mainBridge.invoke('plugin:event|emit_to', { target: 'dock-window', event: 'ping', payload: { n: 2 } });
    await mainBridge.invoke('broadcast', { event: 'ping', payload: 'native-all' });
    await mainBridge.invoke('notify', { label: 'main', event: 'ping', payload: 'native-main' });
    const dockSeen = await waitFor('dock events', async () => {
      const e = await dockBridge.events();
      return e.length >= 3 ? e : undefined;
    });
    const mainSeen = await waitFor('main events', async () => {
      const e = await mainBridge.events();
      return e.length >= 3 ? e : undefined;
    });
    expect(mainSeen).toEqual([
      { event: 'ping', payload: { n: 1 }, source: 'main' },
      { event: 'ping', payload: 'native-all', source: null },
      { event: 'ping', payload: 'native-main', source: null },
    ]);
    expect(dockSeen).toEqual([
      { event: 'ping', payload: { n: 1 }, source: 'main' },
      { event: 'ping', payload: { n: 2 }, source: 'main' },
      { event: 'ping', payload: 'native-all', source: null },
    ]);
  });

  test('a payload written as JSON text keeps its key order; text that is not JSON is refused', async () => {
    await mainBridge.listen('ordered');
    expect(await mainBridge.invoke('broadcast_text', { event: 'ordered', text: '{"zeta":1,"alpha":[2]}' })).toMatchObject({
      ok: true,
    });
    const seen = await waitFor('the ordered event', async () => (await mainBridge.events()).find((e) => e.event === 'ordered'));
    expect(Object.keys(seen.payload as object)).toEqual(['zeta', 'alpha']);
    expect(await mainBridge.invoke('broadcast_text', { event: 'ordered', text: '{"zeta":' })).toMatchObject({
      ok: false,
      value: 'event payload is not JSON',
    });
  });
});

describe('permissions of the shell commands', () => {
  test('granted window commands run from the window; others are refused with the ACL text', async () => {
    expect(await dockBridge.invoke('plugin:window|show')).toMatchObject({ ok: true, value: null });
    expect(await dockBridge.invoke('plugin:window|is_maximized')).toMatchObject({ ok: true, value: false });
    expect((await dockBridge.invoke('plugin:window|scale_factor')).value).toBe(1);
    for (const key of ['plugin:window|set_focus', 'plugin:autostart|enable', 'plugin:global-shortcut|register', 'plugin:app|set_app_theme']) {
      expect(await mainBridge.invoke(key)).toEqual({ ok: false, value: `Command ${key} not allowed by ACL`, replies: 1 });
    }
  });

  test('the opener opens web and mail addresses only', async () => {
    expect((await mainBridge.invoke('plugin:opener|open_url', { url: 'https://example.com/a' })).ok).toBe(true);
    expect((await mainBridge.invoke('plugin:opener|open_url', { url: 'mailto:a@b.c' })).ok).toBe(true);
    for (const url of ['file:///etc/passwd', 'myapp://run']) {
      expect(await mainBridge.invoke('plugin:opener|open_url', { url })).toMatchObject({ ok: false });
    }
    await waitFor('the opener record', () => (shell.info().opened.length >= 2 ? true : undefined));
    expect(shell.info().opened).toEqual(['https://example.com/a', 'mailto:a@b.c']);
  });

  // A link in a previewed document reaches the opener as any page's call does.
  test('what the opener hands the shell cannot end its quotes or its line', async () => {
    expect((await mainBridge.invoke('plugin:opener|open_url', { url: 'https://example.com/x" --flag=evil' })).ok).toBe(true);
    for (const url of ['https://example.com/a\nb', 'https://example.com/a\r\n--flag=evil']) {
      expect(await mainBridge.invoke('plugin:opener|open_url', { url })).toMatchObject({ ok: false });
    }
    await waitFor('the opener record', () => (shell.info().opened.includes('https://example.com/x%22%20--flag=evil') ? true : undefined));
    expect(shell.info().opened.some((u) => /["\r\n ]/.test(u))).toBe(false);
  });

  test("the opener's record keeps only the latest opens", async () => {
    // Sent side by side; one more after all are answered writes a record that holds them all.
    const opens = Array.from({ length: 300 }, (_, i) => mainBridge.invoke('plugin:opener|open_url', { url: `https://example.com/${i}` }));
    expect((await Promise.all(opens)).every((r) => r.ok)).toBe(true);
    expect((await mainBridge.invoke('plugin:opener|open_url', { url: 'https://example.com/300' })).ok).toBe(true);
    await waitFor('the last open', () => (shell.info().opened.at(-1) === 'https://example.com/300' ? true : undefined));
    const opened = shell.info().opened;
    expect(opened).toHaveLength(256);
    expect(opened.every((u) => /^https:\/\/example\.com\/\d+$/.test(u))).toBe(true);
  });

  test('a page with another label is refused every shell command', async () => {
    const page = await browser.context.newPage();
    await page.goto(`${shell.origin}/?view=main#orvelane-window=intruder&orvelane-secret=${shell.secret}`);
    const b = await connectPage(page);
    expect((await b.invoke('plugin:window|show')).value).toBe('Command plugin:window|show not allowed by ACL');
    await page.close();
  });
});

describe('who may talk to the shell', () => {
  let foreign: Server;
  let foreignOrigin: string;

  beforeAll(async () => {
    foreign = createServer((_req, res) => res.writeHead(200, { 'content-type': 'text/html' }).end('<p>elsewhere</p>'));
    await new Promise<void>((r) => foreign.listen(0, '127.0.0.1', r));
    foreignOrigin = `http://127.0.0.1:${(foreign.address() as AddressInfo).port}`;
  });
  afterAll(() => foreign?.close());

  test('a page of a foreign origin cannot open the bridge, even knowing the secret', async () => {
    const page = await browser.context.newPage();
    await page.goto(foreignOrigin);
    const result = await page.evaluate(
      (url) =>
        new Promise<string>((resolve) => {
          const ws = new WebSocket(url);
          ws.onopen = () => resolve('open');
          ws.onerror = () => resolve('refused');
        }),
      `ws://orvelane.localhost:${shell.port}/__bridge?label=main&secret=${shell.secret}`,
    );
    expect(result).toBe('refused');
    await page.close();
  });

  test('upgrades with a wrong Origin, Host or secret are refused', async () => {
    const host = `orvelane.localhost:${shell.port}`;
    const good = `/__bridge?label=main&secret=${shell.secret}`;
    expect((await rawRequest(shell.port, good, upgradeHeaders(host, shell.origin))).status).toBe(101);
    const refused = [
      [good, upgradeHeaders(host, 'http://evil.localhost:' + shell.port)],
      [good, upgradeHeaders(host, null)],
      [good, upgradeHeaders(`127.0.0.1:${shell.port}`, shell.origin)],
      ['/__bridge?label=main&secret=00', upgradeHeaders(host, shell.origin)],
      ['/__bridge?label=main', upgradeHeaders(host, shell.origin)],
    ] as const;
    for (const [path, headers] of refused) {
      expect((await rawRequest(shell.port, path, headers)).status).toBe(403);
    }
  });

  test('pages are served only under the origin host name', async () => {
    expect((await rawRequest(shell.port, '/', { Host: `orvelane.localhost:${shell.port}` })).status).toBe(200);
    expect((await rawRequest(shell.port, '/', { Host: `127.0.0.1:${shell.port}` })).status).toBe(403);
    expect((await rawRequest(shell.port, '/', { Host: `attacker.example:${shell.port}` })).status).toBe(403);
  });

  test('injected inline script does not run in a served page, the bundle itself does', async () => {
    await waitFor('the view to render', async () => ((await main.locator('#root').innerHTML()) !== '' ? true : undefined));
    const ran = await main.evaluate(() => {
      const s = document.createElement('script');
      s.textContent = 'window.__injected = true';
      document.head.appendChild(s);
      return (window as unknown as { __injected?: boolean }).__injected ?? false;
    });
    expect(ran).toBe(false);
  });
});

describe('local files', () => {
  const get = (path: string, cookie: string | null) =>
    rawRequest(shell.port, `/__localfile/${encodeURIComponent(path)}`, {
      Host: `orvelane.localhost:${shell.port}`,
      ...(cookie ? { Cookie: `orvelane_secret=${cookie}` } : {}),
    });

  test('files directly in an allowed folder are served to holders of the secret', async () => {
    const ok = await get(join(desk, 'note.txt'), shell.secret);
    expect(ok.status).toBe(200);
    expect(ok.body.toString()).toBe('on the desktop');
    expect((await get(join(desk, 'note.txt'), null)).status).toBe(403);
    expect((await get(join(desk, 'note.txt'), 'wrong')).status).toBe(403);
  });

  test('every answer is nosniff; types that can hold script get a policy that runs none of it', async () => {
    const cases: [string, string, boolean][] = [
      ['note.txt', 'text/plain', false],
      ['dot.png', 'image/png', false],
      ['trap.svg', 'image/svg+xml', true],
      ['page.html', 'text/html', true],
    ];
    for (const [name, type, inert] of cases) {
      const r = await get(join(desk, name), shell.secret);
      expect(r.status, name).toBe(200);
      expect(r.headers['content-type'], name).toBe(type);
      expect(r.headers['x-content-type-options'], name).toBe('nosniff');
      expect(String(r.headers['content-security-policy'] ?? '').startsWith('sandbox;'), name).toBe(inert);
    }
    expect((await get(join(desk, 'missing.txt'), shell.secret)).headers['x-content-type-options']).toBe('nosniff');
    // A NUL is refused, not read as the end of the path.
    const cut = await rawRequest(shell.port, `/__localfile/${encodeURIComponent(join(desk, 'note.txt'))}%00.png`, {
      Host: `orvelane.localhost:${shell.port}`,
      Cookie: `orvelane_secret=${shell.secret}`,
    });
    expect(cut.status).toBe(403);
  });

  test('an SVG opened as a document runs no script and has no origin of ours; images still show', async () => {
    const url = (name: string) => `${shell.origin}/__localfile/${encodeURIComponent(join(desk, name))}?secret=${shell.secret}`;
    const page = await browser.context.newPage();
    await page.goto(url('trap.svg'));
    expect(await page.evaluate(() => document.documentElement.getAttribute('data-ran'))).toBeNull();
    expect(await page.evaluate(() => window.origin)).toBe('null');
    await page.goto(url('page.html'));
    expect(await page.title()).not.toBe('ran');
    await page.close();
    // In one of our pages the same files are pictures as before.
    const sizes = await main.evaluate(
      (urls) =>
        Promise.all(
          urls.map(
            (src) =>
              new Promise<number>((resolve) => {
                const img = new Image();
                img.onload = () => resolve(img.naturalWidth);
                img.onerror = () => resolve(-1);
                img.src = src;
              }),
          ),
        ),
      [url('trap.svg'), url('dot.png')],
    );
    expect(sizes).toEqual([10, 1]);
  });

  test('nothing outside, deeper, through a link or by climbing out is served', async () => {
    for (const path of [
      join(files, 'secret.txt'),
      join(desk, 'deeper', 'inner.txt'),
      join(desk, 'link.txt'),
      `${desk}/../secret.txt`,
      '/etc/passwd',
      desk,
    ]) {
      expect((await get(path, shell.secret)).status, path).toBe(403);
    }
  });

  // A sparse 3 GiB video: its last bytes are a marker, the rest reads as zeros and costs no disk.
  const BIG = 3 * 1024 ** 3;
  const bigVideo = () => {
    const path = join(desk, 'big.mp4');
    const fd = openSync(path, 'w');
    writeSync(fd, Buffer.from('END-OF-VIDEO'), 0, 12, BIG - 12);
    closeSync(fd);
    return path;
  };
  const residentBytes = () => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${shell.info().pid}/status`, 'utf8'))![1]) * 1024;

  test('a big video is answered in the ranges asked for, read from disk as it goes', async () => {
    const path = bigVideo();
    const ranged = (range: string) =>
      rawRequest(shell.port, `/__localfile/${encodeURIComponent(path)}`, {
        Host: `orvelane.localhost:${shell.port}`,
        Cookie: `orvelane_secret=${shell.secret}`,
        Range: range,
      });
    const cases: [string, number, string | undefined, Buffer][] = [
      ['bytes=0-99', 206, `bytes 0-99/${BIG}`, Buffer.alloc(100)],
      ['bytes=-12', 206, `bytes ${BIG - 12}-${BIG - 1}/${BIG}`, Buffer.from('END-OF-VIDEO')],
      [`bytes=${BIG - 4}-`, 206, `bytes ${BIG - 4}-${BIG - 1}/${BIG}`, Buffer.from('IDEO')],
      [`bytes=${BIG - 3}-${BIG + 1000}`, 206, `bytes ${BIG - 3}-${BIG - 1}/${BIG}`, Buffer.from('DEO')],
      [`bytes=${BIG}-`, 416, `bytes */${BIG}`, Buffer.from('range not satisfiable')],
    ];
    for (const [range, status, contentRange, body] of cases) {
      const r = await ranged(range);
      expect(r.status, range).toBe(status);
      expect(r.headers['content-range'], range).toBe(contentRange);
      expect(r.body.equals(body), range).toBe(true);
      if (status === 206) expect(r.headers['accept-ranges'], range).toBe('bytes');
    }
    // A whole answer (no range, or several) starts at once and holds no more than a piece in memory.
    const before = residentBytes();
    for (const range of [undefined, 'bytes=0-0,5-9']) {
      const first = await new Promise<{ status: number; length: string | undefined; chunk: number }>((resolve, reject) => {
        const req = request(
          {
            host: '127.0.0.1',
            port: shell.port,
            path: `/__localfile/${encodeURIComponent(path)}`,
            headers: { Host: `orvelane.localhost:${shell.port}`, Cookie: `orvelane_secret=${shell.secret}`, ...(range ? { Range: range } : {}) },
          },
          (res) => {
            res.once('data', (c: Buffer) => {
              resolve({ status: res.statusCode ?? 0, length: res.headers['content-length'], chunk: c.length });
              req.destroy();
            });
          },
        );
        req.on('error', (e) => (req.destroyed ? undefined : reject(e)));
        req.end();
      });
      expect(first, String(range)).toMatchObject({ status: 200, length: String(BIG) });
      expect(first.chunk).toBeGreaterThan(0);
    }
    expect(residentBytes() - before).toBeLessThan(64 * 1024 * 1024);
    rmSync(path);
  });
});

describe('a page that does not read', () => {
  // Stops a page's thread (and with it its reading of the socket) in a synchronous request until the
  // test answers it.
  let holder: Server;
  let holdUrl: string;
  let held: ServerResponse | null = null;
  let page: Page;
  let platformSource: string;
  const MiB = 1024 * 1024;

  beforeAll(async () => {
    holder = createServer((_req, res) => (held = res));
    await new Promise<void>((r) => holder.listen(0, '127.0.0.1', r));
    holdUrl = `http://127.0.0.1:${(holder.address() as AddressInfo).port}/hold`;
    platformSource = await moduleBundle('web/platform/index.ts', '__platform');
    // web/platform as the pages have it, in a document of the main window that runs no view; the
    // sockets it opens tell the test how each ended.
    page = await browser.context.newPage();
    await page.goto(shell.quietUrl('main'));
    await page.evaluate(() => {
      const w = window as unknown as Record<string, unknown>;
      const closes: { code: number; reason: string }[] = [];
      w.__closes = closes;
      const Plain = WebSocket;
      w.WebSocket = class extends Plain {
        constructor(url: string | URL) {
          super(url);
          this.addEventListener('close', (e) => closes.push({ code: e.code, reason: e.reason }));
        }
      };
    });
    await page.evaluate(platformSource);
    await page.evaluate(async () => {
      const w = window as unknown as { __platform: { listen: (e: string, cb: (e: { payload: { n: unknown } }) => void) => Promise<unknown> }; __heard: unknown[] };
      w.__heard = [];
      await w.__platform.listen('flood', (e) => w.__heard.push(e.payload.n));
    });
  });
  afterAll(async () => {
    if (held && !held.headersSent) held.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end();
    holder?.close();
    await page?.close();
  });

  // Resolves once the page's thread waits in its request, with the end of that wait.
  async function stopReading(): Promise<{ stopped: Promise<void> }> {
    held = null;
    const stopped = page.evaluate((url) => {
      const x = new XMLHttpRequest();
      x.open('GET', url, false);
      x.send();
    }, holdUrl);
    stopped.catch(() => {}); // a test that fails while the page waits ends it from afterAll
    await waitFor('the page to wait', () => held !== null);
    return { stopped };
  }
  function readAgain({ stopped }: { stopped: Promise<void> }): Promise<void> {
    held!.writeHead(200, { 'Access-Control-Allow-Origin': '*' }).end('go on');
    return stopped;
  }
  const heard = () => page.evaluate(() => (window as unknown as { __heard: unknown[] }).__heard);
  const closes = () => page.evaluate(() => (window as unknown as { __closes: { code: number; reason: string }[] }).__closes);
  const residentBytes = () => Number(/VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${shell.info().pid}/status`, 'utf8'))![1]) * 1024;

  test('a page that was only slow gets every event on the same socket', async () => {
    const emitter = await openBridge(shell.origin, shell.secret, 'dock-window');
    const stopped = await stopReading();
    const fill = 'x'.repeat(MiB);
    // Within the bound even if none of it went into the socket's buffers.
    for (let n = 0; n < 7; n++) expect((await emitter.invoke('broadcast', { event: 'flood', payload: { n, fill } })).ok).toBe(true);
    await readAgain(stopped);
    await waitFor('the events', async () => (await heard()).length >= 7);
    expect(await heard()).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(await closes()).toEqual([]);
    emitter.close();
  });

  test('past the bound the socket is closed with the reason, memory stays bounded, and the page listens again', async () => {
    const emitter = await openBridge(shell.origin, shell.secret, 'dock-window');
    const stopped = await stopReading();
    const fill = 'x'.repeat(MiB);
    const before = residentBytes();
    let most = before;
    for (let n = 0; n < 200; n++) {
      expect((await emitter.invoke('broadcast', { event: 'flood', payload: { n: 100 + n, fill } })).ok).toBe(true);
      most = Math.max(most, residentBytes());
    }
    // 200 MiB of events went to the page; what waits for it is 8 MiB at most.
    expect(most - before).toBeLessThan(64 * MiB);
    await readAgain(stopped);
    await waitFor('the close', async () => (await closes()).length > 0);
    expect(await closes()).toEqual([{ code: 1008, reason: 'page not reading: over 8388608 bytes or 16384 frames waiting' }]);
    // The page opens a socket of its own and listens again: an event sent now reaches it.
    await waitFor('the page to hear again', async () => {
      await emitter.invoke('broadcast', { event: 'flood', payload: { n: 'again' } });
      return (await heard()).includes('again');
    });
    const calls = await page.evaluate(() => (window as unknown as { __platform: { invoke: (c: string, a: unknown) => Promise<unknown> } }).__platform.invoke('echo', { text: 'still here' }));
    expect(calls).toEqual({ args: { text: 'still here' }, window: 'main' });
    emitter.close();
  }, 180_000);
});
