// Links meant for a new window (target "_blank", or Ctrl/Shift held) with a web, mail or phone address
// open in the system's programs instead of inside the window.
const SCHEMES = new Set(['http:', 'https:', 'mailto:', 'tel:']);

export function linkToOpen(event: MouseEvent, base: string): string | null {
  if (event.defaultPrevented || event.button !== 0 || event.altKey || event.metaKey) return null;
  const target = event.target as Element | null;
  const link = target?.closest?.('a') as HTMLAnchorElement | null;
  if (!link) return null;
  const href = link.getAttribute('href');
  if (!href) return null;
  if (link.target !== '_blank' && !event.ctrlKey && !event.shiftKey) return null;
  let url: URL;
  try {
    url = new URL(href, base);
  } catch {
    return null;
  }
  return SCHEMES.has(url.protocol) ? url.href : null;
}

export function installLinkOpener(doc: Document, open: (url: string) => void): void {
  // Bubbling phase: a page's own handler that prevents the default keeps the click.
  doc.addEventListener('click', (event) => {
    const url = linkToOpen(event, doc.baseURI);
    if (!url) return;
    event.preventDefault();
    open(url);
  });
}
