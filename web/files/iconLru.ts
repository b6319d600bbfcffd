// Icons by path, at most `limit`; the entry stored longest ago goes first.
export interface IconLru {
  get(path: string): string | undefined;
  set(path: string, icon: string): void;
  readonly size: number;
}

export function createIconLru(limit = 256): IconLru {
  const map = new Map<string, string>();
  return {
    get: (path) => map.get(path),
    set(path, icon) {
      map.delete(path);
      map.set(path, icon);
      while (map.size > limit) map.delete(map.keys().next().value as string);
    },
    get size() {
      return map.size;
    },
  };
}
