// The AI chat's conversation of one local day (kept in storage), the history sent to the service and
// the streamed request. The answer is plain UTF-8 text decoded as it arrives; an answer over the cap
// ends as a broken stream does.
import { apiHeaders, apiUrl, signalWithTimeout } from '../shared/rireririvApi';
import { isRecord, readJson, removeKey, writeJson } from '../common/storage';
import { localDateKey } from '../common/localDate';

export const AI_CHAT_SESSION_KEY = 'orvelane_ai_chat_session_v1';
export const AI_CHAT_TIMEOUT_MS = 120_000;
export const AI_ANSWER_LIMIT = 1024 * 1024;

export const GREETING_TEXT = '你好，我是岚狸 AI。你可以直接输入问题，或者从搜索框带着问题打开我。';
export const EMPTY_ANSWER_TEXT = 'AI 服务暂时没有返回内容，请稍后再试。';
export const BROKEN_ANSWER_SUFFIX = '\n\n（连接已中断，请稍后重试。）';
export const UNREACHABLE_TEXT = '暂时没有连接到 AI 服务，请稍后再试。';
export const QUICK_PROMPTS = ['帮我规划今天的任务', '帮我推荐一首歌', '给我讲个笑话'] as const;

export type AiChatRole = 'user' | 'assistant';

export interface AiChatMessage {
  id: string;
  role: AiChatRole;
  content: string;
}

export interface AiChatSession {
  date: string;
  messages: AiChatMessage[];
}

export function createMessageId(role: AiChatRole, now: number = Date.now(), random: number = Math.random()): string {
  return `${role}-${now}-${random.toString(16).slice(2)}`;
}

export const greetingMessage = (): AiChatMessage => ({ id: createMessageId('assistant'), role: 'assistant', content: GREETING_TEXT });

export function isValidMessage(value: unknown): value is AiChatMessage {
  return (
    isRecord(value) &&
    typeof value.id === 'string' &&
    (value.role === 'user' || value.role === 'assistant') &&
    typeof value.content === 'string' &&
    value.content.trim() !== ''
  );
}

const onlyValid = (list: readonly unknown[]): AiChatMessage[] =>
  list.filter(isValidMessage).map(({ id, role, content }) => ({ id, role, content }));

// The stored conversation of today; a missing, unreadable or empty one is the greeting, one of an
// earlier day is removed.
export function loadChatSession(now: Date = new Date()): AiChatMessage[] {
  const stored = readJson(AI_CHAT_SESSION_KEY);
  if (!stored.present || !stored.ok) return [greetingMessage()];
  const session = isRecord(stored.value) ? stored.value : {};
  if (session.date !== localDateKey(now)) {
    removeKey(AI_CHAT_SESSION_KEY);
    return [greetingMessage()];
  }
  const messages = onlyValid(Array.isArray(session.messages) ? session.messages : []);
  return messages.length ? messages : [greetingMessage()];
}

export function saveChatSession(messages: readonly AiChatMessage[], now: Date = new Date()): void {
  writeJson(AI_CHAT_SESSION_KEY, { date: localDateKey(now), messages: onlyValid(messages) });
}

// What a reply ends as when its stream breaks: the text so far marked as cut short, or the unreachable
// text when none came.
export const brokenAnswer = (content: string): string => (content ? content + BROKEN_ANSWER_SUFFIX : UNREACHABLE_TEXT);

// The list as storage keeps it while the reply `streaming` still arrives: that reply as a broken stream
// would leave it, since the page may end (its window closed) before the stream does; the stream's end
// writes what it really left.
export function storedWhileStreaming(messages: readonly AiChatMessage[], streaming: string | null): readonly AiChatMessage[] {
  if (streaming === null) return messages;
  return messages.map((m) => (m.id === streaming ? { ...m, content: brokenAnswer(m.content) } : m));
}

// What the service gets: every message with content, except the greeting, as {role, content}.
export function buildChatHistory(messages: readonly AiChatMessage[]): Array<{ role: AiChatRole; content: string }> {
  return messages
    .filter((m) => m.content.trim() !== '' && m.content !== GREETING_TEXT)
    .map(({ role, content }) => ({ role, content }));
}

// Joins the pieces of a streamed answer until the next frame, so a long answer in thousands of pieces
// re-renders once a frame, not once a piece. A hidden window gets no frames: a timer stands in. Each
// drawing lays the whole answer out again, so it costs more as the answer grows: `apply` draws at once
// (layout included), and the pieces after it are held for `DRAW_HOLD_FACTOR` times what it took, which
// keeps drawing to about a fifth of the page's time however long the answer gets.
export interface PieceBatcher {
  push(piece: string): void;
  // Hands on what is held at once (the stream ended).
  flush(): void;
  dispose(): void;
}

export const PIECE_FALLBACK_MS = 50;
export const DRAW_HOLD_FACTOR = 4;

export function createPieceBatcher(apply: (text: string) => void, now: () => number = () => performance.now()): PieceBatcher {
  let held = '';
  let frame: number | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let holdUntil = Number.NEGATIVE_INFINITY;
  const frames = typeof requestAnimationFrame === 'function';
  const cancel = () => {
    if (frame !== null) cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
    frame = null;
    timer = null;
  };
  const flush = () => {
    cancel();
    if (!held) return;
    const text = held;
    held = '';
    const began = now();
    apply(text);
    const done = now();
    holdUntil = done + (done - began) * DRAW_HOLD_FACTOR;
  };
  const schedule = () => {
    timer = null;
    if (frames) frame = requestAnimationFrame(flush);
    timer = setTimeout(flush, PIECE_FALLBACK_MS);
  };
  return {
    push(piece) {
      if (!piece) return;
      held += piece;
      if (frame !== null || timer !== null) return;
      const wait = holdUntil - now();
      if (wait > 0) timer = setTimeout(schedule, wait);
      else schedule();
    },
    flush,
    dispose() {
      cancel();
      held = '';
    },
  };
}

// Writes the stored session at most once per interval while an answer streams, and at once otherwise
// (and at the end of the stream), so storage sees the same final state without a write per piece.
export interface SessionWriter {
  changed(streaming: boolean): void;
  dispose(): void;
}

export const SESSION_WRITE_INTERVAL_MS = 500;

export function createSessionWriter(write: () => void, now: () => number = Date.now): SessionWriter {
  let last = Number.NEGATIVE_INFINITY;
  let timer: ReturnType<typeof setTimeout> | null = null;
  const writeNow = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    last = now();
    write();
  };
  return {
    changed(streaming) {
      if (!streaming) return writeNow();
      const wait = last + SESSION_WRITE_INTERVAL_MS - now();
      if (wait <= 0) return writeNow();
      timer ??= setTimeout(writeNow, wait);
    },
    dispose() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

export class AnswerTooLargeError extends Error {
  constructor() {
    super('AI 回答超过长度上限');
    this.name = 'AnswerTooLargeError';
  }
}

export interface StreamOptions {
  signal?: AbortSignal;
  fetch?: (url: string, init: RequestInit) => Promise<Response>;
}

// POSTs the conversation and hands every decoded piece to `onText` as it arrives. Rejects on a status
// outside 2xx, a response without a body, the 120 s time-out over the whole exchange, a read error or
// an answer over the cap; pieces already delivered stay delivered.
export async function streamAiChat(
  messages: ReadonlyArray<{ role: AiChatRole; content: string }>,
  onText: (piece: string) => void,
  options: StreamOptions = {},
): Promise<void> {
  const timed = signalWithTimeout(options.signal, AI_CHAT_TIMEOUT_MS);
  const send = options.fetch ?? ((url: string, init: RequestInit) => fetch(url, init));
  try {
    const response = await send(apiUrl('/api/ai/chat'), {
      method: 'POST',
      headers: apiHeaders({ 'content-type': 'application/json' }),
      credentials: 'omit',
      body: JSON.stringify({ messages }),
      signal: timed.signal,
    });
    if (!response.ok) {
      await response.body?.cancel().catch(() => {});
      throw new Error(`AI 请求失败：${response.status}`);
    }
    if (!response.body) throw new Error('AI 服务没有返回内容');
    const reader = response.body.getReader();
    const decoder = new TextDecoder('utf-8');
    let total = 0;
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      total += value.byteLength;
      if (total > AI_ANSWER_LIMIT) {
        await reader.cancel().catch(() => {});
        throw new AnswerTooLargeError();
      }
      const piece = decoder.decode(value, { stream: true });
      if (piece) onText(piece);
    }
    const rest = decoder.decode();
    if (rest) onText(rest);
  } finally {
    timed.dispose();
  }
}
