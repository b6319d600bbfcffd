// The preview dialog loaded the first time a preview opens, so pages that never preview pay nothing.
import { lazy, Suspense } from 'react';
import type { FilePreviewProps } from './FilePreview';

const FilePreview = lazy(() => import('./FilePreview'));

export type { FilePreviewProps };

export function LazyFilePreview(props: FilePreviewProps) {
  return (
    <Suspense fallback={null}>
      <FilePreview {...props} />
    </Suspense>
  );
}
