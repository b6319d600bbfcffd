// Root of the floating-ball window (its drag and menu come with the floating-ball work).
export function FloatingBallWindow() {
  return <div className="floating-ball-window" />;
}
