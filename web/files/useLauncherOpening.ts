// Starting an application (its cell bounces meanwhile) and the folder whose card is open, renamed
// as it closes.
import { useCallback, useState, type MutableRefObject } from 'react';
import { renameFolder, type LayoutApp, type LayoutFolder, type LayoutItem } from './launcherLayout';
import { errorText } from './pageTexts';
import type { CommitLayout } from './useLauncherLayout';

const BOUNCE_MS = 450;

export function useLauncherOpening(
  layoutRef: MutableRefObject<LayoutItem[] | null>,
  commitLayout: CommitLayout,
  openPath: (path: string, targetPath?: string | null) => Promise<unknown>,
  fail: (text: string) => void,
) {
  const [bouncing, setBouncing] = useState<string | null>(null);
  const [openFolder, setOpenFolder] = useState<string | null>(null);
  const [folderName, setFolderName] = useState('');
  const open = (app: LayoutApp) => {
    setBouncing(app.id);
    setTimeout(() => setBouncing((id) => (id === app.id ? null : id)), BOUNCE_MS);
    openPath(app.path, app.targetPath).catch((error: unknown) => fail(errorText(error)));
  };
  const showFolder = (folder: LayoutFolder) => {
    setOpenFolder(folder.id);
    setFolderName(folder.name);
  };
  const closeFolder = useCallback(() => {
    const current = layoutRef.current;
    if (!openFolder || !current) return setOpenFolder(null);
    const found = current.find((item) => item.id === openFolder);
    setOpenFolder(null);
    if (found && found.type === 'folder') {
      const name = folderName.trim() || found.name;
      commitLayout(renameFolder(current, openFolder, name)).catch(() => {});
    }
  }, [openFolder, folderName, commitLayout]);
  return { bouncing, open, openFolder, setOpenFolder, showFolder, folderName, setFolderName, closeFolder };
}
