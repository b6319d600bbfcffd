// The floating ball's press, drag and click rules, apart from the DOM: a press starts a native drag
// that follows the cursor with at most one update per animation frame; a release or a lost focus ends
// it; an end without movement is a click, and two clicks within 360 ms bring the main window at once
// where a single one waits 320 ms.
export const DOUBLE_CLICK_MS = 360;
export const SINGLE_CLICK_DELAY_MS = 320;

export interface BallCommands {
  startDrag(): Promise<unknown>;
  updateDrag(): Promise<boolean>;
  finishDrag(): Promise<boolean>;
  focusMain(): Promise<unknown>;
  showMenu(): Promise<unknown>;
}

export interface FrameScheduler {
  request(callback: () => void): number;
  cancel(handle: number): void;
}

export interface BallControl {
  press(): void;
  release(): void;
  rightClick(): void;
  dispose(): void;
}

const ignore = () => {};

export function createBallControl(
  commands: BallCommands,
  frames: FrameScheduler,
  onDraggingChange: (dragging: boolean) => void,
  now: () => number = () => Date.now(),
): BallControl {
  let dragging = false;
  let moved = false;
  let frame: number | null = null;
  let lastClick: number | null = null;
  let clickTimer: ReturnType<typeof setTimeout> | null = null;

  const cancelFrame = () => {
    if (frame !== null) frames.cancel(frame);
    frame = null;
  };
  const cancelClickTimer = () => {
    if (clickTimer !== null) clearTimeout(clickTimer);
    clickTimer = null;
  };
  const setDragging = (value: boolean) => {
    dragging = value;
    onDraggingChange(value);
  };

  const scheduleRound = () => {
    if (dragging) frame = frames.request(round);
  };
  // One update at a time: the next round is asked for only once this one has settled.
  function round() {
    frame = null;
    if (!dragging) return;
    commands
      .updateDrag()
      .then((answer) => {
        if (answer === true) moved = true;
      }, ignore)
      .finally(scheduleRound);
  }

  const click = () => {
    const t = now();
    if (lastClick !== null && t - lastClick <= DOUBLE_CLICK_MS) {
      lastClick = null;
      cancelClickTimer();
      commands.focusMain().catch(ignore);
      return;
    }
    lastClick = t;
    cancelClickTimer();
    clickTimer = setTimeout(() => {
      clickTimer = null;
      commands.focusMain().catch(ignore);
    }, SINGLE_CLICK_DELAY_MS);
  };

  return {
    press() {
      moved = false;
      setDragging(true);
      commands.startDrag().then(scheduleRound, () => {
        if (dragging) setDragging(false);
      });
    },
    release() {
      if (!dragging) return;
      setDragging(false);
      cancelFrame();
      commands.finishDrag().then(
        (dragged) => {
          if (dragged === false && !moved) click();
          moved = false;
        },
        () => {
          moved = false;
        },
      );
    },
    rightClick() {
      cancelClickTimer();
      commands.showMenu().catch(ignore);
    },
    dispose() {
      dragging = false;
      cancelFrame();
      cancelClickTimer();
    },
  };
}
