import { afterEach, describe, expect, test, vi } from 'vitest';
import { readIdentity, type SocketLike } from './bridge';
import { LogicalSize } from './index';

class FakeSocket implements SocketLike {
  binaryType = 'blob';
  readyState = 0;
  sent: (string | Uint8Array)[] = [];
  onopen: ((ev: unknown) => void) | null = null;
  onclose: ((ev: unknown) => void) | null = null;
  onerror: ((ev: unknown) => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  send(data: string | ArrayBufferLike | Uint8Array) {
    this.sent.push(data as string | Uint8Array);
  }
  close() {
    this.onclose?.({});
  }
  openNow() {
    this.readyState = 1;
    this.onopen?.({});
  }
  deliver(frame: unknown) {
    this.onmessage?.({ data: typeof frame === 'string' || frame instanceof ArrayBuffer ? frame : JSON.stringify(frame) });
  }
  frames(): Record<string, unknown>[] {
    return this.sent.filter((f): f is string => typeof f === 'string').map((f) => JSON.parse(f));
  }
}

const g = globalThis as Record<string, unknown>;
afterEach(() => {
  delete g.window;
  delete g.WebSocket;
});

function openedAs(hash: string) {
  const location = { hash, protocol: 'http:', host: 'x', pathname: '/', search: '' };
  g.window = { location, history: { state: null, replaceState: () => {} } };
}

// A page loaded again in a shell window, its sockets fakes.
async function setup(label = 'main') {
  let socket: FakeSocket | null = null;
  openedAs(`#orvelane-window=${label}&orvelane-secret=s`);
  g.WebSocket = function FakeWebSocket() {
    return (socket = new FakeSocket());
  };
  vi.resetModules();
  const page = await import('./index');
  return { page, socket: () => socket! };
}

describe('identity', () => {
  // Every frame of the session's desktop view shares one session storage.
  const sharedStorage = () => {
    const store = new Map<string, string>();
    return {
      getItem: (k: string) => store.get(k) ?? null,
      setItem: (k: string, v: string) => void store.set(k, v),
    } as unknown as Storage;
  };

  test('a reloaded page keeps its own window though another window\'s page wrote the shared storage', () => {
    const storage = sharedStorage();
    expect(readIdentity({ hash: '#orvelane-window=dock-window&orvelane-secret=abc' }, storage)).toEqual({ label: 'dock-window', secret: 'abc' });
    expect(readIdentity({ hash: '#orvelane-window=top-bar&orvelane-secret=abc' }, storage)).toEqual({ label: 'top-bar', secret: 'abc' });
    // The dock's page loaded again, from its address without the secret.
    expect(readIdentity({ hash: '#orvelane-window=dock-window' }, storage)).toEqual({ label: 'dock-window', secret: 'abc' });
  });

  test.each([
    ['no fragment', ''],
    ['another fragment', '#other'],
    ['a secret without a window', '#orvelane-secret=abc'],
  ])('no identity from %s', (_, hash) => {
    const storage = sharedStorage();
    readIdentity({ hash: '#orvelane-window=main&orvelane-secret=abc' }, storage);
    expect(readIdentity({ hash }, storage)).toBeNull();
  });

  test('the secret leaves the address; the window stays in it', async () => {
    const replaced: string[] = [];
    const { page } = await setup('dock-window');
    (g.window as { history: { replaceState(s: unknown, t: string, url: string): void } }).history.replaceState = (_s, _t, url) => void replaced.push(url);
    expect(page.isInShell()).toBe(true);
    expect(replaced).toEqual(['/#orvelane-window=dock-window']);
  });

  test('a page refused its storage (framed by another site) still connects by its address', async () => {
    openedAs('#orvelane-window=top-bar&orvelane-secret=abc');
    Object.defineProperty(globalThis, 'sessionStorage', {
      configurable: true,
      get: () => {
        throw new Error('Access is denied for this document.');
      },
    });
    try {
      g.WebSocket = FakeSocket;
      vi.resetModules();
      const page = await import('./index');
      expect(page.isInShell()).toBe(true);
    } finally {
      delete g.sessionStorage;
    }
  });
});

describe('invoke', () => {
  test('queues until open, and each reply settles its own call', async () => {
    const { page, socket } = await setup();
    const a = page.invoke<number>('one', { x: 1 });
    const b = page.invoke('two');
    const s = socket();
    expect(s.sent).toHaveLength(0);
    s.openNow();
    const [fa, fb] = s.frames();
    expect(fa).toMatchObject({ type: 'invoke', cmd: 'one', args: { x: 1 } });
    expect(fb).toMatchObject({ cmd: 'two', args: {} });
    s.deliver({ type: 'reply', id: fb.id, ok: false, error: 'Command two not found' });
    s.deliver({ type: 'reply', id: fa.id, ok: true, value: 42 });
    s.deliver({ type: 'reply', id: fa.id, ok: true, value: 43 }); // a second reply is ignored
    await expect(a).resolves.toBe(42);
    await expect(b).rejects.toBe('Command two not found');
  });

  test('binary args go as a binary frame; a binary result is the very buffer of the frame after its reply', async () => {
    const { page, socket } = await setup();
    const p = page.invoke('bytes', new Uint8Array([1, 2, 3]));
    const q = page.invoke('json');
    const s = socket();
    s.openNow();
    const sent = s.sent[0] as Uint8Array;
    const headLength = new DataView(sent.buffer, sent.byteOffset).getUint32(0, false);
    const header = JSON.parse(new TextDecoder().decode(sent.subarray(4, 4 + headLength)));
    expect(header).toMatchObject({ type: 'invoke', cmd: 'bytes' });
    expect([...sent.subarray(4 + headLength)]).toEqual([1, 2, 3]);
    const bytes = new Uint8Array([9, 8]).buffer;
    s.deliver({ type: 'reply', id: header.id, ok: true, bytes: 2 });
    s.deliver(bytes);
    // A binary frame nobody announced settles nothing.
    s.deliver(new Uint8Array([7]).buffer);
    s.deliver({ type: 'reply', id: header.id + 1, ok: true, value: { bytes: 1 } });
    expect(await p).toBe(bytes);
    await expect(q).resolves.toEqual({ bytes: 1 });
  });

  test('a binary result in several frames is gathered whole, in order, and a frame after it settles nothing more', async () => {
    const { page, socket } = await setup();
    // The announced length and the frames that bring it.
    const cases: [number, number[]][] = [
      [0, [0]],
      [5, [5]],
      [7, [3, 3, 1]],
      [600, [256, 256, 88]],
    ];
    const calls = cases.map(() => page.invoke('bytes', {}));
    const s = socket();
    s.openNow();
    const ids = s.frames().map((f) => Number(f.id));
    let next = 0;
    for (const [[size, pieces], i] of cases.map((c, i) => [c, i] as const)) {
      s.deliver({ type: 'reply', id: ids[i], ok: true, bytes: size });
      for (const n of pieces) s.deliver(Uint8Array.from({ length: n }, () => next++ % 251).buffer);
    }
    s.deliver(new Uint8Array([1]).buffer);
    let from = 0;
    for (const [[size], i] of cases.map((c, i) => [c, i] as const)) {
      const got = (await calls[i]) as ArrayBuffer;
      expect([...new Uint8Array(got)], `${size} bytes`).toEqual(Array.from({ length: size }, (_, k) => (from + k) % 251));
      from += size;
    }
  });

  test('a closed connection rejects the calls still waiting', async () => {
    const { page, socket } = await setup();
    const p = page.invoke('slow');
    socket().openNow();
    socket().close();
    await expect(p).rejects.toBe('bridge connection closed');
    const q = page.invoke('again');
    socket().openNow();
    socket().onclose?.({ code: 1007, reason: 'malformed invoke frame: no readable id' });
    await expect(q).rejects.toBe('bridge connection closed: malformed invoke frame: no readable id');
  });
});

describe('events', () => {
  test('one listen per event name; unlisten only after the last callback', async () => {
    const { page, socket } = await setup();
    const seen: unknown[] = [];
    const p1 = page.listen('tick', (e) => seen.push(['a', e.payload]));
    const s = socket();
    s.openNow();
    s.deliver({ type: 'reply', id: s.frames()[0].id, ok: true, value: null });
    const off1 = await p1;
    const off2 = await page.listen('tick', (e) => seen.push(['b', e.payload]));
    expect(s.frames().filter((f) => f.cmd === 'plugin:event|listen')).toHaveLength(1);
    s.deliver({ type: 'event', event: 'tick', payload: 1, source: null });
    off1();
    s.deliver({ type: 'event', event: 'tick', payload: 2, source: null });
    expect(s.frames().some((f) => f.cmd === 'plugin:event|unlisten')).toBe(false);
    off2();
    expect(s.frames().filter((f) => f.cmd === 'plugin:event|unlisten')).toHaveLength(1);
    expect(seen).toEqual([['a', 1], ['b', 1], ['b', 2]]);
  });

  test('a page that listens opens a socket again after the shell closed its own and listens again; each failed try waits longer', async () => {
    vi.useFakeTimers();
    try {
      const { page, socket } = await setup();
      const seen: unknown[] = [];
      const listening = page.listen('tick', (e) => seen.push(e.payload));
      const first = socket();
      first.openNow();
      first.deliver({ type: 'reply', id: first.frames()[0].id, ok: true, value: null });
      await listening;
      first.onclose?.({ code: 1008, reason: 'page not reading: over 8388608 bytes or 16384 frames waiting' });
      expect(socket()).toBe(first);
      vi.advanceTimersByTime(100);
      const second = socket();
      expect(second).not.toBe(first);
      second.onclose?.({ code: 1006, reason: '' }); // refused: the next try waits twice as long
      vi.advanceTimersByTime(100);
      expect(socket()).toBe(second);
      vi.advanceTimersByTime(100);
      const third = socket();
      expect(third).not.toBe(second);
      third.openNow();
      expect(third.frames()).toMatchObject([{ cmd: 'plugin:event|listen', args: { event: 'tick' } }]);
      third.deliver({ type: 'event', event: 'tick', payload: 1, source: null });
      expect(seen).toEqual([1]);
    } finally {
      vi.useRealTimers();
    }
  });

  test('emit and emitTo name the event, the payload and the target', async () => {
    const { page, socket } = await setup();
    void page.emit('ping', { n: 1 });
    void page.emitTo('dock-window', 'pong');
    socket().openNow();
    const [a, b] = socket().frames();
    expect(a).toMatchObject({ cmd: 'plugin:event|emit', args: { event: 'ping', payload: { n: 1 } } });
    expect(b).toMatchObject({ cmd: 'plugin:event|emit_to', args: { target: 'dock-window', event: 'pong', payload: null } });
  });
});

test('window operations carry the window label', async () => {
  const { page, socket } = await setup('floating-ball');
  const w = page.getCurrentWindow();
  void w.setSize(new LogicalSize(10, 20));
  socket().openNow();
  expect(w.label).toBe('floating-ball');
  expect(socket().frames()[0]).toMatchObject({
    cmd: 'plugin:window|set_size',
    args: { label: 'floating-ball', value: { type: 'Logical', width: 10, height: 20 } },
  });
});

test('an update downloads with its progress on a channel, then installs', async () => {
  const { page, socket } = await setup();
  const checked = page.check();
  const s = socket();
  s.openNow();
  const checkFrame = s.frames()[0];
  expect(checkFrame).toMatchObject({ cmd: 'plugin:updater|check' });
  s.deliver({
    type: 'reply',
    id: checkFrame.id,
    ok: true,
    value: { rid: 7, currentVersion: '0.4.1', version: '0.5.0', date: null, body: 'notes', rawJson: {} },
  });
  const update = (await checked)!;
  expect(update.version).toBe('0.5.0');
  const events: unknown[] = [];
  const done = update.downloadAndInstall((e) => events.push(e));
  await Promise.resolve();
  const download = s.frames()[1];
  expect(download).toMatchObject({ cmd: 'plugin:updater|download', args: { rid: 7 } });
  const channel = (download.args as { onEvent: number }).onEvent;
  s.deliver({ type: 'channel', id: channel, message: { event: 'Started', data: { contentLength: 10 } } });
  s.deliver({ type: 'channel', id: channel, message: { event: 'Finished' } });
  s.deliver({ type: 'reply', id: download.id, ok: true, value: null });
  await new Promise((r) => setTimeout(r, 0));
  s.deliver({ type: 'channel', id: channel, message: { event: 'Progress', data: { chunkLength: 1 } } });
  const install = s.frames()[2];
  expect(install).toMatchObject({ cmd: 'plugin:updater|install', args: { rid: 7 } });
  s.deliver({ type: 'reply', id: install.id, ok: true, value: null });
  await done;
  expect(events).toEqual([{ event: 'Started', data: { contentLength: 10 } }, { event: 'Finished' }]);
});
