// The search box's pure rules: match scores, app-name keys, merging, file categories, the engines and
// the building of the suggestion rows from every source.
import type { AppEntry, DesktopEntry, IndexedItem, SearchCounts, SearchIndexStatus } from '../../api';
import type { DockItem, DockLists } from '../../shared/dockDefaults';
import { appDisplayName, type Translate } from '../../common/i18n';

export type SuggestionType = 'path' | 'url' | 'ai';
export type IconKind = 'app' | 'file' | 'folder' | 'website' | 'web' | 'ai';

export interface SearchSuggestion {
  type: SuggestionType;
  key: string;
  text: string;
  detail?: string;
  label: string;
  path?: string;
  url?: string;
  actionQuery?: string;
  icon?: string | null;
  iconKind: IconKind;
}

export interface ScoredSuggestion extends SearchSuggestion {
  score: number;
}

export const SEARCH_TABS = ['all', 'app', 'document', 'folder', 'image', 'audioVideo', 'archive', 'executable', 'other'] as const;
export type SearchTab = (typeof SEARCH_TABS)[number];
export type FileCategory = Exclude<SearchTab, 'all' | 'app'>;

// The right-hand tags of application and web-link rows are fixed Chinese, whatever the language.
const APP_LABEL = '本地应用';
const WEBSITE_LABEL = '常用网页';

export const PAGE_SIZE = 50;
export const DROPDOWN_ROWS = 52;
export const INDEX_TIMEOUT_MS = 8000;
export const INDEX_POLL_MS = 600;

export const SEARCH_ENGINES = [
  { id: 'Baidu', nameKey: 'search.engine.baidu', base: 'https://www.baidu.com', path: '/s', key: 'wd' },
  { id: 'Bing', nameKey: 'search.engine.bing', base: 'https://www.bing.com', path: '/search', key: 'q' },
  { id: 'Google', nameKey: 'search.engine.google', base: 'https://www.google.com', path: '/search', key: 'q' },
  { id: '360', nameKey: 'search.engine.360', base: 'https://www.so.com', path: '/s', key: 'q' },
  { id: 'Sogou', nameKey: 'search.engine.sogou', base: 'https://www.sogou.com', path: '/web', key: 'query' },
] as const;
export type SearchEngine = (typeof SEARCH_ENGINES)[number];

export function searchEngineOf(setting: unknown): SearchEngine {
  const id = typeof setting === 'string' ? setting.toLowerCase() : '';
  return SEARCH_ENGINES.find((e) => e.id.toLowerCase() === id) ?? SEARCH_ENGINES[0];
}

export function searchEngineUrl(engine: SearchEngine, query: string): string {
  return `${engine.base}${engine.path}?${engine.key}=${encodeURIComponent(query)}`;
}

const lower = (s: string) => s.toLocaleLowerCase();
const norm = (s: string | undefined | null) => lower((s ?? '').trim());

function tokens(q: string): string[] {
  return q.match(/[\p{L}\p{N}]+/gu) ?? [];
}

export function scoreSearchMatch(name: string, path: string | undefined | null, query: string): number {
  const q = norm(query);
  if (!q) return -1;
  const n = norm(name);
  const p = norm(path);
  if (n === q) return 1000;
  if (n.startsWith(q)) return 800 - n.length;
  const i = n.indexOf(q);
  if (i >= 0) return 600 - i;
  const j = p.indexOf(q);
  if (p && j >= 0) return 300 - j;
  const parts = tokens(q);
  const hay = `${n} ${p}`;
  if (parts.length > 1 && parts.every((part) => hay.includes(part))) return 400;
  return -1;
}

export function normalizeAppNameKey(name: string): string {
  let s = lower(name).trim();
  s = s.replace(/\.[^./\\]*$/, '');
  s = s.replace(/\s*\((user|x64|x86|64-bit|32-bit)\)$/i, '');
  s = s.replace(/ ide$/i, '');
  return s.trim();
}

// One row per key, best score kept; a row without an icon takes one from its duplicates.
export function mergeSuggestions(list: Array<ScoredSuggestion | null | undefined>): ScoredSuggestion[] {
  const kept = new Map<string, ScoredSuggestion>();
  for (const entry of list) {
    if (!entry) continue;
    const held = kept.get(entry.key);
    if (!held) {
      kept.set(entry.key, entry);
    } else if (entry.score > held.score) {
      kept.set(entry.key, entry.icon ? entry : { ...entry, icon: held.icon });
    } else if (!held.icon && entry.icon) {
      kept.set(entry.key, { ...held, icon: entry.icon });
    }
  }
  return [...kept.values()].sort((a, b) => b.score - a.score || a.text.localeCompare(b.text));
}

const CATEGORY_EXTENSIONS: Array<[FileCategory, string[]]> = [
  ['document', ['doc', 'docx', 'pdf', 'ppt', 'pptx', 'xls', 'xlsx', 'txt', 'md', 'rtf', 'csv', 'epub']],
  ['image', ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'svg', 'ico', 'heic']],
  ['audioVideo', ['mp3', 'wav', 'flac', 'aac', 'ogg', 'm4a', 'mp4', 'mov', 'avi', 'mkv', 'wmv', 'webm']],
  ['archive', ['zip', 'rar', '7z', 'tar', 'gz', 'bz2', 'xz', 'cab']],
  ['executable', ['exe', 'msi', 'com', 'bat', 'cmd', 'ps1', 'lnk']],
];

export function searchCategoryOfFile(kind: string | undefined | null, path: string | undefined | null): FileCategory {
  switch (kind) {
    case 'folder':
    case 'document':
    case 'image':
    case 'archive':
      return kind;
    case 'video':
    case 'audioVideo':
      return 'audioVideo';
  }
  if (kind === 'shortcut') return 'executable';
  const name = (path ?? '').split(/[\\/]/).pop() ?? '';
  const dot = name.lastIndexOf('.');
  const ext = dot > 0 ? name.slice(dot + 1).toLowerCase() : '';
  for (const [category, exts] of CATEGORY_EXTENSIONS) if (exts.includes(ext)) return category;
  return 'other';
}

// The preparation panel stands only while a status says the index is not ready; before any status
// arrives the box shows its spinner.
export const indexPreparing = (status: SearchIndexStatus | null) =>
  status !== null && ['empty', 'loading', 'building'].includes(status.phase);

export const tabAdmits = (tab: SearchTab, category: FileCategory) => tab === 'all' || tab === category;

const pathKey = (path: string) => `path:${norm(path)}`;
const categoryLabel = (t: Translate, category: FileCategory) => t(`search.category.${category}`);

export interface SuggestionInputs {
  query: string;
  apps: AppEntry[];
  dock: DockLists;
  desktopFiles: DesktopEntry[];
  indexItems: IndexedItem[] | null;  // the index result, null when there is none
  tab: SearchTab;
  expanded: boolean;
  engine: SearchEngine;
  t: Translate;
}

export interface BuiltSuggestions {
  rows: SearchSuggestion[];
  appCount: number;
  // Loaded index items that a tab leaves out as repeats of an app or a dock entry, per tab: the index
  // counted them, the rows do not show them.
  dropped: Partial<Record<SearchTab, number>>;
}

// A name that is a text key shows its text; any other name comes back from the table unchanged.
const translatedName = (t: Translate, name: string) => t(name);

export function buildSuggestions(input: SuggestionInputs): BuiltSuggestions {
  const { t, tab } = input;
  const query = input.query.trim();
  if (!query) return { rows: [], appCount: 0, dropped: {} };

  // a. app candidates, deduplicated by name key and by target.
  interface AppCandidate {
    name: string;
    path: string;
    icon: string | null | undefined;
    targetPath: string | null | undefined;
    label: string;
    boost: number;
  }
  const all: AppCandidate[] = [
    ...input.apps.map((a) => ({ name: appDisplayName(t, a.name, a.path), path: a.path, icon: a.icon, targetPath: a.targetPath, label: APP_LABEL, boost: 200 })),
    ...input.dock.apps
      .filter((a): a is DockItem & { path: string } => typeof a.path === 'string' && a.path !== '')
      .map((a) => ({ name: appDisplayName(t, a.name, a.path), path: a.path, icon: a.icon, targetPath: a.targetPath, label: 'Dock', boost: 120 })),
  ];
  const appKeys = new Set(all.map((a) => normalizeAppNameKey(a.name)));
  const seenNames = new Set<string>();
  const seenTargets = new Set<string>();
  const candidates: Array<AppCandidate & { score: number }> = [];
  for (const a of all) {
    const score = scoreSearchMatch(a.name, a.path, query);
    if (score < 0) continue;
    const nameKey = normalizeAppNameKey(a.name);
    const target = (a.targetPath ?? '').toLowerCase().replace(/\//g, '\\');
    if (seenNames.has(nameKey) || (target && seenTargets.has(target))) continue;
    seenNames.add(nameKey);
    if (target) seenTargets.add(target);
    candidates.push({ ...a, score });
  }

  // b. app suggestions.
  const appSuggestions = mergeSuggestions(
    candidates.map((a) => ({
      type: 'path',
      key: pathKey(a.path),
      text: a.name,
      detail: a.path,
      label: a.label,
      path: a.path,
      icon: a.icon ?? null,
      iconKind: 'app',
      score: a.score + a.boost,
    })),
  );

  // c. head group.
  const head: ScoredSuggestion[] = [];
  if (tab === 'all' || tab === 'app') head.push(...appSuggestions.map((s) => ({ ...s, score: 2000 })));
  if (tab === 'all') {
    for (const link of input.dock.webLinks) {
      if (!link.url) continue;
      const name = translatedName(t, link.name);
      const score = scoreSearchMatch(name, link.url, query);
      if (score < 0) continue;
      head.push({ type: 'url', key: `url:${norm(link.url)}`, text: name, detail: link.url, label: WEBSITE_LABEL, url: link.url, icon: link.icon ?? null, iconKind: 'website', score: score + 100 });
    }
  }
  for (const file of input.dock.files) {
    if (!file.path || !tabAdmits(tab, searchCategoryOfFile('other', file.path))) continue;
    const name = translatedName(t, file.name);
    const score = scoreSearchMatch(name, file.path, query);
    if (score < 0) continue;
    head.push({ type: 'path', key: pathKey(file.path), text: name, detail: file.path, label: 'Dock', path: file.path, icon: file.icon ?? null, iconKind: 'file', score: score + 120 });
  }
  const headRows = mergeSuggestions(head).slice(0, PAGE_SIZE);
  const isAppShortcut = (r: { path?: string; text: string }) => !!r.path && /\.(lnk|url)$/i.test(r.path) && appKeys.has(normalizeAppNameKey(r.text));

  // The repeats each tab leaves out of the loaded index items: the all tab's head holds the apps, the
  // web links and every dock file; a file tab's only the dock files of its category.
  const dropped: Partial<Record<SearchTab, number>> = {};
  const dockFileKeys = new Set(input.dock.files.filter((f) => f.path && scoreSearchMatch(translatedName(t, f.name), f.path, query) >= 0).map((f) => pathKey(f.path!)));
  const allHeadKeys = new Set([...appSuggestions.map((r) => r.key), ...dockFileKeys]);
  const seenItems = new Set<string>();
  for (const item of input.indexItems ?? []) {
    const key = pathKey(item.path);
    if (seenItems.has(key) || scoreSearchMatch(item.name, item.path, query) < 0) continue;
    seenItems.add(key);
    const row = { path: item.path, text: item.name };
    const category = searchCategoryOfFile(item.kind, item.path);
    if (isAppShortcut(row) || allHeadKeys.has(key)) dropped.all = (dropped.all ?? 0) + 1;
    if (isAppShortcut(row) || dockFileKeys.has(key)) dropped[category] = (dropped[category] ?? 0) + 1;
  }

  // d. file group.
  let fileRows: ScoredSuggestion[] = [];
  if (tab !== 'app') {
    const files: ScoredSuggestion[] = [];
    for (const item of input.indexItems ?? []) {
      const score = scoreSearchMatch(item.name, item.path, query);
      if (score < 0) continue;
      const category = searchCategoryOfFile(item.kind, item.path);
      files.push({ type: 'path', key: pathKey(item.path), text: item.name, detail: item.path, label: categoryLabel(t, category), path: item.path, iconKind: item.kind === 'folder' ? 'folder' : 'file', score: score + 40 });
    }
    for (const entry of input.desktopFiles) {
      const category = searchCategoryOfFile(entry.kind, entry.path);
      if (!tabAdmits(tab, category)) continue;
      const score = scoreSearchMatch(entry.name, entry.path, query);
      if (score < 0) continue;
      files.push({ type: 'path', key: pathKey(entry.path), text: entry.name, detail: entry.path, label: categoryLabel(t, category), path: entry.path, icon: entry.icon, iconKind: entry.kind === 'folder' ? 'folder' : 'file', score: score + 10 });
    }
    const headKeys = new Set(headRows.map((r) => r.key));
    const loaded = input.indexItems ? input.indexItems.length : PAGE_SIZE;
    fileRows = mergeSuggestions(files)
      .filter((r) => !headKeys.has(r.key))
      .filter((r) => !isAppShortcut(r))
      .slice(0, input.expanded ? loaded : PAGE_SIZE);
  }

  // e. rows, f. the AI and web rows first.
  const loaded = input.indexItems ? input.indexItems.length : PAGE_SIZE;
  const rows: SearchSuggestion[] = [...headRows, ...fileRows].slice(0, input.expanded ? loaded + headRows.length : PAGE_SIZE);
  if (tab === 'all') {
    const engineName = t(input.engine.nameKey);
    rows.unshift(
      { type: 'ai', key: `ai:${query}`, text: `${query} - ${t('search.type.ai')}`, label: t('search.type.ai'), actionQuery: query, iconKind: 'ai' },
      { type: 'url', key: `web:${input.engine.id}:${query}`, text: `${query} - ${engineName}`, label: t('search.type.web'), url: searchEngineUrl(input.engine, query), iconKind: 'web' },
    );
  }
  return { rows: rows.map(withoutScore), appCount: appSuggestions.length, dropped };
}

function withoutScore(row: SearchSuggestion & { score?: number }): SearchSuggestion {
  const copy = { ...row };
  delete copy.score;
  return copy;
}

export type CategoryCounts = Record<SearchTab, number>;

export function categoryCounts(base: SearchCounts | null, appCount: number, dropped: Partial<Record<SearchTab, number>> = {}): CategoryCounts {
  const b = base ?? { all: 0, document: 0, folder: 0, image: 0, audioVideo: 0, archive: 0, executable: 0, other: 0 };
  const less = (tab: Exclude<SearchTab, 'app'>) => Math.max(0, b[tab] - (dropped[tab] ?? 0));
  return {
    all: less('all') + appCount,
    app: appCount,
    document: less('document'),
    folder: less('folder'),
    image: less('image'),
    audioVideo: less('audioVideo'),
    archive: less('archive'),
    executable: less('executable'),
    other: less('other'),
  };
}
