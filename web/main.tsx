// Start module of every window: blocks the browser menu, picks the view, dresses the document and
// renders the view's root component.
import { createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { chooseViewName, viewSpec } from './shell/view';
import { loadPageModule } from './shell/loadPageModule';
import { applySavedWallpaperPreference } from './shell/wallpaper';

export { wallpaperOptions, normalizeWallpaperId, resolveTheme, applyWallpaper, saveWallpaperPreference } from './shell/wallpaper';
export { loadPageModule } from './shell/loadPageModule';

async function start(): Promise<void> {
  // Pages draw their own menus.
  document.addEventListener('contextmenu', (event) => event.preventDefault());

  // The shell's window interface is itself loaded on demand.
  const name = await chooseViewName(window.location.search, async () => (await import('./platform')).currentWindowLabel());
  const view = viewSpec(name);
  document.title = view.title;
  const Root = await loadPageModule(view.load);

  const rootElement = document.getElementById('root');
  if (!rootElement) throw new Error('missing #root element');
  document.documentElement.classList.add(...view.htmlClasses);
  document.body.classList.add(...view.bodyClasses);
  rootElement.classList.add(...view.rootClasses);
  if (view.appliesWallpaper) applySavedWallpaperPreference();

  createRoot(rootElement).render(createElement(Root));
}

start().catch((error: unknown) => {
  // The window stays empty; the cause is left for the page's console.
  console.error('unable to start the view', error);
});
