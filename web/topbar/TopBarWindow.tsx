// Root of the top-bar window (the bar itself comes with the top-bar page work).
export function TopBarWindow() {
  return <div className="top-bar-window" />;
}
