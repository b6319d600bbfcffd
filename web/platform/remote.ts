// The base addresses of the maker's remote services as the shell hands them to every page: a meta element
// `orvelane-remote-addresses` holding {name: base address}. Outside the shell (or for a name the shell does
// not give) the caller's built-in default applies.
const META_NAME = 'orvelane-remote-addresses';

let cached: Record<string, string> | null = null;

function readAll(): Record<string, string> {
  if (cached) return cached;
  const found: Record<string, string> = {};
  try {
    const content = globalThis.document?.querySelector<HTMLMetaElement>(`meta[name="${META_NAME}"]`)?.content;
    const parsed: unknown = content ? JSON.parse(content) : null;
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      for (const [name, value] of Object.entries(parsed as Record<string, unknown>)) {
        if (typeof value === 'string' && /^https?:\/\//.test(value)) found[name] = value.replace(/\/+$/, '');
      }
    }
  } catch {
    // an unreadable element counts as none
  }
  cached = found;
  return found;
}

// The base address (no trailing "/") of one named service, else `fallback`.
export function remoteAddress(name: string, fallback: string): string {
  return readAll()[name] ?? fallback;
}
