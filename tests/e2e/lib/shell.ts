// Starts a program on the application shell with a free port and its own runtime folder, and reads the
// origin, the run's secret and each window's page URL from the shell's info file.
import { spawn, type ChildProcess } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { request } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { buildDir } from './browser';

export interface ShellInfo {
  origin: string;
  secret: string;
  pid: number;
  windows: Record<string, { url: string; visible: boolean }>;
  opened: string[];
  installs: string[];
}

export interface ShellRun {
  origin: string;
  secret: string;
  port: number;
  dir: string;
  infoPath: string;
  proc: ChildProcess;
  output(): string;
  info(): ShellInfo;
  windowUrl(label: string): string;
  // A document of the program's origin with a window's identity that runs no view: it makes no
  // requests and saves nothing by itself, so a test calling the program from it hears only its own.
  quietUrl(label: string): string;
  stop(): Promise<void>;
}

export function testShellProgram(): string {
  return join(buildDir(), 'bin', 'orvelane-appshell-test-shell');
}

export async function waitFor<T>(
  what: string,
  probe: () => T | undefined | null | false | Promise<T | undefined | null | false>,
  timeoutMs = 15_000,
): Promise<T> {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await probe();
    if (v !== undefined && v !== null && v !== false) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

export async function startShell(
  opts: { program?: string; env?: Record<string, string>; args?: string[]; dir?: string; infoPath?: string } = {},
): Promise<ShellRun> {
  const dir = opts.dir ?? mkdtempSync(join(tmpdir(), 'orvelane-shell-'));
  const infoPath = opts.infoPath ?? join(dir, 'shell-info.json');
  let out = '';
  const proc = spawn(opts.program ?? testShellProgram(), opts.args ?? [], {
    env: {
      ...process.env,
      ORVELANE_APPSHELL_PORT: '0',
      ORVELANE_APPSHELL_INFO: infoPath,
      ORVELANE_APPSHELL_RUNTIME_DIR: dir,
      APPDATA: join(dir, 'roaming'),
      LOCALAPPDATA: join(dir, 'local'),
      ...opts.env,
    },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  proc.stdout!.on('data', (d) => (out += d));
  proc.stderr!.on('data', (d) => (out += d));
  const read = (): ShellInfo | undefined => {
    if (!existsSync(infoPath)) return undefined;
    try {
      return JSON.parse(readFileSync(infoPath, 'utf8')) as ShellInfo;
    } catch {
      return undefined;
    }
  };
  const first = await waitFor('the shell to start', () => {
    if (proc.exitCode !== null) throw new Error(`shell exited with ${proc.exitCode}: ${out}`);
    const i = read();
    return i && Object.keys(i.windows).length > 0 ? i : undefined;
  });
  const port = Number(new URL(first.origin).port);
  return {
    origin: first.origin,
    secret: first.secret,
    port,
    dir,
    infoPath,
    proc,
    output: () => out,
    info: () => read() ?? first,
    windowUrl: (label) => {
      const w = (read() ?? first).windows[label];
      if (!w) throw new Error(`no window ${label}`);
      return w.url;
    },
    quietUrl: (label) => `${first.origin}/wallpaper_mist_dark.png#orvelane-window=${encodeURIComponent(label)}&orvelane-secret=${first.secret}`,
    async stop() {
      if (proc.exitCode === null) {
        proc.kill('SIGTERM');
        await waitFor('the shell to end', () => proc.exitCode !== null || proc.signalCode !== null, 5_000).catch(() =>
          proc.kill('SIGKILL'),
        );
      }
      if (!opts.dir) rmSync(dir, { recursive: true, force: true });
    },
  };
}

export interface RawResponse {
  status: number;
  headers: Record<string, string | string[] | undefined>;
  body: Buffer;
}

// A request to the shell's loopback port with any Host and headers (the names under *.localhost need
// no resolver this way).
export function rawRequest(port: number, path: string, headers: Record<string, string> = {}): Promise<RawResponse> {
  return new Promise((resolve, reject) => {
    const req = request({ host: '127.0.0.1', port, path, method: 'GET', headers }, (res) => {
      const chunks: Buffer[] = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode ?? 0, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('upgrade', (res, socket) => {
      socket.destroy();
      resolve({ status: res.statusCode ?? 101, headers: res.headers, body: Buffer.alloc(0) });
    });
    req.on('error', reject);
    req.end();
  });
}

// The headers of a WebSocket upgrade to the bridge.
export function upgradeHeaders(host: string, origin: string | null): Record<string, string> {
  const h: Record<string, string> = {
    Host: host,
    Connection: 'Upgrade',
    Upgrade: 'websocket',
    'Sec-WebSocket-Version': '13',
    'Sec-WebSocket-Key': Buffer.from('0123456789abcdef').toString('base64'),
  };
  if (origin) h.Origin = origin;
  return h;
}
