import { describe, expect, test, vi } from 'vitest';
import type { UpdatePolicy } from '../api';
import {
  applyHotUpdateUrl,
  createProgressCounter,
  defaultHotUpdateOrigins,
  deriveForceUpdate,
  deriveHotUpdate,
  downloadPercent,
  isVersionLower,
  releaseNoteLines,
  updateToastModel,
  type ToastState,
} from './updates';

test.each([
  ['0.4.1', '0.4.2', true],
  ['0.4.1', '0.4.1', false],
  ['0.4', '0.4.0', false],
  ['0.4.1', '0.10.0', true],
  ['1.0.0-beta', '1.0.0', false],
  ['0.4.1', ' 9.0.0', true],
  ['0.4.1', '9 . 0 . 0 ', true],
  ['0.5.0', '0.4.9', false],
  ['0.4.1', 'x.y', false],
])('isVersionLower(%j, %j) is %s', (a, b, lower) => {
  expect(isVersionLower(a, b)).toBe(lower);
});

const policy = (over: Partial<UpdatePolicy> = {}): UpdatePolicy => ({
  minSupportedVersion: '0.1.0',
  forceUpdate: false,
  message: null,
  hotUpdateVersion: null,
  hotUpdateUrl: null,
  hotUpdateForce: null,
  hotUpdateMessage: null,
  source: 'remote',
  ...over,
});

test('force and hot updates derive from the policy and the current version', () => {
  expect(deriveForceUpdate('0.4.1', policy({ forceUpdate: true, minSupportedVersion: ' 9.0.0' }))).toBe(true);
  expect(deriveForceUpdate('0.4.1', policy({ forceUpdate: false, minSupportedVersion: '9.0.0' }))).toBe(false);
  expect(deriveForceUpdate(undefined, policy({ forceUpdate: true, minSupportedVersion: '9.0.0' }))).toBe(false);
  expect(deriveHotUpdate('0.4.1', policy({ hotUpdateVersion: ' 0.4.2 ', hotUpdateForce: true, hotUpdateUrl: 'u' }))).toEqual({
    available: true,
    force: true,
    version: '0.4.2',
    message: null,
    url: 'u',
  });
  expect(deriveHotUpdate('0.4.1', policy({ hotUpdateVersion: '0.4.1' })).available).toBe(false);
  expect(deriveHotUpdate('0.4.1', policy({ hotUpdateVersion: '   ' })).available).toBe(false);
});

describe('the toast as a pure function of its state', () => {
  const none = { available: false, force: false, version: '' };
  const base: ToastState = {
    pendingUpdate: null,
    showUpdateToast: true,
    installingUpdate: false,
    checkingUpdate: false,
    downloadProgress: 0,
    forceUpdate: false,
    hotUpdate: none,
    updatePolicy: policy(),
    updateError: null,
  };
  const hot = { available: true, force: false, version: '0.4.2', message: null, url: null };
  test.each([
    ['nothing to offer', {}, null],
    ['hidden by "later"', { pendingUpdate: { version: '0.5.0', body: null }, showUpdateToast: false }, null],
    [
      'a package',
      { pendingUpdate: { version: '0.5.0', body: '  ' } },
      { blocking: false, title: { key: 'updater.new.version', params: { version: '0.5.0' } }, body: { key: 'updater.normal.msg' }, button: { label: { key: 'updater.now.btn' }, action: 'install', disabled: false }, later: { disabled: false } },
    ],
    [
      'downloading',
      { pendingUpdate: { version: '0.5.0', body: 'a<BR />b' }, installingUpdate: true, downloadProgress: 41.6 },
      { blocking: false, title: { key: 'updater.new.version', params: { version: '0.5.0' } }, body: { lines: ['a', 'b'] }, button: { label: { key: 'updater.downloading', params: { progress: 42 } }, action: 'install', disabled: true }, later: { disabled: true } },
    ],
    [
      'forced without a package: blocking, check again',
      { forceUpdate: true },
      { blocking: true, title: { key: 'updater.required.title' }, body: { key: 'updater.force.no_package' }, button: { label: { key: 'updater.check.btn' }, action: 'check', disabled: false }, later: null },
    ],
    [
      'forced with a package and a policy message',
      { forceUpdate: true, pendingUpdate: { version: '0.5.0', body: null }, updatePolicy: policy({ message: '请更新' }) },
      { blocking: true, title: { key: 'updater.new.version', params: { version: '0.5.0' } }, body: { text: '请更新' }, button: { label: { key: 'updater.force.btn' }, action: 'install', disabled: false }, later: null },
    ],
    [
      'a package beats a hot update',
      { pendingUpdate: { version: '0.5.0', body: null }, hotUpdate: hot },
      { blocking: false, title: { key: 'updater.new.version', params: { version: '0.5.0' } }, body: { key: 'updater.normal.msg' }, button: { label: { key: 'updater.now.btn' }, action: 'install', disabled: false }, later: { disabled: false } },
    ],
    [
      'a forced hot update',
      { hotUpdate: { ...hot, force: true, message: '新资源' } },
      { blocking: true, title: { key: 'updater.hot.title', params: { version: '0.4.2' } }, body: { text: '新资源' }, button: { label: { key: 'updater.hot.force.btn' }, action: 'hot', disabled: false }, later: null },
    ],
    [
      'checking again',
      { forceUpdate: true, checkingUpdate: true },
      { blocking: true, title: { key: 'updater.required.title' }, body: { key: 'updater.force.no_package' }, button: { label: { key: 'updater.checking' }, action: 'check', disabled: true }, later: null },
    ],
  ])('%s', (_, over, card) => {
    expect(updateToastModel({ ...base, ...over }).card).toEqual(card);
  });

  test('the error toast shows whatever showUpdateToast says', () => {
    expect(updateToastModel({ ...base, showUpdateToast: false, updateError: 'hot' })).toEqual({ card: null, error: { message: { key: 'updater.error.hot' } } });
  });
});

test.each([
  ['one\r\ntwo\rthree\nfour', ['one', 'two', 'three', 'four']],
  ['修复<BR/>改进', ['修复', '改进']],
  ['a< br >b<br  />c<Br>d', ['a', 'b', 'c', 'd']],
  ['<b>kept as text</b>', ['<b>kept as text</b>']],
])('release notes %j', (notes, lines) => {
  expect(releaseNoteLines(notes)).toEqual(lines);
});

test.each([
  ['with a length', [{ event: 'Started', data: { contentLength: 200 } }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Progress', data: { chunkLength: 300 } }, { event: 'Finished' }], [undefined, 25, 100, 100]],
  ['without a length: 0 until the end', [{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 50 } }, { event: 'Finished' }], [undefined, undefined, 100]],
] as const)('the progress counter %s', (_, events, percents) => {
  const count = createProgressCounter();
  expect(events.map((e) => count(e as never))).toEqual(percents);
});

test('download progress: none without a length', () => {
  expect(downloadPercent(50, 0)).toBe(0);
  expect(downloadPercent(50, 200)).toBe(25);
  expect(downloadPercent(300, 200)).toBe(100);
});

describe('applyHotUpdateUrl', () => {
  const origins = defaultHotUpdateOrigins('https://updates.test:8443/base');
  const run = async (url: string | null, statuses: number[]) => {
    const seen: string[] = [];
    const ports = {
      fetch: vi.fn(async (_u: string, init: RequestInit) => {
        seen.push(`${init.method}:${init.cache}`);
        return { status: statuses.shift() ?? 200 };
      }),
      navigate: vi.fn(),
      reload: vi.fn(),
    };
    const outcome = await applyHotUpdateUrl(url, origins, ports).then(
      () => 'ok',
      (e: Error) => e.message,
    );
    return { outcome, seen, navigated: ports.navigate.mock.calls.map((c) => c[0]), reloaded: ports.reload.mock.calls.length };
  };

  test('the default origin is the update server, only when it is https', () => {
    expect(origins).toEqual(['https://updates.test:8443']);
    expect(defaultHotUpdateOrigins('http://127.0.0.1:1')).toEqual([]);
  });

  test.each([
    ['no url reloads', '  ', [], { outcome: 'ok', seen: [], navigated: [], reloaded: 1 }],
    ['HEAD 200 navigates', ' https://updates.test:8443/hot/ ', [200], { outcome: 'ok', seen: ['HEAD:no-store'], navigated: ['https://updates.test:8443/hot/'], reloaded: 0 }],
    ['405 then GET 204', 'https://updates.test:8443/hot/', [405, 204], { outcome: 'ok', seen: ['HEAD:no-store', 'GET:no-store'], navigated: ['https://updates.test:8443/hot/'], reloaded: 0 }],
    ['a bad status', 'https://updates.test:8443/hot/', [404], { outcome: 'Hot update returned HTTP 404', seen: ['HEAD:no-store'], navigated: [], reloaded: 0 }],
    ['405 then 500', 'https://updates.test:8443/hot/', [405, 500], { outcome: 'Hot update returned HTTP 500', seen: ['HEAD:no-store', 'GET:no-store'], navigated: [], reloaded: 0 }],
    ['a foreign origin', 'https://elsewhere.test/hot/', [], { outcome: 'Hot update origin is not allowed: https://elsewhere.test', seen: [], navigated: [], reloaded: 0 }],
    ['plain http', 'http://updates.test:8443/hot/', [], { outcome: 'Hot update url is not https: http://updates.test:8443/hot/', seen: [], navigated: [], reloaded: 0 }],
    ['not absolute', '/hot/', [], { outcome: 'Hot update url is not absolute: /hot/', seen: [], navigated: [], reloaded: 0 }],
  ])('%s', async (_, url, statuses, expected) => {
    expect(await run(url, statuses)).toEqual(expected);
  });
});
