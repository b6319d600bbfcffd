// The maker's web API: its base address, the absolute URL of a path on it and the headers every
// request carries. Requests send no credentials; bodies are read under a size cap.
import { remoteAddress } from '../api';

// Outside the shell (which hands every page the build's address, or the one its environment gives).
const BUILT_IN_BASE_URL = 'https://api.orvelane.invalid';

// The base address in force (an origin; any path it carries is dropped by apiUrl).
export function webApiBaseUrl(): string {
  return remoteAddress('webApi', BUILT_IN_BASE_URL);
}

export function apiUrl(path: string): string {
  return new URL(path, webApiBaseUrl()).toString();
}

export function apiHeaders(extra: Record<string, string> = {}): Record<string, string> {
  return { 'ngrok-skip-browser-warning': 'true', ...extra };
}

// The caller's signal and a time-out in one; `dispose` clears the timer once the exchange is over.
export function signalWithTimeout(signal: AbortSignal | undefined, ms: number): { signal: AbortSignal; dispose: () => void } {
  const controller = new AbortController();
  const onAbort = () => controller.abort(signal?.reason);
  if (signal?.aborted) controller.abort(signal.reason);
  else signal?.addEventListener('abort', onAbort, { once: true });
  const timer = setTimeout(() => controller.abort(new DOMException('The operation timed out.', 'TimeoutError')), ms);
  return {
    signal: controller.signal,
    dispose: () => {
      clearTimeout(timer);
      signal?.removeEventListener('abort', onAbort);
    },
  };
}

export class BodyTooLargeError extends Error {
  constructor(limit: number) {
    super(`响应内容超过 ${limit} 字节`);
    this.name = 'BodyTooLargeError';
  }
}

// The whole body as text, failing once it passes `limit` bytes (the rest is not read).
export async function readTextCapped(response: Response, limit: number): Promise<string> {
  const declared = Number(response.headers.get('content-length'));
  if (Number.isFinite(declared) && declared > limit) {
    await response.body?.cancel().catch(() => {});
    throw new BodyTooLargeError(limit);
  }
  if (!response.body) return '';
  const reader = response.body.getReader();
  const decoder = new TextDecoder();
  let total = 0;
  let text = '';
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    total += value.byteLength;
    if (total > limit) {
      await reader.cancel().catch(() => {});
      throw new BodyTooLargeError(limit);
    }
    text += decoder.decode(value, { stream: true });
  }
  return text + decoder.decode();
}

// JSON of a capped body; SyntaxError when it is not JSON.
export async function readJsonCapped(response: Response, limit: number): Promise<unknown> {
  return JSON.parse(await readTextCapped(response, limit)) as unknown;
}
