// Talks to the bridge from inside a page exactly as docs/bridge-protocol.md describes, so that a test
// sees what a page sees (replies, events, refusals) without going through web/platform.
import type { Frame, Page } from 'playwright-core';

export interface PageBridge {
  invoke(cmd: string, args?: unknown): Promise<{ ok: boolean; value: unknown; replies: number }>;
  listen(event: string): Promise<void>;
  events(): Promise<{ event: string; payload: unknown; source: string | null }[]>;
  channel(id: number): Promise<unknown[]>;
}

// `page` may be a frame: the pages in the session's desktop view are iframes.
export async function connectPage(page: Page | Frame): Promise<PageBridge> {
  // A framed page refused its storage keeps the identity only in memory once its code took it from the
  // address; the frame element's src still holds the address it was given.
  let given = '';
  if ('frameElement' in page) given = (await (await page.frameElement()).getAttribute('src')) ?? '';
  const givenHash = given.includes('#') ? given.slice(given.indexOf('#') + 1) : '';
  await page.evaluate((givenHash) => {
    // The page's own code may already have taken the identity from the address into session storage.
    const own = new URLSearchParams(location.hash.slice(1));
    let stored: { label?: string; secret?: string } = {};
    try {
      stored = JSON.parse(sessionStorage.getItem('orvelane_bridge_identity') ?? '{}');
    } catch {
      // no stored identity
    }
    const params = own.get('orvelane-secret') || stored.secret ? own : new URLSearchParams(givenHash);
    const label = params.get('orvelane-window') ?? stored.label ?? '';
    const secret = params.get('orvelane-secret') ?? stored.secret ?? '';
    const ws = new WebSocket(`ws://${location.host}/__bridge?label=${encodeURIComponent(label)}&secret=${secret}`);
    ws.binaryType = 'arraybuffer';
    const w = window as unknown as Record<string, unknown>;
    const replies = new Map<number, unknown[]>();
    const events: unknown[] = [];
    const channels: Record<number, unknown[]> = {};
    w.__t = { ws, replies, events, channels, next: 1 };
    // A reply that announces bytes is answered by the binary frames right after it, as many as hold
    // the bytes it announced (one, empty, for none).
    let bytesFor: { id: number; size: number; bytes: number[] } | null = null;
    ws.onmessage = (m) => {
      if (m.data instanceof ArrayBuffer) {
        if (bytesFor === null) return;
        for (const b of new Uint8Array(m.data)) bytesFor.bytes.push(b);
        if (bytesFor.bytes.length < bytesFor.size) return;
        replies.set(bytesFor.id, [...(replies.get(bytesFor.id) ?? []), { ok: true, value: { bytes: bytesFor.bytes } }]);
        bytesFor = null;
        return;
      }
      const f = JSON.parse(m.data);
      if (f.type === 'reply' && f.ok && typeof f.bytes === 'number') bytesFor = { id: f.id, size: f.bytes, bytes: [] };
      else if (f.type === 'reply') replies.set(f.id, [...(replies.get(f.id) ?? []), { ok: f.ok, value: f.ok ? f.value : f.error }]);
      if (f.type === 'event') events.push({ event: f.event, payload: f.payload, source: f.source });
      if (f.type === 'channel') (channels[f.id] ??= []).push(f.message);
    };
    return new Promise<void>((resolve, reject) => {
      ws.onopen = () => resolve();
      ws.onerror = () => reject(new Error('bridge refused'));
    });
  }, givenHash);
  const bridge: PageBridge = {
    async invoke(cmd, args = {}) {
      const id = await page.evaluate(
        ({ cmd, args }) => {
          const t = (window as unknown as { __t: { ws: WebSocket; next: number } }).__t;
          const id = t.next++;
          t.ws.send(JSON.stringify({ type: 'invoke', id, cmd, args }));
          return id;
        },
        { cmd, args },
      );
      const arrived = (id: number) =>
        page.waitForFunction((id) => (window as unknown as { __t: { replies: Map<number, unknown[]> } }).__t.replies.has(id), id);
      await arrived(id);
      // One more round trip on the same socket: a repeated reply would have come before its answer.
      const barrier = await page.evaluate(() => {
        const t = (window as unknown as { __t: { ws: WebSocket; next: number } }).__t;
        const id = t.next++;
        t.ws.send(JSON.stringify({ type: 'invoke', id, cmd: 'plugin:app|version', args: {} }));
        return id;
      });
      await arrived(barrier);
      return page.evaluate((id) => {
        const list = (window as unknown as { __t: { replies: Map<number, { ok: boolean; value: unknown }[]> } }).__t.replies.get(id)!;
        return { ok: list[0].ok, value: list[0].value, replies: list.length };
      }, id);
    },
    async listen(event) {
      const r = await bridge.invoke('plugin:event|listen', { event });
      if (!r.ok) throw new Error(String(r.value));
    },
    events() {
      return page.evaluate(() => (window as unknown as { __t: { events: never[] } }).__t.events);
    },
    channel(id) {
      return page.evaluate((id) => (window as unknown as { __t: { channels: Record<number, unknown[]> } }).__t.channels[id] ?? [], id);
    },
  };
  return bridge;
}

// Answers the show handshake of `main` as the desktop page does, on a page connected by `connectPage`
// that listens to 'main-window-show-animation-prepare-requested'.
export async function answerShowHandshake(page: Page | Frame): Promise<void> {
  await page.evaluate(() => {
    const t = (window as unknown as { __t: { ws: WebSocket; next: number } }).__t;
    t.ws.addEventListener('message', (m) => {
      if (typeof m.data !== 'string') return;
      const f = JSON.parse(m.data);
      if (f.type !== 'event' || f.event !== 'main-window-show-animation-prepare-requested') return;
      t.ws.send(JSON.stringify({ type: 'invoke', id: t.next++, cmd: 'finish_main_window_show_animation_preparation',
        args: { generation: f.payload } }));
    });
  });
}
