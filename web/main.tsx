// Start module of every window: blocks the browser menu, picks the view, dresses the document and
// renders the view's root component inside the top-level error boundary.
import { chooseViewName, viewSpec } from './desktop/view';
import { loadPageModule } from './desktop/loadPageModule';
import { applySavedWallpaperPreference } from './shared/wallpaper';
import { renderStartFailure, renderView } from './desktop/viewRoot';

export { wallpaperOptions, normalizeWallpaperId, resolveTheme, applyWallpaper, saveWallpaperPreference } from './shared/wallpaper';
export { loadPageModule } from './desktop/loadPageModule';

async function start(): Promise<void> {
  // Pages draw their own menus.
  document.addEventListener('contextmenu', (event) => event.preventDefault());

  // The shell's window interface is itself loaded on demand.
  const name = await chooseViewName(window.location.search, async () => (await import('./api/window')).currentWindowLabel());
  const view = viewSpec(name);
  document.title = view.title;
  const Root = await loadPageModule(view.load);

  const rootElement = document.getElementById('root');
  if (!rootElement) throw new Error('missing #root element');
  document.documentElement.classList.add(...view.htmlClasses);
  document.body.classList.add(...view.bodyClasses);
  rootElement.classList.add(...view.rootClasses);
  if (view.appliesWallpaper) applySavedWallpaperPreference();

  renderView(rootElement, name, Root);
}

start().catch((error: unknown) => {
  const rootElement = document.getElementById('root');
  if (rootElement) renderStartFailure(rootElement, error);
  else console.error('unable to start the view', error);
});
