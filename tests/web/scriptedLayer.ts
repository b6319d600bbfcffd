// A command layer for page tests: the real bridge on a fake socket that answers every command from a
// script, records the calls and lets the test send events. A command the script does not name answers
// as an unwired command does ("Command <name> not found"); the event plugin's own commands succeed, and
// the page's emits reach its own listeners (emit always, emit_to when aimed at this window).
// The page reaches it as it reaches the shell: by the identity in its address and a socket; a new layer
// closes the last one's socket, so the page's bridge reconnects to the new one.
import type { SocketLike } from '../../web/platform/bridge';

export type Answer = unknown | { error: unknown } | ((args: Record<string, unknown>) => unknown);
export type Script = Record<string, Answer>;

export interface Call {
  cmd: string;
  args: Record<string, unknown>;
}

export interface ScriptedLayer {
  calls: Call[];
  script: Script;
  argsOf(cmd: string): Record<string, unknown>[];
  count(cmd: string): number;
  emit(event: string, payload?: unknown): void;
  reset(): void;
}

const isError = (a: unknown): a is { error: unknown } => typeof a === 'object' && a !== null && Object.keys(a).length === 1 && 'error' in a;

export function installScriptedLayer(label: string, script: Script = {}): ScriptedLayer {
  let socket: (SocketLike & { onmessage: ((ev: { data: unknown }) => void) | null }) | null = null;
  const layer: ScriptedLayer = {
    calls: [],
    script,
    argsOf: (cmd) => layer.calls.filter((c) => c.cmd === cmd).map((c) => c.args),
    count: (cmd) => layer.calls.filter((c) => c.cmd === cmd).length,
    emit: (event, payload = null) => deliver({ type: 'event', event, payload, source: null }),
    reset: () => {
      layer.calls.length = 0;
    },
  };
  const deliver = (frame: unknown) => socket?.onmessage?.({ data: JSON.stringify(frame) });
  const reply = (id: number, ok: boolean, value: unknown) =>
    deliver(ok ? { type: 'reply', id, ok, value: value ?? null } : { type: 'reply', id, ok, error: value });

  async function answer(cmd: string, args: Record<string, unknown>): Promise<{ ok: boolean; value: unknown }> {
    if (cmd === 'plugin:event|emit' || (cmd === 'plugin:event|emit_to' && args.target === label)) {
      queueMicrotask(() => layer.emit(String(args.event), args.payload));
    }
    if (!(cmd in layer.script)) {
      if (cmd.startsWith('plugin:event|')) return { ok: true, value: null };
      return { ok: false, value: `Command ${cmd} not found` };
    }
    let a = layer.script[cmd];
    try {
      if (typeof a === 'function') a = await (a as (args: Record<string, unknown>) => unknown)(args);
    } catch (error) {
      return { ok: false, value: error };
    }
    return isError(a) ? { ok: false, value: a.error } : { ok: true, value: a };
  }

  const open = () => {
    const s = {
      binaryType: 'arraybuffer',
      readyState: 1,
      onopen: null as ((ev: unknown) => void) | null,
      onclose: null as ((ev: unknown) => void) | null,
      onerror: null as ((ev: unknown) => void) | null,
      onmessage: null as ((ev: { data: unknown }) => void) | null,
      send(data: string | ArrayBufferLike | Uint8Array) {
        if (typeof data !== 'string') return;
        const frame = JSON.parse(data) as { id: number; cmd: string; args: Record<string, unknown> };
        layer.calls.push({ cmd: frame.cmd, args: frame.args });
        void answer(frame.cmd, frame.args).then((r) => reply(frame.id, r.ok, r.value));
      },
      close() {},
    };
    socket = s as unknown as typeof socket;
    queueMicrotask(() => s.onopen?.({}));
    return s as unknown as SocketLike;
  };
  enterShell(label, open);
  return layer;
}

let current: { open: () => SocketLike; socket: SocketLike | null } | null = null;

// The fragment the shell opens a window with, and the socket the bridge makes.
function enterShell(label: string, open: () => SocketLike): void {
  const last = current?.socket;
  current = { open, socket: null };
  const g = globalThis as Record<string, unknown>;
  const hash = `#orvelane-window=${encodeURIComponent(label)}&orvelane-secret=test`;
  if (typeof window === 'undefined') {
    g.window = { location: { hash, protocol: 'http:', host: 'test', pathname: '/', search: '' }, history: { state: null, replaceState: () => {} } };
  } else {
    window.history.replaceState(window.history.state, '', `${window.location.pathname}${hash}`);
  }
  g.WebSocket = function FakeWebSocket() {
    const entry = current!;
    entry.socket = entry.open();
    return entry.socket;
  };
  last?.onclose?.({});
}
