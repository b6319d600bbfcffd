// The file browser's locations: the Desktop and the folders the user added, chosen, added and removed.
import { useMemo } from 'react';
import * as api from '../api';
import type { DesktopEntry } from '../api';
import type { Translate } from '../common/i18n';
import { browserPathKey, lastComponent, locationShowing, newLocationId, parentFolder, type FileLocation } from './fileBrowserModel';
import { errorText } from './pageTexts';
import { within, PICKER_TIMEOUT_MS } from './within';

export interface FileLocationsInput {
  t: Translate;
  files: readonly DesktopEntry[];
  locations: readonly FileLocation[];
  currentId: string;
  setLocationId: (id: string) => void;
  saveLocations: (next: FileLocation[], failKey: string) => Promise<boolean>;
  resetSelection: () => void;
  dropHistory: (id: string) => void;
  listFolder: (loc: FileLocation, path: string, silent: boolean) => Promise<void>;
  mark: (id: string, unavailable: boolean) => void;
  showToast: (text: string, error?: boolean) => void;
}

export function useFileLocations(input: FileLocationsInput) {
  const { t, files, locations, currentId, setLocationId, saveLocations, resetSelection, dropHistory, listFolder, mark, showToast } = input;
  const desktopFolders = useMemo(() => new Set(files.map((f) => browserPathKey(parentFolder(f.path)))), [files]);
  // A custom location is listed again when chosen, so a folder deleted meanwhile shows as unavailable.
  const chooseLocation = (id: string, listed: readonly FileLocation[] = locations) => {
    setLocationId(id);
    resetSelection();
    const chosen = listed.find((l) => l.id === id);
    if (chosen?.kind === 'custom' && chosen.path && id !== currentId) void listFolder(chosen, chosen.path, true);
  };
  const addLocation = async () => {
    let path: string | null;
    try {
      path = await within(api.selectDirectory(), PICKER_TIMEOUT_MS, '选择文件位置');
    } catch (error) {
      return showToast(t('file.location.addFailed', { message: errorText(error) }), true);
    }
    if (!path) return;
    const showing = locationShowing(path, locations, desktopFolders);
    if (showing !== null) {
      chooseLocation(showing);
      return showToast(t('file.location.duplicate'));
    }
    const added: FileLocation = { id: newLocationId(), name: lastComponent(path), kind: 'custom', path };
    chooseLocation(added.id, [...locations, added]);
    await saveLocations([...locations, added], 'file.location.addFailed');
  };
  const removeLocation = async (l: FileLocation) => {
    const ok = await saveLocations(locations.filter((o) => o.id !== l.id), 'file.location.removeFailed');
    dropHistory(l.id);
    mark(l.id, false);
    if (currentId === l.id) chooseLocation(locations[0].id);
    if (ok) showToast(t('file.location.removed'));
  };
  return { chooseLocation, addLocation, removeLocation };
}
