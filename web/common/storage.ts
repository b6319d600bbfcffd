// Local storage of the pages' shared origin. Reads never throw (absent, unreadable or throwing storage
// gives the caller's fallback); writes swallow quota and disabled-storage errors.

// The storage itself, for modules that hand it on; null where the page has none.
export function localStore(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// False where the browser denies this document its storage (a frame under another site with
// third-party storage blocked): everything read there is a fallback, never the user's data.
export function storageReadable(): boolean {
  try {
    const s = localStore();
    if (!s) return false;
    s.getItem('orvelane_probe');
    return true;
  } catch {
    return false;
  }
}

export function readText(key: string): string | null {
  try {
    return localStore()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

export function writeText(key: string, value: string): boolean {
  try {
    const s = localStore();
    if (!s) return false;
    s.setItem(key, value);
    return true;
  } catch {
    return false;
  }
}

export function removeKey(key: string): void {
  try {
    localStore()?.removeItem(key);
  } catch {
    // storage switched off: nothing to remove
  }
}

// JSON value of a key: `undefined` when absent, `null`-safe parse failures give `invalid`.
export function readJson(key: string): { present: false } | { present: true; ok: true; value: unknown } | { present: true; ok: false } {
  const text = readText(key);
  if (text === null) return { present: false };
  try {
    return { present: true, ok: true, value: JSON.parse(text) as unknown };
  } catch {
    return { present: true, ok: false };
  }
}

export function writeJson(key: string, value: unknown): boolean {
  let text: string;
  try {
    text = JSON.stringify(value);
  } catch {
    return false;
  }
  return writeText(key, text);
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}
