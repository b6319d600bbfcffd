// The real program's page server and bridge under local clients that misbehave: refusals on the
// headers alone, the connection cap, time-outs, frames that are not calls, the secret's info file, and
// descriptors that no started program inherits.
import { afterAll, beforeAll, describe, expect, test } from 'vitest';
import { mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { buildDir } from './lib/browser';
import { rawRequest, startShell, waitFor, type ShellRun } from './lib/shell';
import { openBridge, openRaw, startStallingPeer, statusOf, type RawConnection } from './lib/sockets';
import { startWinsim, type WinsimRun } from './lib/winsim';

let session: WinsimRun;
let app: ShellRun;
let host: string;
// The info file goes into a folder the program has to make.
const infoRoot = mkdtempSync(join(tmpdir(), 'orvelane-info-'));

beforeAll(async () => {
  session = await startWinsim();
  app = await startShell({
    program: join(buildDir(), 'bin', 'orvelane-rireririv'),
    env: { WINSIM_SOCKET: session.socket },
    infoPath: join(infoRoot, 'made-by-the-program', 'shell-info.json'),
  });
  host = `orvelane.localhost:${app.port}`;
});

afterAll(async () => {
  await app?.stop();
  await session?.stop();
  rmSync(infoRoot, { recursive: true, force: true });
});

// Sends a request's headers (and nothing more) and resolves with the first response's status, or 0
// when the connection was closed without one.
async function statusOfHeaders(headers: string, port = app.port): Promise<number> {
  const c = await openRaw(port);
  c.socket.write(headers);
  const status = await waitFor('a response', () => statusOf(c.received()) ?? (c.isEnded() ? 0 : undefined));
  c.socket.destroy();
  return status;
}

describe('refusals on the headers alone', () => {
  test.each([
    ['a wrong Host announcing a 16 MiB body', `POST / HTTP/1.1\r\nHost: attacker.example\r\nContent-Length: 16777216\r\n\r\n`, 413],
    ['a chunked body', `POST / HTTP/1.1\r\nHost: HOST\r\nTransfer-Encoding: chunked\r\n\r\n`, 413],
    ['a GET with a body', `GET / HTTP/1.1\r\nHost: HOST\r\nContent-Length: 5\r\n\r\n`, 413],
    ['a wrong Host', `GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`, 403],
    ['an upgrade with a wrong Origin', `GET /__bridge?label=main&secret=SECRET HTTP/1.1\r\nHost: HOST\r\nConnection: Upgrade\r\nUpgrade: websocket\r\nSec-WebSocket-Version: 13\r\nSec-WebSocket-Key: MDEyMzQ1Njc4OWFiY2RlZg==\r\nOrigin: http://evil.localhost\r\n\r\n`, 403],
    ['our own page', `GET / HTTP/1.1\r\nHost: HOST\r\n\r\n`, 200],
  ])('%s is answered %i before any body is sent', async (_what, request, status) => {
    expect(await statusOfHeaders(request.replace('HOST', host).replace('SECRET', app.secret))).toBe(status);
  });

  test('sixty such requests at once are refused (or let go of past the cap), and a page is still served', async () => {
    const request = `POST / HTTP/1.1\r\nHost: attacker.example\r\nContent-Length: 16777216\r\n\r\n`;
    const statuses = await Promise.all(Array.from({ length: 60 }, () => statusOfHeaders(request)));
    expect(statuses.filter((s) => ![413, 503, 0].includes(s))).toEqual([]);
    expect(statuses).toContain(413);
    expect(await statusOfHeaders(`GET / HTTP/1.1\r\nHost: ${host}\r\n\r\n`)).toBe(200);
  });
});

describe('connections that say nothing', () => {
  test('past the cap the oldest idle ones are let go of, so a page still gets its answer', async () => {
    const silent: RawConnection[] = [];
    for (let i = 0; i < 100; i++) silent.push(await openRaw(app.port));
    expect(await statusOfHeaders(`GET / HTTP/1.1\r\nHost: ${host}\r\n\r\n`)).toBe(200);
    // The answer came after every silent connection was taken: no more than the cap are open.
    expect(openConnections(app.info().pid, app.port)).toBeLessThanOrEqual(48);
    await waitFor('the oldest silent connection to be closed', () => silent[0].isEnded());
    for (const c of silent) c.socket.destroy();
  });

  test('a request whose headers never end, and an idle keep-alive connection, are closed', async () => {
    const slow = await openRaw(app.port);
    slow.socket.write(`GET / HTTP/1.1\r\nHost: ${host}\r\nX-Slow: `);
    const idle = await openRaw(app.port);
    idle.socket.write(`GET / HTTP/1.1\r\nHost: ${host}\r\nConnection: keep-alive\r\n\r\n`);
    await waitFor('the keep-alive answer', () => statusOf(idle.received()));
    expect(statusOf(idle.received())).toBe(200);
    await Promise.all([slow.ended, idle.ended]);
    expect(slow.received()).toBe('');
  }, 120_000);
});

describe('connections that take no answers', () => {
  test('without the secret they hold no more than their share and go first; a page and its socket get in at once', async () => {
    // The largest script the page names, far more than the buffers of a small window hold.
    const index = (await rawRequest(app.port, '/', { Host: host })).body.toString();
    const scripts = [...index.matchAll(/"(\/assets\/[^"]+\.js)"/g)].map((m) => m[1]);
    const sizes = await Promise.all(scripts.map(async (path) => (await rawRequest(app.port, path, { Host: host })).body.length));
    const bundle = scripts[sizes.indexOf(Math.max(...sizes))];
    expect(Math.max(...sizes)).toBeGreaterThan(200_000);
    // A page's socket open before them is one of the good ones.
    const earlier = await openBridge(app.origin, app.secret);
    const peer = await startStallingPeer(app.port, 60, 40, bundle, host);
    try {
      const bridge = await openBridge(app.origin, app.secret);
      expect((await bridge.invoke('get_app_status')).ok).toBe(true);
      expect(await statusOfHeaders(`GET /index.html HTTP/1.1\r\nHost: ${host}\r\n\r\n`)).toBe(200);
      expect((await earlier.invoke('get_app_status')).ok).toBe(true);
      // 16 of the 48 places are all that connections without the secret may hold: the rest were let go of.
      await waitFor('the peer to hold its share only', async () => 60 - (await peer.closed()) <= 16);
      bridge.close();
    } finally {
      peer.stop();
      earlier.close();
    }
  });
});

describe('frames', () => {
  test('every frame with a readable id is answered once; the texts show floats as the records do', async () => {
    const bridge = await openBridge(app.origin, app.secret);
    expect(await bridge.invoke('set_desktop_icon_visible', { visible: 1e300 })).toEqual({
      ok: false,
      value: 'invalid args `visible` for command `set_desktop_icon_visible`: invalid type: floating point `1e+300`, expected a boolean',
    });
    const frames: [number, string, string][] = [
      [41, '{"type":"invoke","id":41,"cmd":"open_url","args":{"url":-0}}',
        'invalid args `url` for command `open_url`: invalid type: floating point `-0.0`, expected a string'],
      [42, '{"type":"invoke","id":42,"cmd":"get_app_status","args":{"x":1e400}}',
        'malformed invoke frame: number out of range at line 1 column 65'],
      [43, '{"type":"invoke","cmd":"get_app_status","args":{"x":1e400},"id":43}',
        'malformed invoke frame: number out of range at line 1 column 57'],
      [44, '{"type":"invoke","id":44,"cmd":"get_app_status","args":[]}',
        'malformed invoke frame: key `args`: invalid type: sequence, expected a map'],
      [45, '{"type":"invoke","id":45,"cmd":7}', 'malformed invoke frame: key `cmd`: invalid type: integer `7`, expected a string'],
      [46, '{"type":"invoke","id":46,"cmd":"get_app_status"', 'malformed invoke frame: EOF while parsing an object at line 1 column 47'],
    ];
    for (const [, text] of frames) bridge.send(text);
    const ids = frames.map(([id]) => id);
    await waitFor('the answers', () => ids.every((id) => bridge.replies.some((r) => r.id === id)));
    // A call after them proves no second answer is on its way.
    expect((await bridge.invoke('get_app_status')).ok).toBe(true);
    for (const [id, , error] of frames) {
      expect(bridge.replies.filter((r) => r.id === id)).toEqual([{ id, ok: false, value: error }]);
    }
    expect(bridge.replies.filter((r) => ids.includes(r.id)).map((r) => r.id)).toEqual(ids);
    bridge.close();
  });

  test('a frame without a readable id closes the socket with the reason', async () => {
    for (const frame of ['{"type":"invoke","cmd":"get_app_status","args":{}}', '{"id":-3}', 'not json', new Uint8Array([0, 0])]) {
      const bridge = await openBridge(app.origin, app.secret);
      bridge.send(frame);
      expect(await bridge.closed).toEqual({ code: 1007, reason: 'malformed invoke frame: no readable id' });
    }
  });
});

describe('out of descriptors', () => {
  let tight: ShellRun;
  let tightSession: WinsimRun;

  beforeAll(async () => {
    // A limit a little above what the program holds when idle, so that a few connections exhaust it.
    const limit = descriptors(app.info().pid).size + 16;
    tightSession = await startWinsim();
    tight = await startShell({
      program: '/usr/bin/prlimit',
      args: [`--nofile=${limit}:${limit}`, join(buildDir(), 'bin', 'orvelane-rireririv')],
      env: { WINSIM_SOCKET: tightSession.socket },
    });
  });
  afterAll(async () => {
    await tight?.stop();
    await tightSession?.stop();
  });

  const cpuSeconds = (pid: number) => {
    const f = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
    return (Number(f[11]) + Number(f[12])) / 100;
  };

  test('silent connections are let go of for a page; sockets that cannot be let go of make accept wait', async () => {
    const pid = tight.info().pid;
    const tightHost = `orvelane.localhost:${tight.port}`;
    const silent: RawConnection[] = [];
    for (let i = 0; i < 40; i++) silent.push(await openRaw(tight.port));
    expect(await statusOfHeaders(`GET / HTTP/1.1\r\nHost: ${tightHost}\r\n\r\n`, tight.port)).toBe(200);
    for (const c of silent) c.socket.destroy();

    // Pages' sockets are never let go of: open them until one is no longer taken (not taken within 3 s:
    // nothing tells a waiting connect from a refused one sooner).
    const sockets = [];
    for (;;) {
      const opened = await Promise.race([
        openBridge(tight.origin, tight.secret).catch(() => undefined),
        new Promise<undefined>((r) => setTimeout(r, 3000)),
      ]);
      if (!opened) break;
      sockets.push(opened);
      expect(sockets.length).toBeLessThan(100);
    }
    // Out of descriptors with nothing to let go, the accept loop pauses instead of spinning a core.
    const before = cpuSeconds(pid);
    const started = Date.now();
    await new Promise((r) => setTimeout(r, 2000)); // the span the CPU time is measured over
    expect(cpuSeconds(pid) - before).toBeLessThan((Date.now() - started) / 1000 / 2);
    for (const b of sockets) b.close();
    await waitFor('a page to be served again', async () => (await statusOfHeaders(`GET / HTTP/1.1\r\nHost: ${tightHost}\r\n\r\n`, tight.port)) === 200);
  }, 120_000);
});

// The program's established TCP connections on its page port (its own descriptors only).
function openConnections(pid: number, port: number): number {
  const inodes = new Set<string>();
  for (const table of ['tcp', 'tcp6']) {
    let text = '';
    try {
      text = readFileSync(`/proc/${pid}/net/${table}`, 'utf8');
    } catch {
      continue;
    }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length < 10) continue;
      if (parseInt(f[1].split(':')[1], 16) === port && f[3] === '01') inodes.add(f[9]);
    }
  }
  return [...descriptors(pid).values()].filter((what) => inodes.has(/^socket:\[(\d+)\]$/.exec(what)?.[1] ?? '')).length;
}

// The open descriptors of a process: number → what it is ("socket:[123]", a path, ...).
function descriptors(pid: number): Map<number, string> {
  const out = new Map<number, string>();
  for (const fd of readdirSync(`/proc/${pid}/fd`)) {
    try {
      out.set(Number(fd), readlinkSync(`/proc/${pid}/fd/${fd}`));
    } catch {
      // closed while we looked
    }
  }
  return out;
}

function watchdogOf(pid: number): number | undefined {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const args = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (args[0].endsWith('orvelane-system-state-watchdog') && args.includes('--watch') && args.includes(String(pid))) {
        return Number(entry);
      }
    } catch {
      // ended while we looked
    }
  }
  return undefined;
}

test('every descriptor of the program is close-on-exec, and the watchdog holds none of them', async () => {
  const pid = app.info().pid;
  // A page connected and a request in flight, so the bridge's sockets are among them.
  const bridge = await openBridge(app.origin, app.secret);
  await bridge.invoke('get_app_status');
  // What the program's launchers hand down (this test process holds the same) is not the program's own.
  const handedDown = new Set(descriptors(process.pid).values());
  const leaking: string[] = [];
  for (const [fd, what] of descriptors(pid)) {
    if (fd <= 2 || handedDown.has(what)) continue;
    let flags: number;
    try {
      flags = parseInt(/flags:\s*([0-7]+)/.exec(readFileSync(`/proc/${pid}/fdinfo/${fd}`, 'utf8'))![1], 8);
    } catch {
      continue;
    }
    if (!(flags & 0o2000000)) leaking.push(`${fd} ${what}`);
  }
  expect(leaking).toEqual([]);

  const watchdog = await waitFor('the watchdog', () => watchdogOf(pid));
  const own = new Set([...descriptors(pid).values()]);
  const inherited = [...descriptors(watchdog)].filter(([fd, what]) => fd > 2 && own.has(what) && !what.startsWith('/dev/'));
  expect(inherited).toEqual([]);
  bridge.close();
});

test('the info file that holds the secret is for the user alone, and so is the folder made for it', () => {
  expect(statSync(app.infoPath).mode & 0o777).toBe(0o600);
  expect(statSync(dirname(app.infoPath)).mode & 0o777).toBe(0o700);
});
