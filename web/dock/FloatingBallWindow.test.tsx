// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { renderToString } from 'react-dom/server';
import { deferred, type Deferred } from '../../tests/web/deferred';
import { createBallControl, type BallCommands } from './floatingBallControl';
import { FloatingBallWindow } from './FloatingBallWindow';

// A ball on fake timers with commands the test answers itself.
function setup() {
  const frames: (() => void)[] = [];
  const updates: Deferred<boolean>[] = [];
  let finishAnswer: Deferred<boolean> | null = null;
  const calls: string[] = [];
  const commands: BallCommands = {
    startDrag: vi.fn(async () => {
      calls.push('start');
      return null;
    }),
    updateDrag: vi.fn(() => {
      calls.push('update');
      const d = deferred<boolean>();
      updates.push(d);
      return d.promise;
    }),
    finishDrag: vi.fn(() => {
      calls.push('finish');
      finishAnswer = deferred<boolean>();
      return finishAnswer.promise;
    }),
    focusMain: vi.fn(async () => {
      calls.push('focus');
      return null;
    }),
    showMenu: vi.fn(async () => {
      calls.push('menu');
      return null;
    }),
  };
  const looks: boolean[] = [];
  const control = createBallControl(
    commands,
    {
      request: (cb) => frames.push(cb),
      cancel: (h) => {
        frames[h - 1] = () => {};
      },
    },
    (d) => looks.push(d),
    () => Date.now(),
  );
  const flush = async () => {
    for (let i = 0; i < 5; i++) await Promise.resolve();
  };
  const runFrames = () => frames.splice(0).forEach((f) => f());
  return {
    control,
    commands,
    calls,
    looks,
    updates,
    flush,
    runFrames,
    finish: async (answer: boolean) => {
      finishAnswer!.resolve(answer);
      await flush();
    },
    // A press and release without movement, answered as a click.
    async clickOnce() {
      control.press();
      await flush();
      control.release();
      await this.finish(false);
    },
  };
}

describe('floating ball control', () => {
  beforeEach(() => {
    vi.useFakeTimers();
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('keeps one update outstanding per frame and ends the drag on release', async () => {
    const b = setup();
    b.control.press();
    expect(b.looks).toEqual([true]);
    await b.flush();
    // Two frames pass while the first update is still unanswered: no second call.
    b.runFrames();
    b.runFrames();
    expect(b.calls.filter((c) => c === 'update')).toHaveLength(1);
    b.updates[0].resolve(true);
    await b.flush();
    b.runFrames();
    expect(b.calls.filter((c) => c === 'update')).toHaveLength(2);
    // A failed update still leads to the next round.
    b.updates[1].reject(new Error('gone'));
    await b.flush();
    b.runFrames();
    expect(b.calls.filter((c) => c === 'update')).toHaveLength(3);

    b.control.release();
    b.control.release();
    expect(b.looks).toEqual([true, false]);
    expect(b.calls.filter((c) => c === 'finish')).toHaveLength(1);
    b.updates[2].resolve(false);
    await b.finish(true);
    b.runFrames();
    expect(b.calls.filter((c) => c === 'update')).toHaveLength(3);
    vi.advanceTimersByTime(1000);
    expect(b.commands.focusMain).not.toHaveBeenCalled();
  });

  it('treats a drag that moved as no click even when the native side answers false', async () => {
    const b = setup();
    b.control.press();
    await b.flush();
    b.runFrames();
    b.updates[0].resolve(true);
    await b.flush();
    b.control.release();
    await b.finish(false);
    vi.advanceTimersByTime(1000);
    expect(b.commands.focusMain).not.toHaveBeenCalled();
  });

  it('waits 320 ms for a single click and answers a double click at once', async () => {
    const b = setup();
    await b.clickOnce();
    vi.advanceTimersByTime(319);
    expect(b.commands.focusMain).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(b.commands.focusMain).toHaveBeenCalledTimes(1);

    vi.advanceTimersByTime(1000);
    await b.clickOnce();
    vi.advanceTimersByTime(200);
    await b.clickOnce();
    expect(b.commands.focusMain).toHaveBeenCalledTimes(2);
    vi.advanceTimersByTime(1000);
    expect(b.commands.focusMain).toHaveBeenCalledTimes(2);

    // More than 360 ms apart: two single clicks, each after its own 320 ms.
    await b.clickOnce();
    vi.advanceTimersByTime(361);
    await b.clickOnce();
    vi.advanceTimersByTime(320);
    expect(b.commands.focusMain).toHaveBeenCalledTimes(4);
  });

  it('opens the menu on a right click and drops a pending single click', async () => {
    const b = setup();
    await b.clickOnce();
    b.control.rightClick();
    vi.advanceTimersByTime(1000);
    expect(b.commands.showMenu).toHaveBeenCalledTimes(1);
    expect(b.commands.focusMain).not.toHaveBeenCalled();
  });

  it('ends the drag state when the drag cannot start', async () => {
    const b = setup();
    (b.commands.startDrag as ReturnType<typeof vi.fn>).mockImplementationOnce(() => Promise.reject(new Error('x')));
    b.control.press();
    await b.flush();
    expect(b.looks).toEqual([true, false]);
    b.runFrames();
    b.control.release();
    expect(b.commands.updateDrag).not.toHaveBeenCalled();
    expect(b.commands.finishDrag).not.toHaveBeenCalled();
  });
});

describe('FloatingBallWindow', () => {
  it('draws the round button with its accessible texts at rest', () => {
    const html = renderToString(<FloatingBallWindow />);
    expect(html).toContain('aria-label="Orvelane floating assistant"');
    expect(html).toContain('alt="Orvelane"');
    expect(html).toMatch(/src="[^"]*floating_ball[^"]*\.png"/);
    expect(html).toContain('width:64px');
    expect(html).toContain('border-radius:50%');
    expect(html).toContain('opacity:0.6');
    expect(html).toContain('transition:opacity 0.25s ease, transform 0.2s cubic-bezier(.175,.885,.32,1.275)');
  });
});
