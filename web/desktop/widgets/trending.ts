// The trending list: one fetch per source and local day, kept in storage with its cacheDate. Every
// field is checked where the list enters the page (from the API or from storage): entries that are not
// objects are dropped, a title that is not text reads as empty and a heat that is neither text nor a
// number as absent. A body over the cap is a failure and is not cached.
import { isRecord, readJson, writeJson } from '../../common/storage';
import { apiHeaders, apiUrl, readJsonCapped, signalWithTimeout } from '../../shared/rireririvApi';
import { localDateKey } from '../../common/localDate';

export const TRENDING_CACHE_PREFIX = 'orvelane_trending_cache_v2';
export const TRENDING_TIMEOUT_MS = 8000;
export const TRENDING_BODY_LIMIT = 512 * 1024;

export interface TrendingItem {
  title: string;
  heat: string | number | null;
}

export interface TrendingList {
  items: TrendingItem[];
  updatedAt: string | null;
  cacheDate?: string;
}

export const trendingCacheKey = (source: string) => `${TRENDING_CACHE_PREFIX}:${source}`;

export function normalizeTrendingList(value: unknown): TrendingList {
  const body = isRecord(value) ? value : {};
  const items = Array.isArray(body.items) ? body.items : [];
  return {
    items: items.filter(isRecord).map((item) => ({
      title: typeof item.title === 'string' ? item.title : '',
      heat:
        typeof item.heat === 'string' || (typeof item.heat === 'number' && Number.isFinite(item.heat)) ? item.heat : null,
    })),
    updatedAt: typeof body.updatedAt === 'string' ? body.updatedAt : null,
    ...(typeof body.cacheDate === 'string' ? { cacheDate: body.cacheDate } : {}),
  };
}

export function readTrendingCache(key: string, now: Date = new Date()): TrendingList | null {
  const stored = readJson(key);
  if (!stored.present || !stored.ok || !isRecord(stored.value)) return null;
  if (stored.value.cacheDate !== localDateKey(now)) return null;
  return normalizeTrendingList(stored.value);
}

// Stored as it came, plus the day of the fetch.
export function writeTrendingCache(key: string, body: unknown, now: Date = new Date()): void {
  writeJson(key, { ...(isRecord(body) ? body : {}), cacheDate: localDateKey(now) });
}

export async function fetchTrendingList(source = 'weibo', signal?: AbortSignal): Promise<TrendingList> {
  const key = trendingCacheKey(source);
  const cached = readTrendingCache(key);
  if (cached) return cached;
  const url = new URL(apiUrl('/api/trending'));
  url.searchParams.set('source', source);
  const timed = signalWithTimeout(signal, TRENDING_TIMEOUT_MS);
  try {
    const response = await fetch(url, { headers: apiHeaders(), credentials: 'omit', signal: timed.signal });
    if (!response.ok) {
      await response.body?.cancel().catch(() => {});
      throw new Error(`热榜请求失败：${response.status}`);
    }
    const body = await readJsonCapped(response, TRENDING_BODY_LIMIT);
    writeTrendingCache(key, body);
    return { ...normalizeTrendingList(body), cacheDate: localDateKey() };
  } finally {
    timed.dispose();
  }
}
