// The real program on a simulated session, pointed at the remote-services stand-in: open_ai_chat_window
// with a question opens the chat window, whose page sends the question and streams the stand-in's answer.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchBrowser, type Browser } from './lib/browser';
import { connectPage } from './lib/page-bridge';
import { waitFor, type ShellRun } from './lib/shell';
import { startStandin, type Standin } from './lib/standin';
import { startProgram, stopAll } from './lib/program';
import { startWinsim, type WinsimRun } from './lib/winsim';

let session: WinsimRun;
let standin: Standin;
let app: ShellRun;
let browser: Browser;

beforeAll(async () => {
  session = await startWinsim();
  standin = await startStandin();
  browser = await launchBrowser(standin.chromiumArgs());
  app = await startProgram(session, standin.env());
});

afterAll(() => stopAll(browser, app, session, standin));

test('open_ai_chat_window with a question streams the answer of the stand-in', async () => {
  await standin.control('webapi/chat', { answer: '杭州今天多云，18 度。', split: 5 });
  const probe = await browser.context.newPage();
  await probe.goto(`${app.origin}/wallpaper_mist_dark.png#orvelane-window=main&orvelane-secret=${app.secret}`);
  const bridge = await connectPage(probe);
  const opened = await bridge.invoke('open_ai_chat_window', { initialQuery: ' 杭州天气 ' });
  expect(opened.ok).toBe(true);
  const url = await waitFor('the chat window', () => app.info().windows['ai-chat']?.url, 30_000);
  expect(new URL(url).searchParams.get('view')).toBe('ai-chat');

  const page = await browser.context.newPage();
  await page.goto(url);
  await expect
    .poll(() => page.locator('.ai-chat-bubble').allTextContents(), { timeout: 30_000 })
    .toEqual(['你好，我是岚狸 AI。你可以直接输入问题，或者从搜索框带着问题打开我。', '杭州天气', '杭州今天多云，18 度。']);
  expect((await standin.control('webapi/chat-requests')) as unknown[]).toEqual([{ messages: [{ role: 'user', content: '杭州天气' }] }]);
});
