// Which page a window shows and how the document is dressed for it before the first draw.
import type { ComponentType } from 'react';

export type ViewName = 'main' | 'ai-chat' | 'floating-ball' | 'dock-window' | 'top-bar';

export interface ViewSpec {
  name: ViewName;
  title: string;
  // Classes put on the html element, the body and the root element before rendering.
  htmlClasses: readonly string[];
  bodyClasses: readonly string[];
  rootClasses: readonly string[];
  // The main view applies the saved wallpaper preference before it is drawn.
  appliesWallpaper: boolean;
  load: () => Promise<ComponentType>;
}

const none: readonly string[] = [];

const views: Record<ViewName, ViewSpec> = {
  'ai-chat': {
    name: 'ai-chat',
    title: 'AI',
    htmlClasses: ['ai-chat-document'],
    bodyClasses: ['ai-chat-body', 'theme-dark'],
    rootClasses: ['ai-chat-root'],
    appliesWallpaper: false,
    load: () => import('./AiChatWindow').then((m) => m.AiChatWindow),
  },
  'floating-ball': {
    name: 'floating-ball',
    title: '悬浮球',
    htmlClasses: none,
    bodyClasses: none,
    rootClasses: none,
    appliesWallpaper: false,
    load: () => import('../dock/FloatingBallWindow').then((m) => m.FloatingBallWindow),
  },
  'dock-window': {
    name: 'dock-window',
    title: 'Dock',
    htmlClasses: none,
    bodyClasses: none,
    rootClasses: none,
    appliesWallpaper: false,
    load: () => import('../dock/DockWindow').then((m) => m.DockWindow),
  },
  'top-bar': {
    name: 'top-bar',
    title: '顶部栏',
    htmlClasses: none,
    bodyClasses: none,
    rootClasses: none,
    appliesWallpaper: false,
    load: () => import('../topbar/TopBarWindow').then((m) => m.TopBarWindow),
  },
  main: {
    name: 'main',
    title: '桌面',
    htmlClasses: none,
    bodyClasses: none,
    rootClasses: none,
    appliesWallpaper: true,
    load: () => import('./App').then((m) => m.App),
  },
};

// The `view` query parameter, else the window label, else "main".
export function pickView(search: string, label: string | undefined): string {
  const fromQuery = new URLSearchParams(search).get('view');
  if (fromQuery) return fromQuery;
  if (label) return label;
  return 'main';
}

// The label is asked of the shell only when the URL names no view; a failing shell means "main".
export async function chooseViewName(search: string, readLabel: () => Promise<string>): Promise<string> {
  const fromQuery = pickView(search, undefined);
  if (new URLSearchParams(search).get('view')) return fromQuery;
  try {
    return pickView('', await readLabel());
  } catch {
    return 'main';
  }
}

// Every name that is not one of the listed views shows the main surface.
export function viewSpec(name: string): ViewSpec {
  return Object.prototype.hasOwnProperty.call(views, name) ? views[name as ViewName] : views.main;
}
