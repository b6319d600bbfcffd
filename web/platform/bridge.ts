// The page's connection to the shell: one WebSocket per page, invoke frames with one reply each,
// event and channel frames. docs/bridge-protocol.md describes the wire format.

export interface BridgeIdentity {
  label: string;
  secret: string;
}

export interface SocketLike {
  binaryType: string;
  readyState: number;
  send(data: string | ArrayBufferLike | Uint8Array): void;
  close(): void;
  onopen: ((ev: unknown) => void) | null;
  onclose: ((ev: unknown) => void) | null;
  onerror: ((ev: unknown) => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
}

export type SocketFactory = (url: string) => SocketLike;

export interface EventFrame {
  event: string;
  payload: unknown;
  source: string | null;
  id: number;
}

interface Pending {
  resolve(value: unknown): void;
  reject(reason: unknown): void;
}

const STORAGE_KEY = 'orvelane_bridge_identity';
const HASH_LABEL = 'orvelane-window';
const HASH_SECRET = 'orvelane-secret';

// The shell hands each window its label and the run's secret in the address fragment. The label stays
// in the address, so a reload knows its window from its own address: session storage is shared by
// every same-origin frame of a browsing context (the session's desktop view frames every window's
// page in one), so it holds only the run's secret, the same for every window, and a page removes that
// from its address.
export function readIdentity(loc: { hash: string } | undefined, storage: Storage | undefined): BridgeIdentity | null {
  const params = new URLSearchParams(loc && loc.hash.length > 1 ? loc.hash.slice(1) : '');
  const label = params.get(HASH_LABEL);
  if (!label) return null;
  const given = params.get(HASH_SECRET);
  if (given) {
    try {
      storage?.setItem(STORAGE_KEY, JSON.stringify({ secret: given }));
    } catch {
      // storage may be unavailable; the identity still holds for this load
    }
    return { label, secret: given };
  }
  try {
    const stored = storage?.getItem(STORAGE_KEY);
    const secret = stored ? (JSON.parse(stored) as { secret?: unknown }).secret : undefined;
    if (typeof secret === 'string' && secret) return { label, secret };
  } catch {
    // unreadable storage counts as no identity
  }
  return null;
}

export function stripIdentityFromAddress(): void {
  if (typeof window === 'undefined' || !window.location.hash.includes(HASH_SECRET)) return;
  const params = new URLSearchParams(window.location.hash.slice(1));
  params.delete(HASH_SECRET);
  const rest = params.toString();
  const url = window.location.pathname + window.location.search + (rest ? `#${rest}` : '');
  window.history.replaceState(window.history.state, '', url);
}

const encoder = new TextEncoder();

// Binary frame (page to shell): 4-byte big-endian header length, the JSON header, then the raw bytes.
export function encodeBinaryFrame(header: object, bytes: Uint8Array): Uint8Array {
  const head = encoder.encode(JSON.stringify(header));
  const out = new Uint8Array(4 + head.length + bytes.length);
  new DataView(out.buffer).setUint32(0, head.length, false);
  out.set(head, 4);
  out.set(bytes, 4 + head.length);
  return out;
}

export class Bridge {
  private socket: SocketLike | null = null;
  private open = false;
  private reconnecting = false;
  private reopenTimer: ReturnType<typeof setTimeout> | null = null;
  private failedOpens = 0;
  private queue: (string | Uint8Array)[] = [];
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private listeners = new Map<string, Map<number, (e: EventFrame) => void>>();
  private channels = new Map<number, (message: unknown) => void>();
  // The call whose bytes the next binary frames hold (its reply frame said so), gathered as they come.
  private incoming: { id: number; bytes: Uint8Array | null; size: number; got: number } | null = null;

  constructor(
    readonly identity: BridgeIdentity,
    private readonly url: string,
    private readonly factory: SocketFactory,
  ) {}

  invoke(cmd: string, args: unknown): Promise<unknown> {
    const id = this.nextId++;
    const promise = new Promise<unknown>((resolve, reject) => this.pending.set(id, { resolve, reject }));
    if (args instanceof Uint8Array || args instanceof ArrayBuffer) {
      const bytes = args instanceof Uint8Array ? args : new Uint8Array(args);
      this.send(encodeBinaryFrame({ type: 'invoke', id, cmd }, bytes));
    } else {
      this.send(JSON.stringify({ type: 'invoke', id, cmd, args: args ?? {} }));
    }
    return promise;
  }

  // Local callbacks per event name; the shell is told once per name (first listener) and told to stop
  // when the last one goes.
  addListener(event: string, cb: (e: EventFrame) => void): number {
    const id = this.nextId++;
    let set = this.listeners.get(event);
    if (!set) {
      set = new Map();
      this.listeners.set(event, set);
    }
    set.set(id, cb);
    return id;
  }

  removeListener(event: string, id: number): boolean {
    const set = this.listeners.get(event);
    if (!set) return false;
    set.delete(id);
    if (set.size > 0) return false;
    this.listeners.delete(event);
    return true;
  }

  hasListeners(event: string): boolean {
    return this.listeners.has(event);
  }

  openChannel(onMessage: (message: unknown) => void): number {
    const id = this.nextId++;
    this.channels.set(id, onMessage);
    return id;
  }

  closeChannel(id: number): void {
    this.channels.delete(id);
  }

  private send(frame: string | Uint8Array): void {
    this.connect();
    if (this.open) this.socket!.send(frame);
    else this.queue.push(frame);
  }

  private connect(): void {
    if (this.socket) return;
    const socket = this.factory(this.url);
    socket.binaryType = 'arraybuffer';
    this.socket = socket;
    socket.onopen = () => {
      this.open = true;
      this.failedOpens = 0;
      // A reconnect tells the shell again which events this page listens to.
      const names = this.reconnecting ? [...this.listeners.keys()] : [];
      const relisten = names.map((event) =>
        JSON.stringify({ type: 'invoke', id: this.nextId++, cmd: 'plugin:event|listen', args: { event } }),
      );
      for (const frame of [...relisten, ...this.queue]) socket.send(frame);
      this.queue = [];
    };
    socket.onclose = (ev) => {
      this.open = false;
      this.socket = null;
      this.reconnecting = true;
      this.incoming = null;
      const failed = [...this.pending.values()];
      this.pending.clear();
      // The shell names why it closed a socket (a frame it could not answer).
      const reason = (ev as { reason?: unknown } | null)?.reason;
      const text = typeof reason === 'string' && reason ? `bridge connection closed: ${reason}` : 'bridge connection closed';
      for (const p of failed) p.reject(text);
      if (this.listeners.size > 0) this.reopenLater();
    };
    socket.onerror = () => {};
    socket.onmessage = (ev) => this.receive(ev.data);
  }

  // A page that listens hears its events again without waiting for a call of its own: the shell closes
  // the socket of a page that let too much wait for it. Each try that fails waits twice as long, up to 5 s.
  private reopenLater(): void {
    if (this.reopenTimer !== null) return;
    const wait = Math.min(100 * 2 ** this.failedOpens, 5000);
    this.failedOpens++;
    this.reopenTimer = setTimeout(() => {
      this.reopenTimer = null;
      if (this.listeners.size > 0) this.connect();
    }, wait);
  }

  private receive(data: unknown): void {
    if (data instanceof ArrayBuffer) {
      const to = this.incoming;
      if (!to) return;
      if (to.got === 0 && data.byteLength >= to.size) {
        // All in one frame: the buffer the socket made is the result itself.
        this.incoming = null;
        this.settle(to.id, true, data.byteLength === to.size ? data : data.slice(0, to.size));
        return;
      }
      if (!to.bytes && to.got === 0) {
        try {
          to.bytes = new Uint8Array(to.size);
        } catch {
          // No room for the result: the call fails, and its frames are passed over as they come.
          this.settle(to.id, false, `the reply of ${to.size} bytes does not fit in the page's memory`);
        }
      }
      const length = Math.min(data.byteLength, to.size - to.got);
      to.bytes?.set(new Uint8Array(data, 0, length), to.got);
      to.got += length;
      if (to.got < to.size) return;
      this.incoming = null;
      if (to.bytes) this.settle(to.id, true, to.bytes.buffer);
      return;
    }
    let frame: Record<string, unknown>;
    try {
      frame = JSON.parse(String(data)) as Record<string, unknown>;
    } catch {
      return;
    }
    switch (frame.type) {
      case 'reply':
        if (frame.ok === true && typeof frame.bytes === 'number') {
          const size = Number.isSafeInteger(frame.bytes) && frame.bytes > 0 ? frame.bytes : 0;
          this.incoming = { id: Number(frame.id), bytes: null, size, got: 0 };
          break;
        }
        this.settle(Number(frame.id), frame.ok === true, frame.ok === true ? frame.value : frame.error);
        break;
      case 'event': {
        const event = String(frame.event);
        const set = this.listeners.get(event);
        if (!set) break;
        for (const [id, cb] of [...set]) {
          cb({ event, payload: frame.payload, source: (frame.source as string | null) ?? null, id });
        }
        break;
      }
      case 'channel':
        this.channels.get(Number(frame.id))?.(frame.message);
        break;
      default:
        break;
    }
  }

  private settle(id: number, ok: boolean, value: unknown): void {
    const p = this.pending.get(id);
    if (!p) return;
    this.pending.delete(id);
    if (ok) p.resolve(value);
    else p.reject(value);
  }
}
