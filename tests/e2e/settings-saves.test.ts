// The real program on a simulated session: each change a page makes to the settings (a file-browser
// location or category, every settings-dialog control) is one save, counted on the pages' own sockets,
// and no page saves again what it hears back.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { existsSync, readFileSync } from 'node:fs';
import type { Frame, Locator, Page } from 'playwright-core';
import { launchBrowser, type Browser } from './lib/browser';
import { openBridge } from './lib/sockets';
import { waitFor, type ShellRun } from './lib/shell';
import { APP_DATA, openDesktopView, startProgram, stopAll } from './lib/program';
import { SETTINGS_BUTTON } from './lib/settings-dialog';
import { startWinsim, type WinsimRun } from './lib/winsim';

let session: WinsimRun;
let app: ShellRun;
let browser: Browser;
let view: Page;
let main: Frame;
let settingsFile = '';

interface Saves {
  sent: number;
  answered: number;
  stored: number;
  echoes: number;
  echoed: number;
}

// Every page counts, on its own socket, the saves it sends and their answers, and the `settings-updated`
// it sends after each stored one.
function countSaves() {
  const w = window as unknown as { __saves: Saves };
  const saves: Saves = { sent: 0, answered: 0, stored: 0, echoes: 0, echoed: 0 };
  w.__saves = saves;
  const kinds = new Map<number, 'save' | 'echo'>();
  const watched = new WeakSet<WebSocket>();
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (this: WebSocket, data: string | ArrayBufferLike | Blob | ArrayBufferView) {
    if (!watched.has(this)) {
      watched.add(this);
      this.addEventListener('message', (m) => {
        if (typeof m.data !== 'string') return;
        const f = JSON.parse(m.data) as { type: string; id: number; ok: boolean };
        const kind = f.type === 'reply' ? kinds.get(f.id) : undefined;
        if (kind === 'save') {
          saves.answered += 1;
          if (f.ok) saves.stored += 1;
        } else if (kind === 'echo') saves.echoed += 1;
      });
    }
    if (typeof data === 'string') {
      const f = JSON.parse(data) as { type: string; id: number; cmd: string; args?: { event?: string } };
      if (f.type === 'invoke' && f.cmd === 'save_settings') {
        kinds.set(f.id, 'save');
        saves.sent += 1;
      } else if (f.type === 'invoke' && f.cmd === 'plugin:event|emit' && f.args?.event === 'settings-updated') {
        kinds.set(f.id, 'echo');
        saves.echoes += 1;
      }
    }
    return send.call(this, data);
  };
}

const savesOf = (frame: Frame) => frame.evaluate(() => (window as unknown as { __saves?: Saves }).__saves ?? null).catch(() => null);
const quiet = (s: Saves | null) => s === null || (s.sent === s.answered && s.echoes === s.stored && s.echoed === s.echoes);

// The saves of every page in the view once none is on its way: each answered, each stored one
// announced, and one more turn of every page's event loop, in which a page that takes its own echo
// for a change would already have sent the next.
async function totalSent(): Promise<number> {
  const all = await Promise.all(view.frames().map(savesOf));
  return all.reduce((n, s) => n + (s?.sent ?? 0), 0);
}

async function settledSaves(): Promise<number> {
  const total = async () => {
    const all = await Promise.all(view.frames().map(savesOf));
    return all.every(quiet) ? all.reduce((n, s) => n + (s?.sent ?? 0), 0) : null;
  };
  // A page that saves its own echo again never gets here.
  const first = await waitFor('the saves to stop', async () => (await total()) ?? false, 30_000);
  await Promise.all(view.frames().map((f) => f.evaluate(() => new Promise((r) => setTimeout(r, 0))).catch(() => {})));
  return waitFor('the saves to stop', async () => (await total()) ?? false, 30_000).then((n) => {
    expect(n).toBe(first);
    return n;
  });
}

const dialogTab = (name: string) => main.click(`.settings-tab-button:has-text("${name}")`);
const switchOf = (label: string) => main.locator(`.settings-modal button[role="switch"][aria-label="${label}"]`);
async function choose(dropdown: string, option: string) {
  await main.click(`.settings-modal .settings-dropdown[aria-label="${dropdown}"]`);
  await main.locator('.settings-dropdown-option', { hasText: option }).click();
}
// A drag along a slider's track, as a hand makes one: many moves, one release. A press that the tab's
// late layout moved the slider away from changes nothing, so the hand tries again.
async function drag(slider: string, from: number, to: number) {
  const track = main.locator(`.settings-modal [aria-label="${slider}"]:is([role="slider"], input[type="range"])`);
  const value = () => track.evaluate((el) => el.getAttribute('aria-valuenow') ?? (el as HTMLInputElement).value);
  const before = await value();
  for (let attempt = 0; attempt < 3; attempt += 1) {
    await dragOnce(track, from, to);
    if ((await value()) !== before) return;
  }
}
async function dragOnce(track: Locator, from: number, to: number) {
  await track.scrollIntoViewIfNeeded();
  // The tab's lists fill in after it shows and push the sliders down: aim once the slider has stayed
  // put for a frame and is what a press at its middle would reach.
  await waitFor('the slider to stay put', () =>
    track.evaluate(
      (el) =>
        new Promise<boolean>((done) => {
          const a = el.getBoundingClientRect();
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              const b = el.getBoundingClientRect();
              const hit = document.elementFromPoint(b.x + b.width / 2, b.y + b.height / 2);
              done(a.x === b.x && a.y === b.y && a.width === b.width && hit !== null && el.contains(hit));
            }),
          );
        }),
    ),
  );
  const box = (await track.boundingBox())!;
  const y = box.y + box.height / 2;
  const x = (at: number) => box.x + box.width * at;
  await view.mouse.move(x(from), y);
  await view.mouse.down();
  for (let i = 1; i <= 10; i += 1) await view.mouse.move(x(from + ((to - from) * i) / 10), y);
  await view.mouse.up();
}

beforeAll(async () => {
  session = await startWinsim();
  settingsFile = session.hostPath(`${APP_DATA}\\settings.json`);
  session.writeFile(
    `${APP_DATA}\\settings.json`,
    JSON.stringify({ autoHideDesktopIcons: false, hideSystemTaskbar: false, defaultSearchEngine: 'Bing', dockAutoHide: false, opacity: 0.96, theme: 'dark', language: 'zh' }),
  );
  session.writeFile('C:\\Users\\user\\Desktop\\notes.txt', 'x');
  session.writeFile('C:\\Proj\\p.txt', 'x');
  browser = await launchBrowser();
  await browser.context.addInitScript(countSaves);
  app = await startProgram(session);
  ({ view, main } = await openDesktopView(browser, session));
  await main.waitForSelector('.file-browser-embedded .file-entry', { timeout: 60_000 });
  // The launcher stores its first-run layout by itself once it has the applications.
  await waitFor(
    "the launcher's layout stored",
    () => existsSync(settingsFile) && typeof (JSON.parse(readFileSync(settingsFile, 'utf8')) as { launcherLayout?: unknown }).launcherLayout === 'string',
    60_000,
  );
  // The start-up puts launch at start-up in line with the file (on, as the file names nothing); a
  // dialog opened before that would see the change and, rightly, save it in the middle of the counting.
  const bridge = await openBridge(app.origin, app.secret);
  await waitFor('launch at start-up in line', async () => (await bridge.invoke('get_launch_at_startup_enabled', {})).value === true, 60_000);
  bridge.close();
}, 120_000);

afterAll(() => stopAll(browser, app, session));

interface Action {
  what: string;
  act(): Promise<unknown>;
  // The saves of all pages together.
  saves: number;
}

const fileBrowser: Action[] = [
  {
    what: 'a location added',
    act: async () => {
      await session.call({ op: 'sim.push_picker_answer', paths: ['C:\\Proj'] });
      await main.click('.file-browser-embedded .file-tool:text-is("添加位置")');
      await main.waitForSelector('.file-browser-embedded .file-location-tab:text-is("Proj")');
    },
    saves: 1,
  },
  {
    what: 'a top category added',
    act: async () => {
      await main.click('.file-browser-embedded .file-tool[aria-label="新建顶部分类"]');
      await main.fill('.files-dialog-input', 'Work');
      await main.click('.files-dialog button.primary');
      await main.waitForSelector('.file-browser-embedded .file-category:text-is("Work")');
    },
    saves: 1,
  },
];

// The dialog's controls other than its switches, each with the saves it makes: the interface scale and
// the floating ball live in page storage, not in the settings.
const dialogControls: Action[] = [
  { what: 'the global hotkey', act: async () => (await dialogTab('功能'), choose('全局快捷键', '双击 左Alt')), saves: 1 },
  { what: 'the search engine', act: () => choose('默认搜索引擎', 'Google'), saves: 1 },
  { what: 'a wallpaper', act: async () => (await dialogTab('外观'), main.click('.settings-wallpaper-card:not(.is-selected)')), saves: 1 },
  { what: 'a theme', act: () => main.click('.settings-segment[aria-checked="false"] >> nth=0'), saves: 1 },
  { what: 'the apps layout', act: () => main.click('.settings-layout-card:not(.is-selected)'), saves: 1 },
  { what: 'the office layout again', act: () => main.click('.settings-layout-card:not(.is-selected)'), saves: 1 },
  { what: 'the opacity slider dragged', act: () => drag('透明度设置', 0.9, 0.5), saves: 1 },
  { what: 'the window-size slider dragged', act: () => drag('窗口大小', 0.5, 0.7), saves: 0 },
  ...['外置 Dock 大小', '外置 Dock 背景透明度', '外置 Dock 图标缩放', 'Dock 动画放大'].map((slider) => ({
    what: `the slider ${slider} dragged`,
    act: async () => (await dialogTab('Dock 栏'), drag(slider, 0.3, 0.6)),
    saves: 1,
  })),
  { what: 'the dock on the left', act: () => choose('Dock 栏位置', '左侧'), saves: 1 },
  { what: 'the dock at the bottom', act: () => choose('Dock 栏位置', '底部'), saves: 1 },
  { what: "the dock icons' defaults", act: () => main.click('.settings-tab-dock .settings-group:has-text("图标") .settings-button.is-small'), saves: 1 },
  { what: "the dock controls' defaults", act: () => main.click('.settings-dock-controls .settings-group-heading .settings-button'), saves: 1 },
];
const NOT_IN_SETTINGS = new Set(['辅助悬浮球', '常驻桌面']);
const SWITCH_TABS = ['基础', '功能', 'Dock 栏', '顶部信息栏'];

async function expectSaves(action: Action) {
  const before = await settledSaves();
  await action.act();
  // A control may save a moment after the click (after its command answered).
  if (action.saves > 0) await waitFor(`a save for ${action.what}`, async () => (await totalSent()) > before);
  expect({ what: action.what, saves: (await settledSaves()) - before }).toEqual({ what: action.what, saves: action.saves });
}

test('each change a page makes is one save', { timeout: 400_000 }, async () => {
  for (const action of fileBrowser) await expectSaves(action);
  await main.click(SETTINGS_BUTTON);
  await main.waitForSelector('.settings-modal');
  for (const action of dialogControls) await expectSaves(action);
  // Every switch of every tab, from the last up, so that a group's own switch comes after those it
  // governs; the dock's own switch, the first of its tab, comes last there and takes its controls away.
  for (const tab of SWITCH_TABS) {
    await dialogTab(tab);
    const switches = main.locator('.settings-modal button[role="switch"]');
    for (let i = (await switches.count()) - 1; i >= 0; i -= 1) {
      const control = switches.nth(i);
      if (await control.isDisabled()) continue;
      const label = (await control.getAttribute('aria-label')) ?? '';
      await expectSaves({ what: `${tab}: switch ${i} (${label})`, act: () => control.click(), saves: NOT_IN_SETTINGS.has(label) ? 0 : 1 });
    }
  }
  // Taken away while the floating ball was off.
  await dialogTab('功能');
  await expectSaves({ what: 'the full-screen switch', act: () => switchOf('其他应用进入全屏时自动隐藏').click(), saves: 1 });
  // The language last: the labels above are the Chinese ones.
  await dialogTab('基础');
  await expectSaves({ what: 'the language', act: () => choose('语言设置', 'English'), saves: 1 });
  await expectSaves({ what: 'the language again', act: () => choose('Language', '简体中文'), saves: 1 });
});
