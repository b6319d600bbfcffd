// The desktop view as a hostile local process meets it while the real program runs: without the view's
// own credential, under a foreign or missing Host, or posting from another origin, it answers nothing
// (least of all the program's secret, which the web views' addresses carry), so the bridge stays
// closed; with the address `winsim serve` prints, a browser gets the view and its pages.
import { connect } from 'node:net';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchBrowser, type Browser } from './lib/browser';
import { waitFor, type ShellRun } from './lib/shell';
import { startProgram, stopAll } from './lib/program';
import { startWinsim, viewFrame, type WinsimRun } from './lib/winsim';

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let port: number;
let token: string;

// One raw request, headers exactly as given (none added); the status and the whole response.
function raw(head: string): Promise<{ status: number; text: string }> {
  return new Promise((resolve, reject) => {
    const socket = connect(port, '127.0.0.1');
    let text = '';
    socket.on('connect', () => socket.write(`${head}\r\n\r\n`));
    socket.on('data', (d) => (text += d));
    socket.on('end', () => resolve({ status: Number(/^HTTP\/1\.1 (\d+)/.exec(text)?.[1] ?? 0), text }));
    socket.on('error', reject);
  });
}

beforeAll(async () => {
  session = await startWinsim();
  browser = await launchBrowser();
  app = await startProgram(session);
  await waitFor('the main window', () => app.info().windows.main, 30_000);
  const printed = new URL(session.url);
  port = Number(printed.port);
  token = printed.searchParams.get('token') ?? '';
}, 60_000);

afterAll(() => stopAll(browser, app, session));

test('the printed address carries a credential of the view, which is not the program\'s secret', () => {
  expect(token).toMatch(/^[0-9a-f]{64}$/);
  expect(token).not.toBe(app.secret);
});

test('without its credential, under a name not its own, or posting from elsewhere, the view hands out nothing', async () => {
  const pagesHost = new URL(app.origin).hostname;
  const cookie = `Cookie: winsim_view_${port}=${token}`;
  const host = `Host: 127.0.0.1:${port}`;
  const cases: { name: string; head: string; status: number }[] = [
    { name: 'no credential', head: `GET / HTTP/1.1\r\n${host}`, status: 403 },
    { name: 'no credential, the screen', head: `GET /screen HTTP/1.1\r\n${host}`, status: 403 },
    { name: 'no credential, the state', head: `GET /state.json HTTP/1.1\r\n${host}`, status: 403 },
    { name: 'no credential, under the pages\' site', head: `GET /?static HTTP/1.1\r\nHost: ${pagesHost}:${port}`, status: 403 },
    { name: 'the program\'s secret as the token', head: `GET /screen?token=${app.secret} HTTP/1.1\r\n${host}`, status: 403 },
    { name: 'a wrong cookie', head: `GET /screen HTTP/1.1\r\n${host}\r\nCookie: winsim_view_${port}=${'0'.repeat(64)}`, status: 403 },
    { name: 'the credential without a Host', head: `GET /screen HTTP/1.0\r\n${cookie}`, status: 403 },
    { name: 'the credential under a foreign Host', head: `GET /screen HTTP/1.1\r\nHost: attacker.example:${port}\r\n${cookie}`, status: 403 },
    { name: 'the credential under another port', head: `GET /screen HTTP/1.1\r\nHost: 127.0.0.1:1\r\n${cookie}`, status: 403 },
    { name: 'the credential under two Hosts', head: `GET /screen HTTP/1.1\r\n${host}\r\nHost: attacker.example\r\n${cookie}`, status: 403 },
    { name: 'input posted by another site', head: `POST /pointer?type=move&x=7&y=9&button=0 HTTP/1.1\r\n${host}\r\n${cookie}\r\nOrigin: http://attacker.example\r\nContent-Length: 0`, status: 403 },
    { name: 'input without a credential', head: `POST /pointer?type=move&x=7&y=9&button=0 HTTP/1.1\r\n${host}\r\nContent-Length: 0`, status: 403 },
  ];
  for (const c of cases) {
    const answer = await raw(c.head);
    expect(answer.status, c.name).toBe(c.status);
    expect(answer.text, c.name).not.toContain(app.secret);
    expect(answer.text, c.name).not.toContain(token);
  }
  expect(JSON.parse(await session.control('state')).cursor).not.toEqual([7, 9]);
  // The same requests with the credential are answered, and the screen then names the pages with the
  // secret: what the refusals kept back.
  const screen = await raw(`GET /screen HTTP/1.1\r\n${host}\r\n${cookie}`);
  expect(screen.status).toBe(200);
  expect(screen.text).toContain(app.secret);
  expect((await raw(`GET /screen?token=${token} HTTP/1.1\r\nHost: ${pagesHost}:${port}`)).status).toBe(200);
  expect((await raw(`POST /pointer?type=move&x=7&y=9&button=0 HTTP/1.1\r\n${host}\r\n${cookie}\r\nOrigin: http://127.0.0.1:${port}\r\nContent-Length: 0`)).status).toBe(200);
  await expect.poll(async () => JSON.parse(await session.control('state')).cursor).toEqual([7, 9]);
});

test('a browser opening the printed address keeps the credential as a cookie, loses it from the address, and runs the pages', async () => {
  const view = await browser.context.newPage();
  try {
    await view.goto(session.url);
    const at = new URL(view.url());
    expect(at.hostname).toBe(new URL(app.origin).hostname);
    expect(at.search).toBe('');
    const cookies = await browser.context.cookies(view.url());
    expect(cookies.find((c) => c.name === `winsim_view_${port}`)).toMatchObject({ value: token, httpOnly: true });
    await waitFor('the main page in the view', () => viewFrame(view, 'main'), 60_000);
  } finally {
    await view.close();
  }
});
