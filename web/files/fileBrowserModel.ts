// The file browser's records: locations, categories and their assignments, the sort and view stored in
// page storage, and what a column shows of a listing (hidden entries, search, categories, sorting).
import type { DesktopEntry, FileKind } from '../api';
import { isRecord } from '../common/storage';

// ---- path keys ----

// Backslashes, no trailing backslash except a drive's own ("C:\"), lower case.
export function browserPathKey(path: string): string {
  let key = path.trim().replace(/\//g, '\\');
  while (key.endsWith('\\') && !/^[A-Za-z]:\\$/.test(key)) key = key.slice(0, -1);
  if (/^[A-Za-z]:$/.test(key)) key += '\\';
  return key.toLowerCase();
}

export function lastComponent(path: string): string {
  const parts = path.replace(/\//g, '\\').split('\\').filter(Boolean);
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

export function parentFolder(path: string): string {
  const normal = path.replace(/\//g, '\\').replace(/\\+$/, '');
  const cut = normal.lastIndexOf('\\');
  if (cut < 0) return normal;
  const parent = normal.slice(0, cut);
  return /^[A-Za-z]:$/.test(parent) ? `${parent}\\` : parent;
}

export const joinPath = (folder: string, name: string) => (folder.endsWith('\\') ? `${folder}${name}` : `${folder}\\${name}`);

// ---- settings ----

export interface FileLocation {
  id: string;
  name: string;
  kind: 'desktop' | 'custom';
  path?: string;
}
export const DESKTOP_LOCATION: FileLocation = { id: 'desktop', name: 'desktop', kind: 'desktop' };


// The Desktop (the first of kind "desktop", or the default one) and then the custom locations with a path.
export function normalizeLocations(value: unknown): FileLocation[] {
  const list = Array.isArray(value) ? value.filter(isRecord) : [];
  const desktop = list.find((l) => l.kind === 'desktop');
  const result: FileLocation[] = [
    desktop && typeof desktop.id === 'string' && desktop.id
      ? { id: desktop.id, name: typeof desktop.name === 'string' ? desktop.name : 'desktop', kind: 'desktop' }
      : { ...DESKTOP_LOCATION },
  ];
  const ids = new Set(result.map((l) => l.id));
  for (const l of list) {
    if (l.kind !== 'custom' || typeof l.path !== 'string' || !l.path.trim() || typeof l.id !== 'string' || !l.id || ids.has(l.id)) continue;
    ids.add(l.id);
    result.push({ id: l.id, name: typeof l.name === 'string' && l.name ? l.name : lastComponent(l.path), kind: 'custom', path: l.path });
  }
  return result;
}

export interface FileCategory {
  id: string;
  name: string;
  custom: boolean;
}
export const BUILT_IN_CATEGORIES = ['all', 'archive', 'folder', 'document', 'image', 'video', 'other'] as const;
export type BuiltInCategory = (typeof BUILT_IN_CATEGORIES)[number];
const builtIn = (id: string): FileCategory => ({ id, name: id, custom: false });

export function normalizeFileCategories(value: unknown): FileCategory[] {
  if (!Array.isArray(value)) return BUILT_IN_CATEGORIES.map(builtIn);
  const result: FileCategory[] = [];
  const ids = new Set<string>();
  for (const entry of value) {
    if (!isRecord(entry) || typeof entry.id !== 'string') continue;
    const id = entry.id.trim();
    if (!id || ids.has(id)) continue;
    ids.add(id);
    result.push({ id, name: typeof entry.name === 'string' ? entry.name : id, custom: entry.custom === true });
  }
  const all = result.findIndex((c) => c.id === 'all');
  const first = all >= 0 ? result.splice(all, 1)[0] : builtIn('all');
  return [{ ...first, custom: false }, ...result];
}

export function normalizeFileAssignments(value: unknown): Record<string, string> {
  const result: Record<string, string> = {};
  if (!isRecord(value)) return result;
  for (const [path, id] of Object.entries(value)) if (typeof id === 'string' && id) result[path] = id;
  return result;
}

export const LOCATION_KEY = 'orvelane-file-browser-location';
export const SORT_KEY = 'orvelane-file-browser-sort';

export function selectedLocation(stored: string | null, locations: readonly FileLocation[]): string {
  return stored && locations.some((l) => l.id === stored) ? stored : 'desktop';
}

// ---- sort and view ----

export type SortBy = 'date' | 'name' | 'type';
export type SortOrder = 'asc' | 'desc';
export type ViewMode = 'grid' | 'list';
export interface SortState {
  sortBy: SortBy;
  sortOrder: SortOrder;
  viewMode: ViewMode;
  itemScale: number;
}

const defaultOrder = (by: SortBy): SortOrder => (by === 'date' ? 'desc' : 'asc');

export function parseSortState(text: string | null): SortState {
  let value: unknown = null;
  try {
    value = text === null ? null : JSON.parse(text);
  } catch {
    value = null;
  }
  const v = isRecord(value) ? value : {};
  const sortBy: SortBy = v.sortBy === 'name' || v.sortBy === 'type' || v.sortBy === 'date' ? v.sortBy : 'date';
  const sortOrder: SortOrder = v.sortOrder === 'asc' || v.sortOrder === 'desc' ? v.sortOrder : defaultOrder(sortBy);
  const viewMode: ViewMode = v.viewMode === 'list' || v.viewMode === 'grid' ? v.viewMode : 'grid';
  const scale = typeof v.itemScale === 'number' && Number.isFinite(v.itemScale) ? Math.round(v.itemScale) : NaN;
  return { sortBy, sortOrder, viewMode, itemScale: scale >= 0 && scale <= 100 ? scale : 50 };
}

// The active key again flips the order; another key starts descending for dates, else ascending.
export function chooseSort(state: SortState, by: SortBy): SortState {
  if (state.sortBy === by) return { ...state, sortOrder: state.sortOrder === 'asc' ? 'desc' : 'asc' };
  return { ...state, sortBy: by, sortOrder: defaultOrder(by) };
}

export const fileItemScale = (scale: number) => 0.65 + scale * 0.007;

// ---- kinds ----

export const DOCUMENT_EXTENSIONS = new Set(['doc', 'docx', 'ppt', 'pptx', 'xls', 'xlsx', 'pdf', 'txt', 'md', 'rtf', 'odt', 'csv']);
const EXECUTABLE_EXTENSIONS = new Set(['exe', 'msi', 'msix', 'appx', 'appxbundle', 'bat', 'cmd', 'com', 'scr', 'pif', 'ps1']);
const ARCHIVE_EXTENSIONS = new Set(['zip', 'rar', '7z', 'tar', 'gz']);
const IMAGE_EXTENSIONS = new Set(['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg']);
const VIDEO_EXTENSIONS = new Set(['mp4', 'mkv', 'avi', 'mov']);

export type DocSubcategory = 'all' | 'word' | 'ppt' | 'pdf' | 'excel' | 'text' | 'other';
export const DOC_SUBCATEGORIES: readonly DocSubcategory[] = ['all', 'word', 'ppt', 'pdf', 'excel', 'text', 'other'];

const lower = (value: string | null | undefined) => (value ?? '').toLowerCase();

// A shortcut stands for its target; one without a resolved target stays a shortcut.
export function effectiveKind(entry: DesktopEntry): FileKind {
  return entry.kind === 'shortcut' && entry.shortcutTargetKind ? entry.shortcutTargetKind : entry.kind;
}
export function effectiveExtension(entry: DesktopEntry): string {
  return entry.kind === 'shortcut' && entry.shortcutTargetKind ? lower(entry.shortcutTargetExtension) : lower(entry.extension);
}

export const isFolderLike = (entry: DesktopEntry) => effectiveKind(entry) === 'folder';
export const folderPathOf = (entry: DesktopEntry) => (entry.kind === 'shortcut' && entry.shortcutTargetPath ? entry.shortcutTargetPath : entry.path);

export function isDocument(entry: DesktopEntry): boolean {
  return effectiveKind(entry) === 'document' || DOCUMENT_EXTENSIONS.has(effectiveExtension(entry));
}

export function docSubcategory(entry: DesktopEntry): Exclude<DocSubcategory, 'all'> {
  switch (effectiveExtension(entry)) {
    case 'doc':
    case 'docx':
      return 'word';
    case 'ppt':
    case 'pptx':
      return 'ppt';
    case 'pdf':
      return 'pdf';
    case 'xls':
    case 'xlsx':
    case 'csv':
      return 'excel';
    case 'txt':
    case 'md':
    case 'rtf':
      return 'text';
    default:
      return 'other';
  }
}

// Applications belong to the launcher: executables and shortcuts that lead to none of the kinds (or to
// another shortcut) are not shown at the Desktop root.
export function hiddenAtDesktopRoot(entry: DesktopEntry): boolean {
  if (EXECUTABLE_EXTENSIONS.has(lower(entry.extension))) return true;
  if (entry.kind !== 'shortcut') return false;
  if (!entry.shortcutTargetKind || entry.shortcutTargetKind === 'shortcut') return true;
  return EXECUTABLE_EXTENSIONS.has(lower(entry.shortcutTargetExtension));
}

export function isPreviewable(entry: DesktopEntry): boolean {
  if (entry.kind === 'shortcut' && !entry.shortcutTargetKind) return false;
  const kind = effectiveKind(entry);
  return kind !== 'folder' && kind !== 'archive' && !ARCHIVE_EXTENSIONS.has(effectiveExtension(entry));
}

export function matchesBuiltIn(entry: DesktopEntry, category: BuiltInCategory, sub: DocSubcategory): boolean {
  const kind = effectiveKind(entry);
  const ext = effectiveExtension(entry);
  switch (category) {
    case 'all':
      return true;
    case 'archive':
      return kind === 'archive' || ARCHIVE_EXTENSIONS.has(ext);
    case 'folder':
      return kind === 'folder';
    case 'document':
      return isDocument(entry) && (sub === 'all' || docSubcategory(entry) === sub);
    case 'image':
      return kind === 'image' || IMAGE_EXTENSIONS.has(ext);
    case 'video':
      return kind === 'video' || VIDEO_EXTENSIONS.has(ext);
    case 'other':
      return kind === 'other' && !ARCHIVE_EXTENSIONS.has(ext) && !IMAGE_EXTENSIONS.has(ext) && !VIDEO_EXTENSIONS.has(ext) && !DOCUMENT_EXTENSIONS.has(ext);
  }
}

// ---- what a column shows ----

export interface ColumnView {
  desktopRoot: boolean;
  locationRoot: boolean;
  recycling: ReadonlySet<string>;
  query: string;
  category: string;
  customCategoryIds: ReadonlySet<string>;
  docSub: DocSubcategory;
  assignments: Readonly<Record<string, string>>;
  sort: Pick<SortState, 'sortBy' | 'sortOrder'>;
}

const collator = new Intl.Collator('zh-CN', { numeric: true, sensitivity: 'base' });

export function sortEntries(entries: readonly DesktopEntry[], sort: ColumnView['sort']): DesktopEntry[] {
  const sign = sort.sortOrder === 'asc' ? 1 : -1;
  const compare =
    sort.sortBy === 'date'
      ? (a: DesktopEntry, b: DesktopEntry) => (a.modifiedAt ?? 0) - (b.modifiedAt ?? 0)
      : sort.sortBy === 'name'
        ? (a: DesktopEntry, b: DesktopEntry) => collator.compare(a.name, b.name)
        : (a: DesktopEntry, b: DesktopEntry) => effectiveKind(a).localeCompare(effectiveKind(b)) || collator.compare(a.name, b.name);
  return [...entries].sort((a, b) => sign * compare(a, b));
}

export function columnEntries(entries: readonly DesktopEntry[], view: ColumnView): DesktopEntry[] {
  const query = view.query.trim().toLowerCase();
  const custom = view.customCategoryIds.has(view.category);
  const filtered = entries.filter((entry) => {
    if (view.desktopRoot && hiddenAtDesktopRoot(entry)) return false;
    if (view.recycling.has(entry.path)) return false;
    if (query && !entry.name.toLowerCase().includes(query)) return false;
    if (!view.locationRoot || view.category === 'all') return true;
    const assigned = view.assignments[entry.path];
    if (custom) return assigned === view.category;
    if (assigned && view.customCategoryIds.has(assigned)) return false;
    return (BUILT_IN_CATEGORIES as readonly string[]).includes(view.category) && matchesBuiltIn(entry, view.category as BuiltInCategory, view.docSub);
  });
  return sortEntries(filtered, view.sort);
}

// Counts on the document pills: the Desktop root's shown documents outside custom categories.
export function docSubcategoryCounts(
  entries: readonly DesktopEntry[],
  recycling: ReadonlySet<string>,
  assignments: Readonly<Record<string, string>>,
  customCategoryIds: ReadonlySet<string>,
): Record<DocSubcategory, number> {
  const counts: Record<DocSubcategory, number> = { all: 0, word: 0, ppt: 0, pdf: 0, excel: 0, text: 0, other: 0 };
  for (const entry of entries) {
    if (hiddenAtDesktopRoot(entry) || recycling.has(entry.path) || !isDocument(entry)) continue;
    const assigned = assignments[entry.path];
    if (assigned && customCategoryIds.has(assigned)) continue;
    counts.all += 1;
    counts[docSubcategory(entry)] += 1;
  }
  return counts;
}

// zh year/month/day, en day/month/year.
// `modifiedAt` counts whole seconds since 1970.
export function formatModified(seconds: number | null, locale: string): string {
  if (seconds === null || !Number.isFinite(seconds)) return '';
  const d = new Date(seconds * 1000);
  const dd = String(d.getDate()).padStart(2, '0');
  const mm = String(d.getMonth() + 1).padStart(2, '0');
  return locale === 'en' ? `${dd}/${mm}/${d.getFullYear()}` : `${d.getFullYear()}/${mm}/${dd}`;
}

// A video's thumbnail frame.
export const videoFrameTime = (duration: number) => Math.max(0, Math.min(1, duration * 0.1, duration - 0.01));

// ---- edits of the stored records ----

// The paths go to category `id`, or back to their default one when `id` is null.
export function withAssignment(assignments: Readonly<Record<string, string>>, paths: readonly string[], id: string | null): Record<string, string> {
  const next = { ...assignments };
  for (const p of paths) {
    if (id === null) delete next[p];
    else next[p] = id;
  }
  return next;
}

// null when none of the paths had a category, so nothing needs storing.
export function withoutAssignments(assignments: Readonly<Record<string, string>>, paths: readonly string[]): Record<string, string> | null {
  if (!paths.some((p) => p in assignments)) return null;
  return withAssignment(assignments, paths, null);
}

// `path` after the folder `from` became `to`: itself or a path inside it, with the new prefix; null
// for a path outside it.
export function renamedPath(path: string, from: string, to: string): string | null {
  const parts = (p: string) => p.trim().replace(/\//g, '\\').split('\\').filter(Boolean);
  const inner = parts(path);
  const outer = parts(from);
  if (outer.length === 0 || inner.length < outer.length) return null;
  if (outer.some((part, i) => part.toLowerCase() !== inner[i].toLowerCase())) return null;
  return inner.slice(outer.length).reduce(joinPath, to);
}

// A renamed entry keeps its category under its new path; null when it had none.
export function renamedAssignment(assignments: Readonly<Record<string, string>>, path: string, name: string): Record<string, string> | null {
  const assigned = assignments[path];
  if (!assigned) return null;
  const next = { ...assignments, [joinPath(parentFolder(path), name)]: assigned };
  delete next[path];
  return next;
}

// A category dragged onto another's place; "all" stays first. null when nothing moves.
export function moveCategory(categories: readonly FileCategory[], fromId: string, toId: string): FileCategory[] | null {
  const from = categories.findIndex((c) => c.id === fromId);
  const to = categories.findIndex((c) => c.id === toId);
  if (from <= 0 || to <= 0 || from === to) return null;
  const next = [...categories];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

// ---- locations ----

// The Desktop's own folders: the folders of its entries and the profiles' Desktop folders.
const PROFILE_DESKTOP = /^[a-z]:\\users\\[^\\]+\\desktop$/;

// The location already showing `path` (the Desktop for its own folders), or null for a new one.
export function locationShowing(path: string, locations: readonly FileLocation[], desktopFolders: ReadonlySet<string>): string | null {
  const key = browserPathKey(path);
  if (desktopFolders.has(key) || PROFILE_DESKTOP.test(key)) return locations[0].id;
  return locations.find((l) => l.kind === 'custom' && l.path && browserPathKey(l.path) === key)?.id ?? null;
}

// The folders shown in the columns, each once, to be watched for changes.
export function distinctFolders(columns: readonly (string | null)[]): string[] {
  const seen = new Map<string, string>();
  for (const path of columns) if (path !== null && !seen.has(browserPathKey(path))) seen.set(browserPathKey(path), path);
  return [...seen.values()];
}

// ---- selection ----

export interface FileSelection {
  selected: ReadonlySet<string>;
  // The entry last picked alone or toggled: the keyboard's place and a range's start.
  anchor: { column: number; path: string } | null;
  multi: boolean;
  // A multi-selection the user chose to keep when leaving; entering again starts from it.
  kept: boolean;
  // The column the keys act on: the one last clicked, or the folder opened last (null: the last shown).
  current: number | null;
}

export const NO_SELECTION: FileSelection = { selected: new Set(), anchor: null, multi: false, kept: false, current: null };

export const selectOne = (s: FileSelection, column: number, path: string): FileSelection => ({ ...s, selected: new Set([path]), anchor: { column, path }, kept: false, current: column });

// Opening a folder selects it in its column; that single pick must never become part of a
// multi-selection made in another column, or a batch would act on the folder as well. The keys go on
// to the opened folder, so a paste lands where the user looks.
export const openFolderSelection = (s: FileSelection, column: number, path: string): FileSelection => ({ ...selectOne(s, column, path), current: column + 1 });

// A renamed entry stays picked under its new path.
export function renamedSelection(s: FileSelection, from: string, to: string): FileSelection {
  const moved = (p: string) => renamedPath(p, from, to) ?? p;
  return { ...s, selected: new Set([...s.selected].map(moved)), anchor: s.anchor && { ...s.anchor, path: moved(s.anchor.path) } };
}

// The column the keys act on, of the `count` shown.
export const keyColumn = (s: FileSelection, count: number): number => (s.current !== null && s.current < count ? s.current : count - 1);

// A click on the entry at `index` of a column: Shift takes the range from the anchor in that column,
// Ctrl (or multi-selection mode) toggles the entry, a plain click picks it alone.
export function clickSelection(s: FileSelection, column: number, entries: readonly DesktopEntry[], index: number, keys: { shift: boolean; toggle: boolean }): FileSelection {
  const path = entries[index].path;
  if (keys.shift && s.anchor && s.anchor.column === column) {
    const anchorPath = s.anchor.path;
    const from = entries.findIndex((x) => x.path === anchorPath);
    const [a, b] = from < index ? [from, index] : [index, from];
    return { ...s, multi: true, selected: new Set(entries.slice(Math.max(0, a), b + 1).map((x) => x.path)), current: column };
  }
  if (keys.toggle || s.multi) {
    const sameColumn = s.anchor?.column === column;
    const next = new Set(s.multi || s.kept || sameColumn ? s.selected : []);
    if (next.has(path)) next.delete(path);
    else next.add(path);
    return { selected: next, anchor: { column, path }, multi: true, kept: false, current: column };
  }
  return selectOne(s, column, path);
}

// Where an arrow key moves from entry `at` (-1: none) in a list of `length`: the first entry from
// none, else one back or on, kept inside the list.
export function arrowIndex(length: number, at: number, key: string): number {
  const step = key === 'ArrowUp' || key === 'ArrowLeft' ? -1 : 1;
  return at < 0 ? 0 : Math.max(0, Math.min(length - 1, at + step));
}

export function newLocationId(): string {
  const uuid = globalThis.crypto?.randomUUID?.();
  return `custom:${uuid ?? `${Date.now()}-${Math.random().toString(36).slice(2)}`}`;
}
