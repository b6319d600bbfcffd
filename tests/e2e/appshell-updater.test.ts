// The updater against a local update server with a test key pair: a signed newer release is offered,
// downloaded with progress and "installed"; unsigned or tampered manifests and packages are refused.
import { afterAll, beforeAll, beforeEach, expect, test } from 'vitest';
import { createServer, type Server } from 'node:http';
import type { AddressInfo } from 'node:net';
import { launchBrowser, type Browser } from './lib/browser';
import { makeSigner } from './lib/minisign';
import { connectPage, type PageBridge } from './lib/page-bridge';
import { startShell, waitFor, type ShellRun } from './lib/shell';
import { openBridge } from './lib/sockets';

const signer = makeSigner();
const stranger = makeSigner();
const pkg = Buffer.from('MZ pretend installer '.repeat(4000));
let files: Record<string, Buffer | string>;
// Requests per path, and paths whose answer waits until the gate opens.
const hits: Record<string, number> = {};
const gates: Record<string, Promise<void>> = {};
let server: Server;
let base: string;
let shell: ShellRun;
let browser: Browser;
let bridge: PageBridge;

function release(version: string, packageSig = signer.signFile(pkg)) {
  const manifest = JSON.stringify({
    version,
    notes: '修复若干问题',
    pub_date: '2026-12-01T00:00:00Z',
    platforms: { 'windows-x86_64': { url: `${base}/pkg.exe`, signature: Buffer.from(packageSig).toString('base64') } },
  });
  return { manifest, sig: signer.signFile(manifest) };
}

function serve(manifest: string, sig: string | null, body: Buffer = pkg) {
  files = { '/latest.json': manifest, '/pkg.exe': body };
  if (sig !== null) files['/latest.json.sig'] = sig;
}

beforeAll(async () => {
  server = createServer(async (req, res) => {
    const path = req.url ?? '';
    hits[path] = (hits[path] ?? 0) + 1;
    await gates[path];
    const body = files[path];
    if (body === undefined) res.writeHead(404).end();
    else res.writeHead(200, { 'content-length': Buffer.byteLength(body) }).end(body);
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  shell = await startShell({
    env: { ORVELANE_TEST_UPDATER_ENDPOINT: `${base}/latest.json`, ORVELANE_TEST_UPDATER_PUBKEY: signer.pubkey },
  });
  browser = await launchBrowser();
  const page = await browser.context.newPage();
  await page.goto(shell.windowUrl('main'));
  bridge = await connectPage(page);
});

beforeEach(() => {
  const r = release('0.5.0');
  serve(r.manifest, r.sig);
});

afterAll(async () => {
  await browser?.close();
  await shell?.stop();
  server?.close();
});

test('the public key setting is a minisign key file in Base64 (152 characters)', () => {
  expect(signer.pubkey).toMatch(/^[A-Za-z0-9+/]+=*$/);
  expect(signer.pubkey).toHaveLength(152);
});

test('a signed newer release is offered, downloaded with progress and installed passively', async () => {
  const check = await bridge.invoke('plugin:updater|check');
  expect(check.ok).toBe(true);
  const update = check.value as { rid: number; version: string; currentVersion: string; body: string };
  expect(update).toMatchObject({ version: '0.5.0', currentVersion: '0.4.1', body: '修复若干问题' });
  const channel = 9001;
  expect(await bridge.invoke('plugin:updater|download', { rid: update.rid, onEvent: channel })).toMatchObject({ ok: true });
  const events = (await bridge.channel(channel)) as { event: string; data?: { contentLength?: number; chunkLength?: number } }[];
  expect(events[0]).toEqual({ event: 'Started', data: { contentLength: pkg.length } });
  expect(events.at(-1)).toEqual({ event: 'Finished' });
  const total = events.filter((e) => e.event === 'Progress').reduce((n, e) => n + e.data!.chunkLength!, 0);
  expect(total).toBe(pkg.length);
  expect(await bridge.invoke('plugin:updater|install', { rid: update.rid })).toMatchObject({ ok: true });
  const installs = await waitFor('the install record', () => (shell.info().installs.length ? shell.info().installs : undefined));
  expect(installs[0]).toMatch(/orvelane-rireririv_0\.5\.0_x64-setup\.exe" \/P \/R$/);
});

test('installing before downloading fails', async () => {
  const update = (await bridge.invoke('plugin:updater|check')).value as { rid: number };
  const r = release('0.6.0');
  serve(r.manifest, r.sig);
  const other = (await bridge.invoke('plugin:updater|check')).value as { rid: number };
  expect(other.rid).not.toBe(update.rid);
  expect(await bridge.invoke('plugin:updater|install', { rid: other.rid })).toMatchObject({
    ok: false,
    value: 'the update has not been downloaded',
  });
});

test('the current version is not an update', async () => {
  const r = release('0.4.1');
  serve(r.manifest, r.sig);
  expect(await bridge.invoke('plugin:updater|check')).toMatchObject({ ok: true, value: null });
});

test('an unsigned, tampered or foreign-signed manifest is refused', async () => {
  const good = release('0.5.0');
  const cases: [string, string | null][] = [
    [good.manifest, null],
    [good.manifest.replace('0.5.0', '9.9.9'), good.sig],
    [good.manifest.replace('/pkg.exe', '/evil.exe'), good.sig],
    [good.manifest, stranger.signFile(good.manifest)],
    [good.manifest, 'garbage'],
  ];
  for (const [manifest, sig] of cases) {
    serve(manifest, sig);
    const r = await bridge.invoke('plugin:updater|check');
    expect(r.ok, String(r.value)).toBe(false);
    expect(String(r.value)).toMatch(/update manifest/);
  }
});

test('a package that does not match its signature is refused', async () => {
  const update = (await bridge.invoke('plugin:updater|check')).value as { rid: number };
  const r = release('0.5.0');
  serve(r.manifest, r.sig, Buffer.concat([pkg, Buffer.from('!')]));
  const d = await bridge.invoke('plugin:updater|download', { rid: update.rid, onEvent: 9002 });
  expect(d.ok).toBe(false);
  expect(String(d.value)).toMatch(/package's signature does not verify/);
});

test('an endpoint that fails or answers more than a manifest holds is reported with its address', async () => {
  files = {};
  expect(await bridge.invoke('plugin:updater|check')).toMatchObject({
    ok: false,
    value: `request to ${base}/latest.json answered HTTP 404`,
  });
  serve('x'.repeat(1024 * 1024 + 1), null);
  expect(await bridge.invoke('plugin:updater|check')).toMatchObject({
    ok: false,
    value: `request to ${base}/latest.json answered more than 1048576 bytes`,
  });
});

test('a signed manifest whose version is not a plain semantic version is refused, and no file is named after it', async () => {
  for (const version of [
    '1.0.0+/../../../Roaming/Microsoft/Windows/Start Menu/Programs/Startup/evil',
    '99999999999999999999999.0.0',
    '1.0.0\r\n--flag',
    '1.0',
  ]) {
    const r = release(version);
    serve(r.manifest, r.sig);
    const check = await bridge.invoke('plugin:updater|check');
    expect(check, version).toMatchObject({ ok: false });
    expect(String(check.value)).toMatch(/^the update manifest's version ".*" is not a plain semantic version \(major\.minor\.patch\)$/s);
  }
  const good = release('v1.0.0-rc.1+build.7');
  serve(good.manifest, good.sig);
  expect(await bridge.invoke('plugin:updater|check')).toMatchObject({ ok: true, value: { version: '1.0.0-rc.1+build.7' } });
});

// A local process with the run's secret asks again and again: one check and one download run at a time,
// the others wait for their outcome, and a release has one pending record.
test('checks and downloads asked many times at once run once each and share one pending update', async () => {
  const r = release('0.7.0');
  serve(r.manifest, r.sig);
  const hostile = await openBridge(shell.origin, shell.secret);
  const gate = () => {
    let open!: () => void;
    const p = new Promise<void>((resolve) => (open = resolve));
    return { p, open };
  };
  try {
    for (const path of Object.keys(hits)) delete hits[path];
    const manifestGate = gate();
    gates['/latest.json'] = manifestGate.p;
    const checks = Array.from({ length: 60 }, () => hostile.invoke('plugin:updater|check'));
    // Frames of one socket are taken in order (up to 64 unanswered): once this answers, every check
    // above has been taken.
    await hostile.invoke('plugin:app|version');
    manifestGate.open();
    const answered = await Promise.all(checks);
    expect(answered.every((c) => c.ok)).toBe(true);
    const rids = new Set(answered.map((c) => (c.value as { rid: number }).rid));
    expect(rids.size).toBe(1);
    expect(hits['/latest.json']).toBe(1);
    const again = await hostile.invoke('plugin:updater|check');
    expect((again.value as { rid: number }).rid).toBe([...rids][0]);

    const rid = [...rids][0];
    const packageGate = gate();
    gates['/pkg.exe'] = packageGate.p;
    const downloads = Array.from({ length: 40 }, () => hostile.invoke('plugin:updater|download', { rid }));
    await hostile.invoke('plugin:app|version');
    const other = release('0.8.0');
    serve(other.manifest, other.sig);
    const otherRid = ((await hostile.invoke('plugin:updater|check')).value as { rid: number }).rid;
    expect(otherRid).not.toBe(rid);
    expect(await hostile.invoke('plugin:updater|download', { rid: otherRid })).toEqual({
      ok: false,
      value: 'another update (0.7.0) is being downloaded',
    });
    packageGate.open();
    const downloaded = await Promise.all(downloads);
    expect(downloaded.every((d) => d.ok)).toBe(true);
    expect(hits['/pkg.exe']).toBe(1);
    expect(await hostile.invoke('plugin:updater|install', { rid })).toMatchObject({ ok: true });
  } finally {
    delete gates['/latest.json'];
    delete gates['/pkg.exe'];
    hostile.close();
  }
});
