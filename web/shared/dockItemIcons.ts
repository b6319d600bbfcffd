// The pictures of the dock items' icon names (Globe for any other name). The icon set has no Github or
// Chrome picture: the nearest ones stand in.
import { AppWindow, Aperture, FileText, FolderOpen, GitBranch, Globe, Grid3x3, LayoutGrid, Monitor, Settings, Sparkles, Terminal, Trash2, type LucideIcon } from 'lucide-react';

export const DOCK_ITEM_ICONS: Readonly<Record<string, LucideIcon>> = {
  Globe,
  Github: GitBranch,
  Chrome: Aperture,
  Terminal,
  FolderOpen,
  Grid: Grid3x3,
  Settings,
  FileText,
  AppWindow,
  LayoutGrid,
  Sparkles,
  Monitor,
  Trash2,
};
