// Root of the dock window (the dock shell page comes with the dock page work).
export function DockWindow() {
  return <div className="dock-window-shell" />;
}
