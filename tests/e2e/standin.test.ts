// The remote-services stand-in itself: its faults as a client sees them, the request log, and both
// listeners trusted the ways the tests trust them (the CA file, Chromium's key pin).
import { afterAll, beforeAll, beforeEach, expect, test } from 'vitest';
import { readFileSync } from 'node:fs';
import { get } from 'node:https';
import { launchBrowser, type Browser } from './lib/browser';
import { startStandin, type Standin } from './lib/standin';
import { stopAll } from './lib/program';

let standin: Standin;
let browser: Browser;

beforeAll(async () => {
  standin = await startStandin();
  browser = await launchBrowser(standin.chromiumArgs());
});

afterAll(() => stopAll(browser, standin));

beforeEach(async () => {
  await standin.clearFaults();
  await standin.clearLog();
});

const policyUrl = () => `${standin.info.http}/update-policy.json`;

test.each([
  ['status', { status: 404 }, 404, ''],
  ['status', { status: 599 }, 599, ''],
  ['malformed', {}, 200, '{"minSupportedV'],
  ['duplicate-keys', {}, 200, '{"minSupportedVersion":"0.1.0","minSupportedVersion":"0.1.0"}'],
  ['body', { body: '<html></html>', contentType: 'text/html' }, 200, '<html></html>'],
] as const)('fault %s %j', async (mode, params, status, body) => {
  await standin.setFault('/update-policy.json', mode, params);
  const res = await fetch(policyUrl());
  expect(res.status).toBe(status);
  expect(await res.text()).toBe(body);
  await standin.clearFaults();
  expect(await (await fetch(policyUrl())).json()).toEqual({ minSupportedVersion: '0.1.0' });
});

test('oversized, head-405, a counted fault and the log', async () => {
  await standin.setFault('/update-policy.json', 'oversized', { bytes: 70_000, chunked: true });
  const big = await fetch(policyUrl());
  expect(big.headers.get('content-length')).toBeNull();
  const text = await big.text();
  expect(text.length).toBe(70_000);
  expect(JSON.parse(text).minSupportedVersion).toBe('0.1.0');

  await standin.setFault('/hot/', 'head-405');
  expect((await fetch(`${standin.info.http}/hot/`, { method: 'HEAD' })).status).toBe(405);
  expect((await fetch(`${standin.info.http}/hot/`)).status).toBe(200);

  await standin.setFault('/latest.json', 'status', { status: 500, times: 1 });
  expect((await fetch(`${standin.info.http}/latest.json`)).status).toBe(500);
  expect((await fetch(`${standin.info.http}/latest.json`)).status).toBe(200);

  const log = await standin.log();
  expect(log.map((r) => [r.method, r.path, r.status, r.fault])).toEqual([
    ['GET', '/update-policy.json', 200, 'oversized'],
    ['HEAD', '/hot/', 405, 'head-405'],
    ['GET', '/hot/', 200, null],
    ['GET', '/latest.json', 500, 'status'],
    ['GET', '/latest.json', 200, null],
  ]);
});

test('the HTTPS listener: a client with the CA file and Chromium with the key pin both trust it', async () => {
  const ca = readFileSync(standin.info.ca);
  const body = await new Promise<string>((resolve, reject) => {
    get(`${standin.info.https}/update-policy.json`, { ca }, (res) => {
      let b = '';
      res.on('data', (d) => (b += d));
      res.on('end', () => resolve(b));
    }).on('error', reject);
  });
  expect(JSON.parse(body)).toEqual({ minSupportedVersion: '0.1.0' });

  const page = await browser.context.newPage();
  await page.goto(`${standin.info.https}/hot/`);
  await expect.poll(() => page.locator('#hot-update').textContent()).toBe('在线更新页面');
  await page.close();
});

test('a slow connection is held before the TLS handshake', async () => {
  await standin.setFault('*', 'slow-connect', { ms: 60_000, times: 1 });
  const ca = readFileSync(standin.info.ca);
  const outcome = await new Promise<string>((resolve) => {
    const req = get(`${standin.info.https}/update-policy.json`, { ca, timeout: 500, agent: false }, () => resolve('answered'));
    req.on('timeout', () => {
      req.destroy();
      resolve('timed out');
    });
    req.on('error', () => resolve('timed out'));
  });
  expect(outcome).toBe('timed out');
  expect(await standin.log()).toEqual([]);
});
