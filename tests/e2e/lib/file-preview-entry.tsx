// Test-only entry, never shipped: mounts the preview dialog over whatever page evaluates the bundle,
// with the file list it is given, and records what the dialog asks of the page.
import { useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import * as api from '../../../web/api';
import type { DesktopEntry } from '../../../web/api/types';
import { I18nProvider } from '../../../web/common/i18n';
import { LazyFilePreview } from '../../../web/files/LazyFilePreview';

export interface PreviewHarness {
  opened: string[];
  closed: number;
  mount(files: DesktopEntry[], index: number, locale?: 'zh' | 'en'): void;
  unmount(): void;
  api: typeof api;
}

let root: Root | null = null;

function Host({ files, index, locale }: { files: DesktopEntry[]; index: number; locale: 'zh' | 'en' }) {
  const [file, setFile] = useState<DesktopEntry | null>(files[index]);
  if (!file) return null;
  return (
    <I18nProvider locale={locale} setLocale={() => {}}>
      <LazyFilePreview
        file={file}
        files={files}
        scale={1}
        openPath={(p) => harness.opened.push(p)}
        onClose={() => {
          harness.closed += 1;
          setFile(null);
        }}
        onSelect={setFile}
      />
    </I18nProvider>
  );
}

export const harness: PreviewHarness = {
  opened: [],
  closed: 0,
  mount(files, index, locale = 'en') {
    harness.unmount();
    const el = document.createElement('div');
    el.id = 'preview-harness';
    document.body.appendChild(el);
    root = createRoot(el);
    root.render(<Host files={files} index={index} locale={locale} />);
  },
  unmount() {
    root?.unmount();
    root = null;
    document.getElementById('preview-harness')?.remove();
  },
  api,
};
