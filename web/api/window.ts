// The shell's own calls the pages make besides commands and events: the current window and the
// monitors, drag regions, the updater, local files as addresses, and the remote services' addresses.
export {
  check,
  convertFileSrc,
  currentMonitor,
  currentWindowLabel,
  cursorPosition,
  DRAG_REGION_ATTRIBUTE,
  getCurrentWindow,
  isInShell,
  LogicalSize,
  primaryMonitor,
  remoteAddress,
  type Monitor,
  type Update,
} from '../platform';
