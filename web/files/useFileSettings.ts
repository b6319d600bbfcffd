// The file browser's stored choices: the locations, categories and assignments in the settings, the
// chosen location and the sort and view in page storage, and each location's navigation history.
import { useEffect, useMemo, useState } from 'react';
import type { AppSettings } from '../api';
import { readText, writeText } from '../common/storage';
import type { SaveSettings } from '../shared/settingsSaves';
import type { Translate } from '../common/i18n';
import { newHistory, renamedHistory, shownColumns, type History } from './fileHistory';
import {
  normalizeFileAssignments,
  normalizeFileCategories,
  normalizeLocations,
  parseSortState,
  selectedLocation,
  withAssignment,
  LOCATION_KEY,
  SORT_KEY,
  type DocSubcategory,
  type FileCategory,
  type FileLocation,
  type SortState,
} from './fileBrowserModel';
import { errorText } from './pageTexts';

export function useFileSettings(
  settings: AppSettings | undefined,
  setSettings: SaveSettings,
  showToast: (text: string, error?: boolean) => void,
  t: Translate,
) {
  const [locations, setLocations] = useState<FileLocation[]>(() => normalizeLocations(settings?.fileLocations));
  const [categories, setCategories] = useState<FileCategory[]>(() => normalizeFileCategories(settings?.fileCategories));
  const [assignments, setAssignments] = useState<Record<string, string>>(() => normalizeFileAssignments(settings?.customFileCategories));
  useEffect(() => {
    if (!settings) return;
    setLocations(normalizeLocations(settings.fileLocations));
    setCategories(normalizeFileCategories(settings.fileCategories));
    setAssignments(normalizeFileAssignments(settings.customFileCategories));
  }, [settings]);
  const customIds = useMemo(() => new Set(categories.filter((c) => c.custom).map((c) => c.id)), [categories]);
  const [locationId, setLocationIdState] = useState(() => readText(LOCATION_KEY) ?? 'desktop');
  const currentId = selectedLocation(locationId, locations);
  const location = locations.find((l) => l.id === currentId) ?? locations[0];
  const setLocationId = (id: string) => {
    setLocationIdState(id);
    writeText(LOCATION_KEY, id);
  };
  const [sort, setSortState] = useState<SortState>(() => parseSortState(readText(SORT_KEY)));
  const setSort = (next: SortState) => {
    setSortState(next);
    writeText(SORT_KEY, JSON.stringify(next));
  };
  const [category, setCategory] = useState('all');
  const shownCategory = categories.some((c) => c.id === category) ? category : 'all';
  const [docSub, setDocSub] = useState<DocSubcategory>('all');

  const saveAssignments = (next: Record<string, string>) => {
    setAssignments(next);
    return setSettings((s) => ({ ...s, customFileCategories: next })).catch((error: unknown) => showToast(errorText(error), true));
  };
  const assignPaths = (paths: string[], id: string | null) => saveAssignments(withAssignment(assignments, paths, id));
  const saveCategories = (nextCategories: FileCategory[], nextAssignments = assignments) => {
    setCategories(nextCategories);
    setAssignments(nextAssignments);
    return setSettings((s) => ({ ...s, fileCategories: nextCategories, customFileCategories: nextAssignments })).catch((error: unknown) => showToast(errorText(error), true));
  };
  const saveLocations = (next: FileLocation[], failKey: string) => {
    setLocations(next);
    return setSettings((s) => ({ ...s, fileLocations: next })).then(
      () => true,
      (error: unknown) => {
        showToast(t(failKey, { message: errorText(error) }), true);
        return false;
      },
    );
  };

  return {
    locations,
    categories,
    assignments,
    customIds,
    currentId,
    location,
    setLocationId,
    sort,
    setSort,
    shownCategory,
    setCategory,
    docSub,
    setDocSub,
    saveAssignments,
    assignPaths,
    saveCategories,
    saveLocations,
  };
}

export type FileSettings = ReturnType<typeof useFileSettings>;

const rootOf = (l: FileLocation) => (l.kind === 'desktop' ? null : (l.path ?? null));

// Each location keeps its own history while the page is open.
export function useLocationHistory(location: FileLocation) {
  const [histories, setHistories] = useState<Record<string, History>>({});
  const history = histories[location.id] ?? newHistory(rootOf(location));
  const setHistory = (h: History) => setHistories((prev) => ({ ...prev, [location.id]: h }));
  const dropHistory = (id: string) =>
    setHistories((prev) => {
      const next = { ...prev };
      delete next[id];
      return next;
    });
  // Every location's columns follow a renamed folder.
  const renameFolder = (from: string, to: string) =>
    setHistories((prev) => {
      let next = prev;
      for (const [id, h] of Object.entries(prev)) {
        const moved = renamedHistory(h, from, to);
        if (moved) next = { ...next, [id]: moved };
      }
      return next;
    });
  return { history, setHistory, dropHistory, renameFolder, columns: shownColumns(history) };
}
