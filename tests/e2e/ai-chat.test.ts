// The AI chat page on the scripted shell against the web API of the remote-services stand-in: streamed
// answers (a character split between chunks, an empty body, a break, a failing status), answers and
// messages drawn as text only, the history sent, a query in the address, a query arriving during a
// stream, the day rollover on the page clock, an answer cut short by closing the window, and the
// service unreachable.
import { afterAll, afterEach, beforeAll, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { startScriptedShell, type ScriptedShell } from './lib/scripted-shell';
import { waitFor } from './lib/shell';
import { startStandin, type Standin } from './lib/standin';
import { stopAll } from './lib/program';

let standin: Standin;
let browser: Browser;
let shell: ScriptedShell;

const GREETING = '你好，我是岚狸 AI。你可以直接输入问题，或者从搜索框带着问题打开我。';
const EMPTY = 'AI 服务暂时没有返回内容，请稍后再试。';
const BROKEN = '\n\n（连接已中断，请稍后重试。）';
const UNREACHABLE = '暂时没有连接到 AI 服务，请稍后再试。';

type History = { messages: { role: string; content: string }[] };

beforeAll(async () => {
  standin = await startStandin();
  browser = await launchBrowser(standin.chromiumArgs());
  shell = await startScriptedShell({
    script: { load_settings: { value: { theme: 'light' } } },
    env: standin.env(),
    controlPage: () => browser.context.newPage(),
  });
});

// Every chat page is closed after its test: they share the label, so a page left open would take the
// next test's events.
const opened: Page[] = [];
afterEach(async () => {
  for (const page of opened.splice(0)) await page.close().catch(() => {});
});

afterAll(() => stopAll(browser, shell, standin));

// The chat view in a window labelled main (the view parameter wins over the label), on fresh storage
// unless `keep` keeps what earlier pages stored.
async function openChat(opts: { q?: string; time?: Date; keep?: boolean } = {}): Promise<Page> {
  const page = await browser.context.newPage();
  opened.push(page);
  if (opts.time) await page.clock.install({ time: opts.time });
  const url = new URL(shell.windowUrl('main'));
  url.searchParams.set('view', 'ai-chat');
  if (opts.q !== undefined) url.searchParams.set('q', opts.q);
  if (!opts.keep) {
    await page.goto(`${shell.origin}/wallpaper_mist_dark.png`);
    await page.evaluate(() => localStorage.clear());
  }
  await page.goto(url.href);
  await expect.poll(() => page.locator('.ai-chat-row').count()).toBeGreaterThan(0);
  return page;
}

const bubbles = (page: Page) => page.locator('.ai-chat-bubble').evaluateAll((els) => els.map((e) => e.textContent ?? ''));
const lastBubble = async (page: Page) => (await bubbles(page)).at(-1);
const idle = (page: Page) => expect.poll(() => page.locator('.ai-chat-prompts button[disabled]').count()).toBe(0);
const requests = async () => (await standin.control('webapi/chat-requests')) as (History | null)[];

async function ask(page: Page, text: string): Promise<void> {
  await page.locator('textarea').fill(text);
  await page.keyboard.press('Enter');
  await expect.poll(async () => (await bubbles(page)).includes(text)).toBe(true);
  await idle(page);
}

test('streamed answers: split characters, markup as text, an empty body, a break, a failing status; the history sent', async () => {
  await standin.control('webapi/reset');
  const page = await openChat();
  expect(await bubbles(page)).toEqual([GREETING]);
  // load_settings' theme, once its answer is in (the greeting needs none).
  await expect.poll(() => page.evaluate(() => document.body.className)).toContain('theme-light');

  // Seven chunks of equal bytes: the cuts fall inside the three-byte characters and the emoji.
  const answer = '你好，<b id="from-answer">世界</b><img src=x onerror="window.__hit=1">🙂';
  await standin.control('webapi/chat', { answer, split: 7 });
  await ask(page, '<i id="from-question">第一个问题</i>');
  expect(await lastBubble(page)).toBe(answer);
  expect(await page.locator('#from-answer, #from-question, .ai-chat-bubble img').count()).toBe(0);
  expect(await page.evaluate(() => (window as unknown as { __hit?: number }).__hit)).toBeUndefined();

  await standin.control('webapi/chat', { empty: true });
  await ask(page, '第二');
  expect(await lastBubble(page)).toBe(EMPTY);

  // The break comes once 你好 is shown.
  await standin.control('webapi/chat', { pieces: ['你好'], hold: 1, breakAfter: 1 });
  await page.locator('textarea').fill('第三');
  await page.keyboard.press('Enter');
  await expect.poll(() => lastBubble(page)).toBe('你好');
  await standin.control('webapi/release');
  await idle(page);
  expect(await lastBubble(page)).toBe(`你好${BROKEN}`);

  // A failing status before any text: the service's own message is not shown.
  await standin.control('webapi/chat', { status: 500, body: '{"message":"<b id=\\"from-message\\">坏了</b>"}', contentType: 'application/json' });
  await ask(page, '第四');
  expect(await lastBubble(page)).toBe(UNREACHABLE);
  expect(await page.locator('#from-message').count()).toBe(0);

  // The whole day is sent every time: no greeting, no placeholder, the new question last.
  const sent = await requests();
  expect(sent.map((r) => r!.messages.at(-1)!.content)).toEqual(['<i id="from-question">第一个问题</i>', '第二', '第三', '第四']);
  expect(sent[3]!.messages).toEqual([
    { role: 'user', content: '<i id="from-question">第一个问题</i>' },
    { role: 'assistant', content: answer },
    { role: 'user', content: '第二' },
    { role: 'assistant', content: EMPTY },
    { role: 'user', content: '第三' },
    { role: 'assistant', content: `你好${BROKEN}` },
    { role: 'user', content: '第四' },
  ]);
  // Only the two headers the API names (the preflight asks for no others), and no credentials.
  const preflights = (await standin.log()).filter((r) => r.method === 'OPTIONS' && r.path === '/api/ai/chat');
  expect(preflights.length).toBeGreaterThan(0);
  expect(preflights[0].headers['access-control-request-headers']).toBe('content-type,ngrok-skip-browser-warning');
  const posts = (await standin.log()).filter((r) => r.method === 'POST' && r.path === '/api/ai/chat');
  expect(posts.every((r) => r.headers.cookie === undefined && r.headers['ngrok-skip-browser-warning'] === 'true')).toBe(true);

  // The stored session holds the day's messages, the greeting included.
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('orvelane_ai_chat_session_v1') ?? 'null') as { messages: { content: string }[] });
  expect(stored.messages.map((m) => m.content)).toEqual([GREETING, ...sent[3]!.messages.map((m) => m.content), UNREACHABLE]);
});

test('a query in the address is sent at once; a query arriving during a stream waits in the input', async () => {
  await standin.control('webapi/reset');
  await standin.control('webapi/chat', { pieces: ['晴', '天'], hold: 1 });
  const page = await openChat({ q: '  天气怎么样  ' });
  await waitFor('the first request', async () => (await requests()).length === 1);
  expect((await requests())[0]!.messages).toEqual([{ role: 'user', content: '天气怎么样' }]);
  await expect.poll(() => lastBubble(page)).toBe('晴');
  expect(await page.locator('textarea').inputValue()).toBe('');

  await shell.emit('ai-chat-query', '  明天呢 ', 'main');
  await expect.poll(() => page.locator('textarea').inputValue()).toBe('明天呢');
  await shell.emit('ai-chat-query', '   ', 'main'); // blank: ignored
  expect(await page.locator('textarea').inputValue()).toBe('明天呢');
  expect((await requests()).length).toBe(1);

  await standin.control('webapi/chat', { answer: '明天下雨' });
  await standin.control('webapi/release');
  await waitFor('the second request', async () => (await requests()).length === 2);
  await idle(page);
  expect(await bubbles(page)).toEqual([GREETING, '天气怎么样', '晴天', '明天呢', '明天下雨']);
  expect((await requests())[1]!.messages.at(-1)).toEqual({ role: 'user', content: '明天呢' });
  expect(await page.locator('textarea').inputValue()).toBe('');
});

test('a page left open past midnight starts over from the greeting at the next send', async () => {
  await standin.control('webapi/reset');
  const page = await openChat({ time: new Date(2026, 11, 16, 23, 59, 30) });
  await ask(page, '晚上好');
  expect(await bubbles(page)).toEqual([GREETING, '晚上好', '收到：晚上好']);

  await page.clock.setSystemTime(new Date(2026, 11, 17, 0, 0, 30));
  expect(await bubbles(page)).toHaveLength(3); // the old day stays shown until the next send
  await ask(page, '早上好');
  expect(await bubbles(page)).toEqual([GREETING, '早上好', '收到：早上好']);
  expect((await requests()).at(-1)!.messages).toEqual([{ role: 'user', content: '早上好' }]);
  const stored = await page.evaluate(() => JSON.parse(localStorage.getItem('orvelane_ai_chat_session_v1') ?? 'null') as { date: string });
  expect(stored.date).toBe('2026-12-17');
});

test('an answer cut short by closing the window is kept, and sent again, as a broken one', async () => {
  await standin.control('webapi/reset');
  await standin.control('webapi/chat', { pieces: ['你好'], hold: 1 });
  const first = await openChat();
  await first.locator('textarea').fill('第一');
  await first.keyboard.press('Enter');
  await expect.poll(() => lastBubble(first)).toBe('你好');
  // Closed once storage holds the text shown.
  const stored = () => first.evaluate(() => (JSON.parse(localStorage.getItem('orvelane_ai_chat_session_v1') ?? 'null') as { messages: { content: string }[] }).messages.map((m) => m.content));
  await expect.poll(async () => (await stored()).slice(1).join('|')).toMatch(/^第一\|你好/);
  await first.close();
  await standin.control('webapi/release');

  await standin.control('webapi/chat', {});
  const again = await openChat({ keep: true });
  expect(await bubbles(again)).toEqual([GREETING, '第一', `你好${BROKEN}`]);
  await ask(again, '第二');
  expect((await requests()).at(-1)!.messages).toEqual([
    { role: 'user', content: '第一' },
    { role: 'assistant', content: `你好${BROKEN}` },
    { role: 'user', content: '第二' },
  ]);
});

test('the service unreachable', async () => {
  const page = await openChat();
  await standin.stop();
  await ask(page, '在吗');
  expect(await lastBubble(page)).toBe(UNREACHABLE);
});
