// On-demand loader of the pages' lazily loaded parts (views, panels, widgets, dialogs). Each listed
// dependency is requested once per page: stylesheets are linked and waited for, modules preloaded.

const requested = new Set<string>();

function stylesheetLinked(href: string): boolean {
  const wanted = new URL(href, document.baseURI).href;
  return Array.from(document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')).some(
    (link) => link.href === wanted,
  );
}

function requestDependency(dep: string): Promise<void> | null {
  if (requested.has(dep)) return null;
  requested.add(dep);
  const isCss = dep.endsWith('.css');
  if (isCss && stylesheetLinked(dep)) return null;
  const link = document.createElement('link');
  if (!isCss) {
    link.rel = 'modulepreload';
    link.href = dep;
    document.head.appendChild(link);
    return null;
  }
  link.rel = 'stylesheet';
  link.href = dep;
  const loaded = new Promise<void>((resolve, reject) => {
    link.addEventListener('load', () => resolve());
    link.addEventListener('error', () => reject(new Error(`Unable to preload CSS for ${dep}`)));
  });
  document.head.appendChild(link);
  return loaded;
}

export async function loadPageModule<T>(load: () => Promise<T>, dependencies: readonly string[] = []): Promise<T> {
  const pending = dependencies.map(requestDependency).filter((p): p is Promise<void> => p !== null);
  await Promise.all(pending);
  return load();
}
