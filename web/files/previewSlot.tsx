// The preview dialog (`FilePreview`, the preview page's module in this folder), loaded the first time a
// preview opens. Found through the bundler's glob so this page builds and works, without previews,
// in a tree that does not hold the dialog yet.
import { lazy, Suspense, type ComponentType } from 'react';
import type { DesktopEntry } from '../api';

export interface PreviewDialogProps {
  file: DesktopEntry;
  files: DesktopEntry[];
  scale: number;
  openPath: (path: string) => void;
  onClose: () => void;
  onSelect: (file: DesktopEntry) => void;
}

const modules = import.meta.glob<{ default: ComponentType<PreviewDialogProps> }>('./FilePreview.tsx');
const load = modules['./FilePreview.tsx'];
const Dialog = load ? lazy(load) : null;

export const previewAvailable = Dialog !== null;

export function PreviewDialog(props: PreviewDialogProps) {
  if (!Dialog) return null;
  return (
    <Suspense fallback={null}>
      <Dialog {...props} />
    </Suspense>
  );
}
