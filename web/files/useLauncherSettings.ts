// The launcher's stored choices: its categories, assignments and removed applications in the
// settings, the category shown, and the item scale in page storage (followed across windows).
import { useEffect, useMemo, useState } from 'react';
import type { AppSettings } from '../api';
import { readText, writeText } from '../common/storage';
import { ALL_CATEGORY, normalizeAssignments, normalizeLauncherCategories, normalizeNameList } from './launcherCategories';
import { normalizeItemScale, scaleFactor, ITEM_SCALE_KEY } from './launcherGrid';

export function useLauncherSettings(settings: AppSettings | undefined) {
  const [categories, setCategories] = useState<string[]>(() => normalizeLauncherCategories(settings?.launcherCategories));
  const [assignments, setAssignments] = useState<Record<string, string>>(() => normalizeAssignments(settings?.customAppCategories));
  const [removed, setRemoved] = useState<string[]>(() => normalizeNameList(settings?.removedApps));
  useEffect(() => {
    if (!settings) return;
    setCategories(normalizeLauncherCategories(settings.launcherCategories));
    setAssignments(normalizeAssignments(settings.customAppCategories));
    setRemoved(normalizeNameList(settings.removedApps));
  }, [settings?.launcherCategories, settings?.customAppCategories, settings?.removedApps, settings]);
  const removedSet = useMemo(() => new Set(removed), [removed]);
  const [category, setCategory] = useState(ALL_CATEGORY);
  const shownCategory = categories.includes(category) ? category : ALL_CATEGORY;

  const [itemScale, setItemScale] = useState(() => normalizeItemScale(readText(ITEM_SCALE_KEY)));
  useEffect(() => {
    const onStorage = (e: StorageEvent) => e.key === ITEM_SCALE_KEY && setItemScale(normalizeItemScale(e.newValue));
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
  const chooseItemScale = (text: string) => {
    const value = normalizeItemScale(text);
    setItemScale(value);
    writeText(ITEM_SCALE_KEY, String(value));
  };

  return {
    categories,
    setCategories,
    assignments,
    setAssignments,
    removed,
    setRemoved,
    removedSet,
    category,
    setCategory,
    shownCategory,
    itemScale,
    chooseItemScale,
    f: scaleFactor(itemScale),
  };
}

export type LauncherSettings = ReturnType<typeof useLauncherSettings>;
