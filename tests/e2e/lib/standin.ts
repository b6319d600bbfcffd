// Starts the remote-services stand-in (tests/standin/server.mjs) for a test and talks to its control API:
// faults per route, the request log, the route modules' own controls, and the environment that points a
// program at it.
import { spawn, type ChildProcess } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { waitFor } from './shell';

export interface StandinInfo {
  pid: number;
  http: string;
  https: string;
  ca: string;
  spki: string;
  pubkey: string;
  addresses: Record<string, string>;
}

export interface StandinRequest {
  seq: number;
  scheme: 'http' | 'https';
  method: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  status: number;
  fault: string | null;
}

export type FaultMode =
  | 'slow-connect'
  | 'slow-head'
  | 'slow-body'
  | 'status'
  | 'malformed'
  | 'duplicate-keys'
  | 'oversized'
  | 'body'
  | 'head-405';

export interface Standin {
  info: StandinInfo;
  setFault(path: string, mode: FaultMode, params?: Record<string, unknown>): Promise<void>;
  clearFaults(): Promise<void>;
  log(): Promise<StandinRequest[]>;
  clearLog(): Promise<void>;
  // POST /__standin/<module>/<action>, e.g. control('update/release', {version: '0.5.0'}).
  control(action: string, args?: Record<string, unknown>): Promise<unknown>;
  // The variables that point a program at the stand-in: one per named remote address, and its CA file.
  env(): Record<string, string>;
  // Chromium flags that make a browser trust the stand-in's certificate.
  chromiumArgs(): string[];
  stop(): Promise<void>;
}

export const STANDIN_PROGRAM = fileURLToPath(new URL('../../standin/server.mjs', import.meta.url));

// "update" → ORVELANE_REMOTE_UPDATE, "webApi" → ORVELANE_REMOTE_WEB_API (as the program reads them).
export function remoteAddressVariable(name: string): string {
  return `ORVELANE_REMOTE_${name.replace(/([a-z0-9])([A-Z])/g, '$1_$2').toUpperCase()}`;
}

export async function startStandin(): Promise<Standin> {
  let out = '';
  const proc: ChildProcess = spawn(process.execPath, [STANDIN_PROGRAM, '--exit-on-stdin-close'], {
    stdio: ['pipe', 'pipe', 'pipe'],
  });
  proc.stdout!.on('data', (d) => (out += d));
  proc.stderr!.on('data', (d) => (out += d));
  const info = await waitFor('the stand-in to listen', () => {
    if (proc.exitCode !== null) throw new Error(`the stand-in exited with ${proc.exitCode}: ${out}`);
    const line = /^standin (.*)$/m.exec(out);
    return line ? (JSON.parse(line[1]) as StandinInfo) : undefined;
  });
  const call = async (method: string, path: string, body?: unknown) => {
    const res = await fetch(`${info.http}/__standin/${path}`, {
      method,
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const value: unknown = await res.json();
    if (!res.ok) throw new Error(`stand-in control ${path}: ${JSON.stringify(value)}`);
    return value;
  };
  return {
    info,
    async setFault(path, mode, params = {}) {
      await call('POST', 'faults', { path, mode, ...params });
    },
    async clearFaults() {
      await call('DELETE', 'faults');
    },
    async log() {
      return (await call('GET', 'log')) as StandinRequest[];
    },
    async clearLog() {
      await call('DELETE', 'log');
    },
    control: (action, args = {}) => call('POST', action, args),
    env() {
      const env: Record<string, string> = { ORVELANE_REMOTE_CA_FILE: info.ca };
      for (const [name, url] of Object.entries(info.addresses)) env[remoteAddressVariable(name)] = url;
      return env;
    },
    chromiumArgs: () => [`--ignore-certificate-errors-spki-list=${info.spki}`],
    async stop() {
      if (proc.exitCode !== null) return;
      proc.kill('SIGTERM');
      await waitFor('the stand-in to end', () => proc.exitCode !== null || proc.signalCode !== null, 5_000).catch(() =>
        proc.kill('SIGKILL'),
      );
    },
  };
}
