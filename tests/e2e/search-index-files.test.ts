// The real program on a simulated session over index files that a damaged disk or a hostile local
// process left in its place: a snapshot or journal that is a FIFO, a link to /dev/zero, or one value
// that never ends. The index neither waits nor reads without end: it is soon ready from a fresh scan,
// finds what is on the disk, says which file it kept aside, and its memory stays bounded. A journal
// turned into a FIFO while the program runs holds no change up: later files are all found.
import { afterAll, beforeAll, expect, test } from 'vitest';
import { execFileSync } from 'node:child_process';
import { closeSync, existsSync, lstatSync, openSync, readdirSync, readFileSync, rmSync, symlinkSync, truncateSync, writeFileSync, writeSync } from 'node:fs';
import { join } from 'node:path';
import { launchBrowser, type Browser } from './lib/browser';
import { connectPage, type PageBridge } from './lib/page-bridge';
import { waitFor, type ShellRun } from './lib/shell';
import { APP_DATA, startProgram, stopAll, writeSettingsFile } from './lib/program';
import { startWinsim, type WinsimRun } from './lib/winsim';

const TREE = 'C:\\Users\\user\\Documents\\Plans';
const SNAPSHOT = 'search-index-v1.json';
const JOURNAL = 'search-index-v2-delta.jsonl';
const KEPT_ASIDE = '搜索索引文件已损坏，已另存为: ';
// The program's peak resident memory may not pass this, whatever stands in a file's place.
const MEMORY_BOUND = 200 * 1024 * 1024;

let session: WinsimRun;
let browser: Browser;
let app: ShellRun | undefined;
let dataDir: string;

interface Status {
  phase: string;
  indexedCount: number;
  error: string | null;
}

beforeAll(async () => {
  session = await startWinsim();
  session.writeFile(`${TREE}\\alpha plan.txt`, 'x');
  writeSettingsFile(session, { autoHideDesktopIcons: false, hideSystemTaskbar: false, dockAutoHide: false });
  dataDir = session.hostPath(APP_DATA);
  browser = await launchBrowser();
}, 120_000);

afterAll(() => stopAll(app, session, browser));

const peakMemory = () => Number(/VmHWM:\s+(\d+) kB/.exec(readFileSync(`/proc/${app!.proc.pid}/status`, 'utf8'))![1]) * 1024;

async function started(): Promise<PageBridge> {
  app = await startProgram(session);
  await waitFor('the main window', () => app!.info().windows.main, 30_000);
  const page = await browser.context.newPage();
  await page.goto(app.quietUrl('main'));
  return connectPage(page);
}

async function stopped() {
  await app?.stop();
  app = undefined;
}

async function status(bridge: PageBridge): Promise<Status> {
  return (await bridge.invoke('get_search_index_status')).value as Status;
}

async function ready(bridge: PageBridge): Promise<Status> {
  return waitFor('the index to be ready', async () => {
    const s = await status(bridge);
    return s.phase === 'ready' && s;
  }, 60_000);
}

async function found(bridge: PageBridge, query: string): Promise<{ total: number; items: { path: string }[] }> {
  return (await bridge.invoke('search_local_index', { query, category: 'all', offset: 0, limit: 20 })).value as {
    total: number;
    items: { path: string }[];
  };
}

const keptCopies = (name: string) => readdirSync(dataDir).filter((n) => n.startsWith(`${name}.corrupt-`));
function removeKeptCopies() {
  for (const n of readdirSync(dataDir)) if (n.includes('.corrupt-')) rmSync(join(dataDir, n), { recursive: true, force: true });
}

// Whatever is at `file` is replaced by `what`.
function plant(file: string, what: 'fifo' | 'zeros' | 'endless name' | 'endless line') {
  if (what !== 'endless name') rmSync(file, { force: true });
  if (what === 'fifo') execFileSync('mkfifo', [file]);
  if (what === 'zeros') symlinkSync('/dev/zero', file);
  if (what === 'endless name') {
    // The snapshot's own head, then a first name that never ends: 256 MiB of one value, written once.
    const text = readFileSync(file, 'latin1');
    const head = text.slice(0, text.indexOf('"entries":[') + '"entries":['.length);
    const fd = openSync(file, 'w');
    writeSync(fd, `${head}{"name":"`);
    const piece = Buffer.alloc(1 << 20, 'x');
    for (let i = 0; i < 256; i += 1) writeSync(fd, piece);
    closeSync(fd);
  }
  if (what === 'endless line') {
    // A journal of one 600 MiB line, sparse: no line feed anywhere.
    writeFileSync(file, '');
    truncateSync(file, 600 * 1024 * 1024);
  }
}

test('a snapshot or journal that is a FIFO, a link to /dev/zero or endless is kept aside and the index built afresh, in bounded memory', async () => {
  // A first run writes the snapshot every later one starts from.
  let bridge = await started();
  await ready(bridge);
  await waitFor('the snapshot', () => existsSync(join(dataDir, SNAPSHOT)), 30_000);
  await stopped();

  const cases: { file: string; what: 'fifo' | 'zeros' | 'endless name' | 'endless line' }[] = [
    { file: SNAPSHOT, what: 'fifo' },
    { file: SNAPSHOT, what: 'zeros' },
    { file: SNAPSHOT, what: 'endless name' },
    { file: JOURNAL, what: 'fifo' },
    { file: JOURNAL, what: 'zeros' },
    { file: JOURNAL, what: 'endless line' },
  ];
  for (const c of cases) {
    const label = `${c.file} as ${c.what}`;
    plant(join(dataDir, c.file), c.what);
    bridge = await started();
    const s = await ready(bridge);
    expect(s.error, label).toMatch(new RegExp(`^${KEPT_ASIDE}${c.file.replaceAll('.', '\\.')}\\.corrupt-`));
    expect(keptCopies(c.file), label).toHaveLength(1);
    expect((await found(bridge, 'alpha')).items.map((i) => i.path), label).toEqual([`${TREE}\\alpha plan.txt`]);
    expect(peakMemory(), label).toBeLessThan(MEMORY_BOUND);
    expect(lstatSync(join(dataDir, c.file)).isFile(), label).toBe(true);
    await stopped();
    removeKeptCopies();
  }

  // The files the last run left load again.
  bridge = await started();
  expect((await ready(bridge)).error).toBeNull();
  await stopped();
}, 300_000);

test('a journal replaced by a FIFO while the program runs holds up no change: every later file is found', async () => {
  const bridge = await started();
  await ready(bridge);
  const journal = join(dataDir, JOURNAL);
  plant(journal, 'fifo');
  const count = 1500;
  for (let i = 0; i < count; i += 1) session.writeFile(`${TREE}\\later\\later note ${String(i).padStart(4, '0')}.txt`, 'x');
  await waitFor('every later file in the index', async () => (await found(bridge, 'later note')).total === count, 60_000);
  const s = await status(bridge);
  expect(s.phase).toBe('ready');
  expect(s.error).toMatch(new RegExp(`^${KEPT_ASIDE}${JOURNAL.replaceAll('.', '\\.')}\\.corrupt-`));
  expect(lstatSync(journal).isFile()).toBe(true);
  // One more change after that is found too.
  session.writeFile(`${TREE}\\last of all.txt`, 'x');
  await waitFor('the last change', async () => (await found(bridge, 'last of all')).total === 1, 30_000);
  await stopped();
  removeKeptCopies();
}, 300_000);
