// Root of the floating-ball window: the round logo button that brings the desktop back on a click,
// moves the native window while dragged and opens the ball's native menu on a right click.
import { useEffect, useMemo, useState, type CSSProperties, type MouseEvent, type PointerEvent } from 'react';
import {
  finishFloatingBallDrag,
  focusMainFromFloatingBall,
  showFloatingBallContextMenu,
  startFloatingBallDrag,
  updateFloatingBallDrag,
} from '../api/commands';
import { floatingBall } from '../common/assets/images';
import { createBallControl, type BallCommands } from './floatingBallControl';

const commands: BallCommands = {
  startDrag: startFloatingBallDrag,
  updateDrag: updateFloatingBallDrag,
  finishDrag: finishFloatingBallDrag,
  focusMain: focusMainFromFloatingBall,
  showMenu: showFloatingBallContextMenu,
};

const frames = {
  request: (callback: () => void) => window.requestAnimationFrame(callback),
  cancel: (handle: number) => window.cancelAnimationFrame(handle),
};

const containerStyle: CSSProperties = {
  position: 'fixed',
  inset: 0,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  background: 'transparent',
  overflow: 'hidden',
};

export function FloatingBallWindow() {
  const [hovered, setHovered] = useState(false);
  const [pressed, setPressed] = useState(false);
  const [dragging, setDragging] = useState(false);
  const control = useMemo(() => createBallControl(commands, frames, setDragging), []);

  useEffect(() => {
    const end = () => {
      setPressed(false);
      control.release();
    };
    window.addEventListener('pointerup', end);
    window.addEventListener('blur', end);
    return () => {
      window.removeEventListener('pointerup', end);
      window.removeEventListener('blur', end);
      control.dispose();
    };
  }, [control]);

  const onPointerDown = (event: PointerEvent<HTMLButtonElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    event.currentTarget.setPointerCapture?.(event.pointerId);
    setPressed(true);
    control.press();
  };
  const onPointerUp = () => {
    setPressed(false);
    control.release();
  };
  const onContextMenu = (event: MouseEvent) => {
    event.preventDefault();
    event.stopPropagation();
    control.rightClick();
  };

  const active = pressed || dragging;
  const buttonStyle: CSSProperties = {
    width: 64,
    height: 64,
    padding: 0,
    border: 'none',
    borderRadius: '50%',
    boxShadow: 'none',
    background: 'transparent',
    overflow: 'hidden',
    cursor: 'pointer',
    opacity: hovered || active ? 1 : 0.6,
    transform: active ? 'scale(0.96)' : 'scale(1)',
    transition: active ? 'none' : 'opacity 0.25s ease, transform 0.2s cubic-bezier(.175,.885,.32,1.275)',
    touchAction: 'none',
  };

  return (
    <div className="floating-ball-window" style={containerStyle} onContextMenu={(e) => e.preventDefault()}>
      <button
        type="button"
        className="floating-ball-button"
        aria-label="Orvelane floating assistant"
        style={buttonStyle}
        onPointerEnter={() => setHovered(true)}
        onPointerLeave={() => setHovered(false)}
        onPointerDown={onPointerDown}
        onPointerUp={onPointerUp}
        onContextMenu={onContextMenu}
      >
        <img
          src={floatingBall}
          alt="Orvelane"
          draggable={false}
          style={{ width: '100%', height: '100%', objectFit: 'cover', display: 'block', pointerEvents: 'none' }}
        />
      </button>
    </div>
  );
}
