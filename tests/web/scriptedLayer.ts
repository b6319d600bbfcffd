// A command layer for page tests: the real bridge on a fake socket that answers every command from a
// script, records the calls and lets the test send events. A command the script does not name answers
// as an unwired command does ("Command <name> not found"); the event plugin's own commands succeed, and
// the page's emits reach its own listeners (emit always, emit_to when aimed at this window).
import { Bridge, type SocketLike } from '../../web/platform/bridge';
import { __setBridgeForTests } from '../../web/platform/index';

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

  const bridge = new Bridge({ label, secret: 'test' }, 'ws://test/__bridge', () => {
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
  });
  __setBridgeForTests(bridge);
  return layer;
}
