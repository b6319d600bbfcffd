// Comparison keys of the dock dialogs and the names they show.

// The address trimmed; an absolute URL loses its fragment and, unless its path is "/", the trailing
// slashes of its path, and is written back as a URL; other text only loses its trailing slashes.
export function webAddressKey(address: string): string {
  const trimmed = address.trim();
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return trimmed.replace(/\/+$/, '');
  }
  url.hash = '';
  if (url.pathname !== '/') url.pathname = url.pathname.replace(/\/+$/, '');
  return url.href;
}

// The path trimmed, "/" as "\", trailing "\" removed while more than three characters remain
// (a drive root keeps its own), lower-cased.
export function dockPathCompareKey(path: string): string {
  let key = path.trim().replace(/\//g, '\\');
  while (key.length > 3 && key.endsWith('\\')) key = key.slice(0, -1);
  return key.toLowerCase();
}

// The text trimmed without its last extension: the final "." and what follows, when that holds no
// ".", "/" or "\".
export function displayName(name: string): string {
  const trimmed = name.trim();
  const dot = trimmed.lastIndexOf('.');
  if (dot < 0) return trimmed;
  return /[./\\]/.test(trimmed.slice(dot + 1)) ? trimmed : trimmed.slice(0, dot);
}

export function lastPathSegment(path: string): string {
  const parts = path.trim().split(/[/\\]/).filter((part) => part !== '');
  return parts.length > 0 ? parts[parts.length - 1] : path.trim();
}
