// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  fetchWeather,
  normalizeWeatherReport,
  readSelectedWeatherCity,
  weatherCacheKey,
  writeSelectedWeatherCity,
  type GeoPoint,
  type WeatherPorts,
  type WeatherReport,
} from './weatherData';
import { weatherFailureText } from '../desktop/widgets/weatherWidgetData';
import { memoryStorage } from '../../tests/web/memoryStorage';

const TODAY = '2025-03-15';
const P = 'orvelane_weather_cache';

// Exclusive named locks in request order, as Web Locks grant them.
function fakeLocks() {
  const tails = new Map<string, Promise<unknown>>();
  const taken: string[] = [];
  const locks = {
    request(name: string, _opts: unknown, work: () => Promise<unknown>) {
      const before = tails.get(name) ?? Promise.resolve();
      const run = before.then(() => {
        taken.push(name);
        return work();
      });
      tails.set(name, run.catch(() => {}));
      return run;
    },
  };
  return { locks: locks as unknown as LockManager, taken };
}

interface Call {
  url: URL;
  headers: Record<string, string>;
  credentials: RequestCredentials | undefined;
}

const report = (over: Record<string, unknown> = {}) => ({
  location: '上海',
  temp: 18,
  icon: 'qing',
  weather: '晴',
  aqi: '良',
  aqiLevel: 'mild',
  high: 20,
  low: 10,
  forecast: [],
  hourly: [],
  ...over,
});

let storage: Storage;
let calls: Call[];
let answers: Array<() => Response | Promise<Response>>;
let broadcasts: WeatherReport[];
let position: () => Promise<GeoPoint | null>;
let positionCalls: number;
let lockState: ReturnType<typeof fakeLocks> | null;

function ports(): WeatherPorts {
  return {
    storage: () => storage,
    locks: () => lockState?.locks ?? null,
    fetch: async (url, init) => {
      calls.push({ url: new URL(url), headers: init.headers as Record<string, string>, credentials: init.credentials });
      const next = answers.shift();
      if (!next) throw new TypeError('Failed to fetch');
      return next();
    },
    currentPosition: () => {
      positionCalls++;
      return position();
    },
    broadcast: async (r) => void broadcasts.push(r),
    now: () => new Date(2025, 2, 15, 9, 30),
  };
}

const json = (body: unknown, status = 200) => () =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });
const html = (status: number) => () => new Response('<html><body>Bad gateway</body></html>', { status });
const fetchW = (options = {}, signal?: AbortSignal) => fetchWeather(signal, options, ports());

// The shell names the web API's address in the page (a path on it is not used).
document.head.innerHTML = `<meta name="orvelane-remote-addresses" content='{"webApi":"https://api.test.invalid/ignored/path"}'>`;

beforeEach(() => {
  storage = memoryStorage();
  calls = [];
  answers = [];
  broadcasts = [];
  positionCalls = 0;
  position = async () => ({ latitude: 31.2304161, longitude: 121.4737021 });
  lockState = fakeLocks();
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('requests and cache keys', () => {
  it('asks for a city with its trimmed name and keeps it under the city key', async () => {
    answers.push(json(report()));
    const r = await fetchW({ city: '  上海 ' });
    expect(calls).toHaveLength(1);
    expect(calls[0].url.origin + calls[0].url.pathname).toBe('https://api.test.invalid/api/weather');
    expect([...calls[0].url.searchParams]).toEqual([
      ['type', '7'],
      ['city', '上海'],
    ]);
    expect(calls[0].headers).toEqual({ 'ngrok-skip-browser-warning': 'true' });
    expect(calls[0].credentials).toBe('omit');
    expect(r).toMatchObject({ location: '上海', cached: false, cacheDate: TODAY, locationBased: false });
    expect(JSON.parse(storage.getItem(`${P}:${TODAY}:city:上海`)!)).toMatchObject({ location: '上海' });
    expect(positionCalls).toBe(0);
    expect(broadcasts).toHaveLength(0);
  });

  it('sends six decimals, keys two, and lets nearby positions share one entry', async () => {
    answers.push(json(report()));
    const first = await fetchW({ forceRefresh: true });
    expect([...calls[0].url.searchParams]).toEqual([
      ['type', '7'],
      ['lat', '31.230416'],
      ['lon', '121.473702'],
    ]);
    expect(first.locationBased).toBe(true);
    expect(storage.getItem(`${P}:${TODAY}:geo:31.23,121.47`)).not.toBeNull();
    expect(weatherCacheKey(TODAY, null, { latitude: 31.234, longitude: 121.468 })).toBe(`${P}:${TODAY}:geo:31.23,121.47`);

    storage.removeItem(`${P}:latest:auto`);
    position = async () => ({ latitude: 31.2341, longitude: 121.4682 });
    const second = await fetchW();
    expect(calls).toHaveLength(1);
    expect(second).toMatchObject({ cached: true, locationBased: true });
    expect(JSON.parse(storage.getItem(`${P}:latest:auto`)!).location).toBe('上海');
    expect(broadcasts).toHaveLength(1);
  });

  it('answers today from the latest automatic entry without asking for the position', async () => {
    storage.setItem(`${P}:latest:auto`, JSON.stringify({ ...report(), cacheDate: TODAY, locationBased: true }));
    const r = await fetchW({ fallbackCity: '北京' });
    expect(r).toMatchObject({ cached: true, location: '上海' });
    expect(positionCalls).toBe(0);
    expect(calls).toHaveLength(0);
  });

  it('ignores a stored report of yesterday', async () => {
    storage.setItem(`${P}:latest:auto`, JSON.stringify({ ...report(), cacheDate: '2025-03-14' }));
    storage.setItem(`${P}:${TODAY}:city:上海`, JSON.stringify({ ...report(), cacheDate: '2025-03-14' }));
    answers.push(json(report()), json(report()));
    await fetchW();
    await fetchW({ city: '上海' });
    expect(calls).toHaveLength(2);
  });

  it('reads an older-version entry of today as a second chance, and never writes one', async () => {
    storage.setItem(`${P}_v1:${TODAY}:city:上海`, JSON.stringify({ ...report({ temp: 3 }), cacheDate: TODAY }));
    const r = await fetchW({ city: '上海' });
    expect(r).toMatchObject({ temp: 3, cached: true, locationBased: false });
    expect(calls).toHaveLength(0);
  });

  it('makes one request when two windows ask for the automatic weather at once', async () => {
    let release!: () => void;
    answers.push(() => new Promise<Response>((resolve) => (release = () => resolve(json(report())()))));
    const a = fetchW({ fallbackCity: '北京' });
    const b = fetchW({ fallbackCity: '北京' });
    await vi.waitFor(() => expect(calls).toHaveLength(1));
    release();
    const [ra, rb] = await Promise.all([a, b]);
    expect(calls).toHaveLength(1);
    expect([ra.cached, rb.cached]).toEqual([false, true]);
    expect(rb.location).toBe(ra.location);
  });

  it('works the same without a lock facility', async () => {
    lockState = null;
    answers.push(json(report({ location: '杭州' })));
    expect((await fetchW({ city: '杭州' })).location).toBe('杭州');
    expect((await fetchW({ city: '杭州' })).cached).toBe(true);
    answers.push(json(report()));
    expect((await fetchW()).locationBased).toBe(true);
    expect(calls).toHaveLength(2);
  });
});

describe('normalisation', () => {
  it('clears a good-air label, fills a blank place and empty lists', () => {
    expect(normalizeWeatherReport({ ...report(), aqi: '空气良好', location: '   ', forecast: null })).toMatchObject({
      aqi: null,
      aqiLevel: null,
      location: '北京',
      forecast: [],
      hourly: [],
    });
  });

  it('reads wrong-typed fields as missing and drops list elements that are not objects', () => {
    const r = normalizeWeatherReport({
      location: { name: 'x' },
      temp: { value: 3 },
      high: '21',
      low: 'cold',
      weather: 5,
      icon: null,
      aqi: 12,
      aqiLevel: 'purple',
      forecast: [null, 'x', { label: 3, high: [], low: 4, icon: 'yu' }],
      hourly: [{ temp: '7', time: 9, windScale: '3级' }, 4],
      extra: 'kept',
    });
    expect(r).toMatchObject({ location: '北京', temp: null, high: 21, low: null, weather: '', icon: '', aqi: null, aqiLevel: null, extra: 'kept' });
    expect(r.forecast).toEqual([{ label: '', icon: 'yu', weather: '', high: null, low: 4 }]);
    expect(r.hourly).toEqual([{ label: '', time: null, icon: '', weather: '', temp: 7, wind: null, windScale: '3级' }]);
  });

  it('checks a cached report the same way', async () => {
    storage.setItem(`${P}:${TODAY}:city:上海`, JSON.stringify({ cacheDate: TODAY, location: 42, forecast: [1, { label: '今天' }] }));
    const r = await fetchW({ city: '上海' });
    expect(r.location).toBe('北京');
    expect(r.forecast).toEqual([{ label: '今天', icon: '', weather: '', high: null, low: null }]);
  });
});

describe('failures', () => {
  it.each([
    ['a JSON message', json({ message: '城市不存在' }, 500), '城市不存在'],
    ['an HTML body', html(502), '天气请求失败：502'],
    ['a message that is not text', json({ message: { text: 'x' } }, 500), '天气请求失败：500'],
    ['a body that is not JSON', () => new Response('oops', { status: 200 }), undefined],
    ['a body over the cap', json({ ...report(), pad: 'x'.repeat(600 * 1024) }), '响应内容超过 524288 字节'],
  ])('fails on %s and stores nothing', async (_, answer, message) => {
    answers.push(answer);
    const failed = fetchW({ city: '上海' });
    if (message) await expect(failed).rejects.toThrow(message);
    else await expect(failed).rejects.toThrow();
    expect(storage.length).toBe(0);
  });

  it('falls back to the fallback city, flags it, stores it as latest and broadcasts it', async () => {
    answers.push(html(502), json(report({ location: '北京' })));
    const r = await fetchW({ fallbackCity: '北京' });
    expect(calls.map((c) => c.url.searchParams.get('city'))).toEqual([null, '北京']);
    expect(r).toMatchObject({ location: '北京', locationFallback: true, locationError: '定位失败，已使用默认城市', cached: false });
    expect(JSON.parse(storage.getItem(`${P}:latest:auto`)!)).toMatchObject({ location: '北京', locationFallback: true });
    expect(broadcasts.map((b) => b.location)).toEqual(['北京']);
    expect(lockState!.taken).toEqual(['orvelane-weather-auto', 'orvelane-weather-city:北京']);
  });

  it('fails without a fallback city and stores nothing', async () => {
    answers.push(html(502));
    await expect(fetchW()).rejects.toThrow('天气请求失败：502');
    expect(storage.length).toBe(0);
    expect(broadcasts).toHaveLength(0);
  });

  it.each([
    ['fails', async () => Promise.reject('Windows 定位权限未允许：权限被拒绝'), 'Windows 定位权限未允许：权限被拒绝'],
    ['fails with an empty text', async () => Promise.reject(''), '定位失败'],
    ['answers null', async () => null, '未获取到定位坐标'],
  ])('asks without coordinates when the position %s', async (_, answer, error) => {
    position = answer as () => Promise<GeoPoint | null>;
    answers.push(json(report({ location: '广州' })));
    const r = await fetchW({ fallbackCity: '北京' });
    expect([...calls[0].url.searchParams]).toEqual([['type', '7']]);
    expect(r).toMatchObject({ location: '广州', locationBased: false, locationFallback: true, locationError: error });
    expect(storage.getItem(`${P}:${TODAY}:auto`)).not.toBeNull();
    expect(broadcasts).toHaveLength(1);
  });

  it('gives up on a position that has not come within 10 s', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    position = () => new Promise(() => {});
    answers.push(json(report({ location: '北京' })));
    const pending = fetchW({ fallbackCity: '北京' });
    await vi.advanceTimersByTimeAsync(9_999);
    expect(calls).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const r = await pending;
    expect(r).toMatchObject({ locationFallback: true, locationError: '定位失败' });
  });
});

describe('what a failure shows', () => {
  // The module passes the web view's own errors on; the widget shows its failure text for them and
  // this system's texts as they are.
  it.each([
    ['no network, also for the fallback city', [], '更新失败'],
    ['a body that is not JSON', [() => new Response('oops', { status: 200 }), () => new Response('oops', { status: 200 })], '更新失败'],
    ['an HTML error page', [html(502), html(502)], '天气请求失败：502'],
    ['a JSON message', [json({ message: '城市不存在' }, 500), json({ message: '城市不存在' }, 500)], '城市不存在'],
  ])('%s', async (_, replies, shown) => {
    answers.push(...(replies as typeof answers));
    const failure = await fetchW({ fallbackCity: '北京' }).then(() => null, (e: unknown) => e);
    expect(failure).not.toBeNull();
    expect(weatherFailureText(failure, '更新失败')).toBe(shown);
  });

  it.each([
    [new DOMException('signal timed out', 'TimeoutError'), '更新失败'],
    [new Error(''), '更新失败'],
    ['Windows 定位权限未允许', 'Windows 定位权限未允许'],
    [undefined, '更新失败'],
  ])('%s shows %s', (error, shown) => expect(weatherFailureText(error, '更新失败')).toBe(shown));
});

describe('pruning', () => {
  it('removes entries of earlier days once per page load, keeping today and the latest entry', async () => {
    // A page load: the module as a new page has it.
    vi.resetModules();
    const { fetchWeather: freshFetch } = await import('./weatherData');
    const fetchW = (options = {}) => freshFetch(undefined, options, ports());
    const keep = [`${P}:${TODAY}:city:上海`, `${P}:latest:auto`, `${P}_v2:latest:auto`, `${P}_v1:${TODAY}:auto`, 'orvelane_other:2025-01-01:x'];
    const drop = [`${P}:2025-03-14:city:上海`, `${P}:2024-12-31:geo:1.00,2.00`, `${P}_v1:2025-03-01:auto`];
    for (const k of [...keep, ...drop]) storage.setItem(k, JSON.stringify({ ...report(), cacheDate: k.includes(TODAY) ? TODAY : '2025-03-01' }));
    await fetchW({ city: '上海' });
    expect(keep.every((k) => storage.getItem(k) !== null)).toBe(true);
    expect(drop.map((k) => storage.getItem(k))).toEqual([null, null, null]);
    storage.setItem(drop[0], '{}');
    await fetchW({ city: '上海' });
    expect(storage.getItem(drop[0])).toBe('{}');
  });
});

describe('the selected city', () => {
  it('is stored trimmed and removed when blank', () => {
    localStorage.setItem('orvelane_weather_selected_city', ' 上海 ');
    expect(readSelectedWeatherCity()).toBe('上海');
    writeSelectedWeatherCity('  杭州 ');
    expect(localStorage.getItem('orvelane_weather_selected_city')).toBe('杭州');
    writeSelectedWeatherCity('   ');
    expect(localStorage.getItem('orvelane_weather_selected_city')).toBeNull();
    expect(readSelectedWeatherCity()).toBeNull();
  });
});
