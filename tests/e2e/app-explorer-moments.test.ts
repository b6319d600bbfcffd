// The real program in the harder moments of a user's session, each on a session of its own with the
// top-bar and dock pages running in pages of their own: a logon that starts the program before
// Explorer, a quit or a crash while Explorer does not answer, an Explorer restart with the dock
// switched off, and the end of the session. Whatever happens, what the program took (the taskbar's
// look and auto-hide, the desktop icons, its AppBar strips and the work area) comes back.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import { waitFor } from './lib/shell';
import { openBridge } from './lib/sockets';
import { APP_DATA } from './lib/program';
import type { WinsimRun } from './lib/winsim';
import {
  barsInPlace, DesktopRuns, ended, explorerUnanswered, hiddenLook, logLines, look, marker, openTrayMenu, programIcon, recoveryLog,
  same, startUpOver, type Look,
} from './lib/desktop-look';

const runs = new DesktopRuns();
beforeAll(() => runs.open());
afterAll(() => runs.close());
const session = () => runs.session();
const startWithBars = (s: WinsimRun, labels: string[]) => runs.startWithBars(s, labels);

// A second run after the first one's end: its own quit leaves nothing behind either.
async function nextRunQuits(s: WinsimRun, before: Look): Promise<void> {
  const { app, pages } = await startWithBars(s, ['top-bar', 'dock-window']);
  await barsInPlace(s);
  await openTrayMenu(s, app);
  await s.control('menu-choose', '退出');
  await ended(app);
  await waitFor('the second run to leave nothing', async () => same(await look(s), before), 10_000);
  for (const p of pages) await p.close();
}

test('started before Explorer, the program gets its tray icon, hides the taskbar and holds its strip once Explorer is up', async () => {
  const s = await session();
  const before = await look(s);
  await s.control('explorer-stop');
  const { app } = await startWithBars(s, ['top-bar']);
  // The start-up's first taskbar step met no taskbar, and says so in words of its own.
  await waitFor('the start-up to meet the missing taskbar', () => logLines(s, 'set_taskbar_visible').length > 0, 30_000);
  expect(logLines(s, 'set_taskbar_visible')[0]).toMatch(/^未找到 Windows 系统任务栏: /);
  expect(recoveryLog(s)).not.toContain('操作成功完成');

  await s.control('explorer-start');
  await waitFor('the icon, the hidden taskbar and the top bar\'s strip', async () => {
    const l = await look(s);
    return (await programIcon(s, app)) !== undefined && hiddenLook(l) && l.work[1] === 30;
  }, 15_000);
  const recorded = JSON.parse(readFileSync(marker(s), 'utf8'));
  expect(recorded.taskbar).not.toBeNull();

  // From then on the watchdog holds as after an ordinary start.
  app.proc.kill('SIGKILL');
  await ended(app);
  await waitFor('the watchdog to give everything back', async () => same(await look(s), before) && !existsSync(marker(s)), 30_000);
}, 180_000);

test.each(['quit', 'kill'] as const)('a %s while Explorer hangs leaves nothing once Explorer answers, nor does the next run', async (how) => {
  const s = await session();
  const before = await look(s);
  const { app, pages } = await startWithBars(s, ['top-bar', 'dock-window']);
  await barsInPlace(s);
  if (how === 'quit') await openTrayMenu(s, app);
  await s.control('explorer-hung', 'on');
  const unanswered = await explorerUnanswered(s);
  if (how === 'quit') await s.control('menu-choose', '退出');
  else app.proc.kill('SIGKILL');
  // The hang lasts until Explorer has been asked twice without an answer.
  await waitFor('Explorer to be asked twice while it hangs', async () => (await explorerUnanswered(s)) >= unanswered + 2, 30_000);
  await s.control('explorer-hung', 'off');
  await ended(app);
  await waitFor('the strips, the work area and the taskbar as before', async () => same(await look(s), before), 10_000);
  // A failure seen again and again while Explorer hung is written once.
  const restores = logLines(s, 'restore');
  expect(new Set(restores).size).toBe(restores.length);
  for (const p of pages) await p.close();

  await nextRunQuits(s, before);
}, 240_000);

test('with the dock off the top bar takes its strip back after an Explorer restart by itself', async () => {
  const s = await session();
  s.writeFile(`${APP_DATA}\\dock_window.json`, JSON.stringify({ enabled: false }));
  const { app, pages } = await startWithBars(s, ['top-bar']);
  await startUpOver(app);
  await waitFor('the top bar\'s strip', async () => (await look(s)).work[1] === 30, 60_000);
  // Without its page nothing but the program itself can put the strip back.
  await pages[0].close();
  await s.control('explorer-restart');
  await waitFor('the strip after the restart', async () => {
    const l = await look(s);
    return l.work[1] === 30 && l.appBars === 1;
  }, 10_000);
}, 180_000);

test('the end of the session puts everything back before the program is ended', async () => {
  const s = await session();
  const before = await look(s);
  const { app } = await startWithBars(s, ['top-bar', 'dock-window']);
  await barsInPlace(s);
  const bridge = await openBridge(app.origin, app.secret);
  expect((await bridge.invoke('set_desktop_icon_visible', { visible: false })).ok).toBe(true);
  bridge.close();
  expect((await look(s)).iconsVisible).toBe(false);

  // The session asks, then ends every program that answered; the answers come before the end.
  const answer = JSON.parse(await s.control('end-session', '--logoff')) as { ended: boolean };
  expect(answer.ended).toBe(true);
  await ended(app);
  expect(await look(s)).toEqual(before);
  expect(existsSync(marker(s))).toBe(false);
}, 180_000);
