import { afterEach, describe, expect, it, vi } from 'vitest';
import { memoryStorage } from '../../tests/web/memoryStorage';
import {
  AI_ANSWER_LIMIT,
  AI_CHAT_SESSION_KEY,
  buildChatHistory,
  createPieceBatcher,
  createSessionWriter,
  GREETING_TEXT,
  PIECE_FALLBACK_MS,
  SESSION_WRITE_INTERVAL_MS,
  loadChatSession,
  saveChatSession,
  streamAiChat,
  type AiChatMessage,
} from './aiChat';

vi.stubGlobal('localStorage', memoryStorage());

const today = new Date(2025, 2, 15, 10);
const msg = (role: 'user' | 'assistant', content: string, id = `${role}-1-a`): AiChatMessage => ({ id, role, content });

afterEach(() => {
  localStorage.clear();
  vi.useRealTimers();
});

describe('the stored session', () => {
  const load = (stored: unknown) => {
    localStorage.setItem(AI_CHAT_SESSION_KEY, typeof stored === 'string' ? stored : JSON.stringify(stored));
    return loadChatSession(today);
  };

  it.each([
    ['unreadable JSON', 'not json'],
    ['only empty messages', { date: '2025-03-15', messages: [msg('user', '   '), msg('assistant', '')] }],
    ['messages that are not valid', { date: '2025-03-15', messages: [{ id: 1, role: 'user', content: 'x' }, { id: 'a', role: 'system', content: 'x' }, null] }],
  ])('starts from the greeting after %s', (_, stored) => {
    const list = load(stored);
    expect(list.map((m) => [m.role, m.content])).toEqual([['assistant', GREETING_TEXT]]);
    expect(list[0].id).toMatch(/^assistant-\d+-[0-9a-f]+$/);
  });

  it('removes a session of yesterday', () => {
    expect(load({ date: '2025-03-14', messages: [msg('user', '你好')] }).map((m) => m.content)).toEqual([GREETING_TEXT]);
    expect(localStorage.getItem(AI_CHAT_SESSION_KEY)).toBeNull();
  });

  it('keeps only the three fields of valid messages, both ways', () => {
    const list = load({ date: '2025-03-15', messages: [{ ...msg('user', '问'), extra: 1 }, msg('assistant', '')] });
    expect(list).toEqual([msg('user', '问')]);
    saveChatSession([msg('assistant', GREETING_TEXT, 'g'), msg('user', '问'), msg('assistant', '', 'placeholder')], today);
    expect(JSON.parse(localStorage.getItem(AI_CHAT_SESSION_KEY)!)).toEqual({
      date: '2025-03-15',
      messages: [msg('assistant', GREETING_TEXT, 'g'), msg('user', '问')],
    });
  });
});

describe('the history sent', () => {
  it('leaves out the greeting (typed too) and empty messages', () => {
    const history = buildChatHistory([
      msg('assistant', GREETING_TEXT),
      msg('user', GREETING_TEXT),
      msg('user', '第一问'),
      msg('assistant', '第一答'),
      msg('user', '第二问'),
      msg('assistant', ''),
    ]);
    expect(history).toEqual([
      { role: 'user', content: '第一问' },
      { role: 'assistant', content: '第一答' },
      { role: 'user', content: '第二问' },
    ]);
  });
});

// Hands out one chunk per read, then ends or breaks.
const streamOf = (chunks: Uint8Array[], breakAfter = false) => {
  let next = 0;
  return new ReadableStream<Uint8Array>({
    pull(controller) {
      if (next < chunks.length) controller.enqueue(chunks[next++]);
      else if (breakAfter) controller.error(new TypeError('network error'));
      else controller.close();
    },
  });
};

describe('streamAiChat', () => {
  it('posts the conversation and decodes a character split across pieces whole', async () => {
    const bytes = new TextEncoder().encode('你好，世界');
    const chunks = [bytes.slice(0, 1), bytes.slice(1, 4), bytes.slice(4, 8), bytes.slice(8)];
    let request: { url: string; init: RequestInit } | undefined;
    const pieces: string[] = [];
    await streamAiChat([{ role: 'user', content: '问' }], (p) => pieces.push(p), {
      fetch: async (url, init) => {
        request = { url, init };
        return new Response(streamOf(chunks));
      },
    });
    expect(pieces.join('')).toBe('你好，世界');
    expect(pieces.every((p) => !p.includes('\uFFFD'))).toBe(true);
    expect(request!.url).toBe('https://api.orvelane.invalid/api/ai/chat'); // outside the shell: the built-in address
    expect(request!.init).toMatchObject({
      method: 'POST',
      credentials: 'omit',
      headers: { 'ngrok-skip-browser-warning': 'true', 'content-type': 'application/json' },
      body: JSON.stringify({ messages: [{ role: 'user', content: '问' }] }),
    });
  });

  it.each([
    ['a status outside 2xx', () => new Response('no', { status: 503 })],
    ['a response without a body', () => new Response(null, { status: 204 })],
  ])('fails on %s', async (_, answer) => {
    await expect(streamAiChat([], () => {}, { fetch: async () => answer() })).rejects.toThrow();
  });

  it('keeps the pieces delivered before a broken stream', async () => {
    const pieces: string[] = [];
    const failed = streamAiChat([], (p) => pieces.push(p), {
      fetch: async () => new Response(streamOf([new TextEncoder().encode('你好')], true)),
    });
    await expect(failed).rejects.toThrow();
    expect(pieces.join('')).toBe('你好');
  });

  it('ends an answer over the cap like a broken stream', async () => {
    const pieces: string[] = [];
    const chunk = new Uint8Array(64 * 1024).fill(0x61);
    const body = new ReadableStream<Uint8Array>({
      pull(controller) {
        controller.enqueue(chunk);
      },
    });
    await expect(streamAiChat([], (p) => pieces.push(p), { fetch: async () => new Response(body) })).rejects.toThrow('AI 回答超过长度上限');
    expect(pieces.join('').length).toBeLessThanOrEqual(AI_ANSWER_LIMIT);
  });

  it('abandons the exchange after 120 s, the body included', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const pieces: string[] = [];
    const pending = streamAiChat([], (p) => pieces.push(p), {
      fetch: async (_, init) =>
        new Response(
          new ReadableStream<Uint8Array>({
            start(controller) {
              controller.enqueue(new TextEncoder().encode('慢'));
              init.signal!.addEventListener('abort', () => controller.error(init.signal!.reason));
            },
          }),
        ),
    });
    const outcome = pending.then(
      () => 'resolved',
      (e: unknown) => (e as Error).name,
    );
    await vi.advanceTimersByTimeAsync(119_999);
    expect(pieces).toEqual(['慢']);
    await vi.advanceTimersByTimeAsync(1);
    expect(await outcome).toBe('TimeoutError');
  });
});

describe('streaming into the page', () => {
  it('joins the pieces of one frame into one update, in order, and hands the rest on at the end', () => {
    vi.useFakeTimers();
    const updates: string[] = [];
    const batcher = createPieceBatcher((text) => updates.push(text));
    ['你', '好', '', '，'].forEach((p) => batcher.push(p));
    expect(updates).toEqual([]);
    vi.advanceTimersByTime(PIECE_FALLBACK_MS);
    batcher.push('世界');
    batcher.flush();
    // The timer of the flushed batch must not hand on an empty or repeated update.
    vi.advanceTimersByTime(PIECE_FALLBACK_MS * 4);
    expect(updates).toEqual(['你好，', '世界']);
  });

  it('holds the pieces after a drawing for four times what it took, and hands all on at the end', () => {
    vi.useFakeTimers();
    const frames = { request: globalThis.requestAnimationFrame, cancel: globalThis.cancelAnimationFrame };
    globalThis.requestAnimationFrame = (cb) => setTimeout(() => cb(Date.now()), 16) as unknown as number;
    globalThis.cancelAnimationFrame = (id) => clearTimeout(id);
    try {
      // Each drawing takes 100 ms of the page's clock.
      let drawing = 0;
      const updates: string[] = [];
      const batcher = createPieceBatcher(
        (text) => {
          updates.push(text);
          drawing += 100;
        },
        () => Date.now() + drawing,
      );
      batcher.push('一');
      vi.advanceTimersByTime(16);
      expect(updates).toEqual(['一']);
      // 400 ms of holding from the end of that drawing (at 116 ms on the page's clock).
      ['二', '三'].forEach((p) => batcher.push(p));
      vi.advanceTimersByTime(380);
      expect(updates).toEqual(['一']);
      vi.advanceTimersByTime(40);
      expect(updates).toEqual(['一', '二三']);
      batcher.push('四');
      batcher.flush();
      expect(updates).toEqual(['一', '二三', '四']);
      batcher.dispose();
    } finally {
      globalThis.requestAnimationFrame = frames.request;
      globalThis.cancelAnimationFrame = frames.cancel;
    }
  });

  it('drops what is held when the request is abandoned', () => {
    vi.useFakeTimers();
    const updates: string[] = [];
    const batcher = createPieceBatcher((text) => updates.push(text));
    batcher.push('半句');
    batcher.dispose();
    vi.advanceTimersByTime(PIECE_FALLBACK_MS * 4);
    expect(updates).toEqual([]);
  });

  it('writes the session at most once per interval while streaming, and at once when the stream ends', () => {
    vi.useFakeTimers();
    let writes = 0;
    const writer = createSessionWriter(() => writes++, () => Date.now());
    writer.changed(false);
    expect(writes).toBe(1);
    // 5,000 pieces over 2 s: the first change after a write waits for the interval's end.
    for (let i = 0; i < 5000; i++) {
      writer.changed(true);
      vi.advanceTimersByTime(0.4);
    }
    expect(writes).toBeLessThanOrEqual(1 + Math.ceil(2000 / SESSION_WRITE_INTERVAL_MS) + 1);
    expect(writes).toBeGreaterThan(1);
    const before = writes;
    writer.changed(false);
    expect(writes).toBe(before + 1);
    // Nothing left scheduled after the final write.
    vi.advanceTimersByTime(SESSION_WRITE_INTERVAL_MS * 2);
    expect(writes).toBe(before + 1);
    writer.dispose();
  });
});
