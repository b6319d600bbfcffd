// Clients of the page server from outside a browser: the bridge over a plain WebSocket (undici), sent
// with our own Host and Origin, and raw TCP connections that behave as badly as a test needs.
import { spawn } from 'node:child_process';
import { connect, type Socket } from 'node:net';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { Agent, WebSocket } from 'undici';
import { buildDir } from './browser';

// *.localhost names are the browser's to resolve; here they go to the loopback address.
const loopback = new Agent({
  connect: {
    lookup: (_host: string, opts: { all?: boolean }, cb: (...args: unknown[]) => void) =>
      opts?.all ? cb(null, [{ address: '127.0.0.1', family: 4 }]) : cb(null, '127.0.0.1', 4),
  } as never,
});

export interface Reply {
  id: number;
  ok: boolean;
  value: unknown;
}

export interface BridgeSocket {
  // Sends one invoke and resolves with its reply.
  invoke(cmd: string, args?: unknown): Promise<{ ok: boolean; value: unknown }>;
  // Sends a text or binary frame as it stands.
  send(frame: string | Uint8Array): void;
  // Every reply that arrived so far, in arrival order.
  replies: Reply[];
  // Hears each event sent to the socket's window (after a `plugin:event|listen`).
  onEvent?: (event: string, payload: unknown) => void;
  // Resolves with the close code and reason once the shell closes the socket.
  closed: Promise<{ code: number; reason: string }>;
  close(): void;
}

export async function openBridge(origin: string, secret: string, label = 'main'): Promise<BridgeSocket> {
  const url = `${origin.replace(/^http/, 'ws')}/__bridge?label=${encodeURIComponent(label)}&secret=${secret}`;
  const ws = new WebSocket(url, { dispatcher: loopback, headers: { Origin: origin } } as never);
  ws.binaryType = 'arraybuffer';
  const replies: Reply[] = [];
  const waiting = new Map<number, (r: Reply) => void>();
  let next = 1_000_000;
  ws.onmessage = (m) => {
    if (typeof m.data !== 'string') return;
    const f = JSON.parse(m.data);
    if (f.type === 'event') bridge.onEvent?.(f.event, f.payload);
    if (f.type !== 'reply') return;
    const r = { id: f.id, ok: f.ok, value: f.ok ? f.value : f.error };
    replies.push(r);
    waiting.get(f.id)?.(r);
  };
  const closed = new Promise<{ code: number; reason: string }>((resolve) => {
    ws.onclose = (e) => resolve({ code: e.code, reason: e.reason });
  });
  await new Promise<void>((resolve, reject) => {
    ws.onopen = () => resolve();
    ws.onerror = () => reject(new Error('bridge refused'));
  });
  const bridge: BridgeSocket = {
    invoke(cmd, args = {}) {
      const id = next++;
      const reply = new Promise<Reply>((resolve) => waiting.set(id, resolve));
      ws.send(JSON.stringify({ type: 'invoke', id, cmd, args }));
      return reply.then((r) => ({ ok: r.ok, value: r.value }));
    },
    send(frame) {
      ws.send(frame);
    },
    replies,
    closed,
    close() {
      ws.close();
    },
  };
  return bridge;
}

export interface RawConnection {
  socket: Socket;
  // Everything received so far.
  received(): string;
  // Resolves once the server closed (or reset) the connection.
  ended: Promise<void>;
  isEnded(): boolean;
}

export function openRaw(port: number): Promise<RawConnection> {
  return new Promise((resolve, reject) => {
    const socket = connect({ host: '127.0.0.1', port });
    let data = '';
    let done = false;
    const ended = new Promise<void>((end) => {
      socket.on('close', () => {
        done = true;
        end();
      });
    });
    socket.on('data', (d) => (data += d.toString('latin1')));
    socket.on('error', () => {});
    socket.once('connect', () => resolve({ socket, received: () => data, ended, isEnded: () => done }));
    socket.once('error', reject);
  });
}

// The status code of the first response on a connection, once its status line is in.
export function statusOf(text: string): number | undefined {
  const m = /^HTTP\/1\.1 (\d{3})/.exec(text);
  return m ? Number(m[1]) : undefined;
}

export interface StallingPeer {
  // How many of its connections the server has closed or reset so far.
  closed(): Promise<number>;
  stop(): void;
}

// A local process without the secret that takes no answers (tests/platform/appshell/stalling_peer.cpp):
// `connections` connections with a small receive buffer, each sending `requests` requests for `path`
// back to back and never reading. Resolves once all are sent.
export async function startStallingPeer(port: number, connections: number, requests: number, path: string, host: string): Promise<StallingPeer> {
  const proc = spawn(join(buildDir(), 'bin', 'orvelane-test-stalling-peer'), [String(port), String(connections), String(requests), path, host], {
    stdio: ['pipe', 'pipe', 'inherit'],
  });
  proc.stdin!.on('error', () => {}); // told to count after it ended: the exit says so
  const waiting: { resolve: (line: string) => void; reject: (e: Error) => void }[] = [];
  const early: string[] = [];
  let ended: Error | null = null;
  createInterface({ input: proc.stdout! }).on('line', (line) => (waiting.length ? waiting.shift()!.resolve(line) : early.push(line)));
  proc.on('exit', (code) => {
    ended = new Error(`the stalling peer ended with ${code}`);
    for (const w of waiting.splice(0)) w.reject(ended);
  });
  const next = () =>
    new Promise<string>((resolve, reject) => {
      if (early.length) resolve(early.shift()!);
      else if (ended) reject(ended);
      else waiting.push({ resolve, reject });
    });
  const opened = await next();
  if (opened !== `open ${connections}`) throw new Error(`the stalling peer said ${opened}`);
  return {
    async closed() {
      proc.stdin!.write('count\n');
      return Number(/^closed (\d+)$/.exec(await next())![1]);
    },
    stop() {
      proc.stdin!.end();
    },
  };
}
