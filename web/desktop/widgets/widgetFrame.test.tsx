// @vitest-environment jsdom
import { act, useState } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { useExitPresence, useExitPresenceValue } from '../../common/useExitPresence';
import { WidgetModalControls } from './WidgetModalControls';
import { formatShortDateTime, useBodyTheme, useWidgetModal, WidgetErrorBoundary, WidgetModal } from './widgetFrame';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let root: Root;

beforeEach(() => {
  vi.useFakeTimers();
  container = document.createElement('div');
  document.body.appendChild(container);
  root = createRoot(container);
});

afterEach(() => {
  act(() => root.unmount());
  container.remove();
  document.body.className = '';
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const render = (node: React.ReactNode) => act(() => root.render(node));
const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

function PresenceProbe({ open }: { open: boolean }) {
  const { shouldRender, isExiting } = useExitPresence(open);
  return <i data-render={String(shouldRender)} data-exiting={String(isExiting)} />;
}
const presence = () => {
  const el = container.querySelector('i')!;
  return [el.dataset.render, el.dataset.exiting];
};

describe('useExitPresence', () => {
  it('keeps a closed layer for the 350 ms tail', () => {
    render(<PresenceProbe open />);
    expect(presence()).toEqual(['true', 'false']);
    render(<PresenceProbe open={false} />);
    expect(presence()).toEqual(['true', 'true']);
    advance(349);
    expect(presence()).toEqual(['true', 'true']);
    advance(1);
    expect(presence()).toEqual(['false', 'false']);
  });

  it('drops the exiting state at once when reopened during the tail', () => {
    render(<PresenceProbe open />);
    render(<PresenceProbe open={false} />);
    advance(200);
    render(<PresenceProbe open />);
    expect(presence()).toEqual(['true', 'false']);
    advance(400);
    expect(presence()).toEqual(['true', 'false']);
  });

  it('starts hidden when first drawn closed', () => {
    render(<PresenceProbe open={false} />);
    expect(presence()).toEqual(['false', 'false']);
  });
});

function ValueProbe({ value }: { value: string | null }) {
  const { shouldRender, renderedValue } = useExitPresenceValue(value);
  return <b>{shouldRender ? renderedValue : '-'}</b>;
}

describe('useExitPresenceValue', () => {
  it('draws the last value during the tail and forgets it afterwards', () => {
    render(<ValueProbe value="first" />);
    render(<ValueProbe value={null} />);
    expect(container.textContent).toBe('first');
    advance(350);
    expect(container.textContent).toBe('-');
    render(<ValueProbe value="second" />);
    expect(container.textContent).toBe('second');
  });
});

describe('WidgetModalControls', () => {
  it('draws only the close button without a maximize handler', () => {
    const onClose = vi.fn();
    render(<WidgetModalControls onClose={onClose} closeLabel="关闭" />);
    const buttons = container.querySelectorAll('button');
    expect(buttons).toHaveLength(1);
    expect(buttons[0].className).toBe('widget-modal-icon-btn widget-modal-icon-btn-danger');
    expect(buttons[0].getAttribute('aria-label')).toBe('关闭');
    act(() => buttons[0].click());
    expect(onClose).toHaveBeenCalledOnce();
  });

  it('labels the maximize button by state', () => {
    render(<WidgetModalControls className="x" onClose={() => {}} onToggleMaximize={() => {}} />);
    expect(container.querySelector('.widget-modal-controls.x button')!.getAttribute('aria-label')).toBe('最大化窗口');
    render(<WidgetModalControls onClose={() => {}} onToggleMaximize={() => {}} isMaximized />);
    const first = container.querySelector('button')!;
    expect(first.getAttribute('aria-label')).toBe('还原窗口');
    expect(first.className).toBe('widget-modal-icon-btn widget-modal-icon-btn-default');
  });
});

function ModalProbe({ token }: { token?: number }) {
  const modal = useWidgetModal(token);
  const theme = useBodyTheme();
  return (
    <>
      <button className="open" onClick={modal.open} />
      <WidgetModal modal={modal} overlayClassName="sticky-note-fullscreen-overlay" contentClassName="sticky-note-fullscreen-content" themeClassName={`sticky-note-${theme}`}>
        <WidgetModalControls onClose={modal.close} isMaximized={modal.isMaximized} onToggleMaximize={modal.toggleMaximize} />
      </WidgetModal>
    </>
  );
}
const overlay = () => document.body.querySelector('.sticky-note-fullscreen-overlay');
const content = () => document.body.querySelector('.sticky-note-fullscreen-content');

describe('widget modal', () => {
  it('opens at normal size again after a maximized close', () => {
    render(<ModalProbe />);
    act(() => container.querySelector<HTMLButtonElement>('.open')!.click());
    act(() => content()!.querySelector('button')!.click());
    expect(content()!.classList.contains('is-maximized')).toBe(true);
    act(() => overlay()!.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    expect(overlay()!.classList.contains('modal-exiting')).toBe(true);
    advance(350);
    expect(overlay()).toBeNull();
    act(() => container.querySelector<HTMLButtonElement>('.open')!.click());
    expect(content()!.classList.contains('is-maximized')).toBe(false);
  });

  it('opens on each new request token and closes on Escape, not on clicks inside', () => {
    render(<ModalProbe />);
    expect(overlay()).toBeNull();
    render(<ModalProbe token={1} />);
    expect(overlay()).not.toBeNull();
    act(() => content()!.dispatchEvent(new MouseEvent('click', { bubbles: true })));
    expect(overlay()!.classList.contains('modal-exiting')).toBe(false);
    act(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(overlay()!.classList.contains('modal-exiting')).toBe(true);
    advance(350);
    render(<ModalProbe token={1} />);
    expect(overlay()).toBeNull();
    render(<ModalProbe token={2} />);
    expect(overlay()).not.toBeNull();
  });

  it('restyles at once when the body theme changes', async () => {
    document.body.className = 'theme-dark';
    render(<ModalProbe token={1} />);
    expect(content()!.classList.contains('sticky-note-dark')).toBe(true);
    await act(async () => {
      document.body.className = 'theme-light';
      await Promise.resolve();
    });
    expect(content()!.classList.contains('sticky-note-light')).toBe(true);
  });
});

describe('WidgetErrorBoundary', () => {
  function Broken(): never {
    throw new Error('bad stored data');
  }
  function Fine() {
    const [n] = useState(1);
    return <span className="fine">{n}</span>;
  }

  it('replaces only the failing widget', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <>
        <WidgetErrorBoundary name="broken">
          <Broken />
        </WidgetErrorBoundary>
        <WidgetErrorBoundary name="fine">
          <Fine />
        </WidgetErrorBoundary>
      </>,
    );
    expect(container.querySelector('.widget-error-slot[data-widget="broken"]')).not.toBeNull();
    expect(container.querySelector('.fine')!.textContent).toBe('1');
  });
});

describe('formatShortDateTime', () => {
  it.each([
    [undefined, '--'],
    ['', '--'],
    ['abc', 'abc'],
  ])('%j -> %j', (value, expected) => expect(formatShortDateTime(value)).toBe(expected));

  it('gives local MM-DD HH:mm', () => {
    const iso = '2026-03-04T05:06:07Z';
    const d = new Date(iso);
    const two = (n: number) => String(n).padStart(2, '0');
    expect(formatShortDateTime(iso)).toBe(`${two(d.getMonth() + 1)}-${two(d.getDate())} ${two(d.getHours())}:${two(d.getMinutes())}`);
    expect(formatShortDateTime('2026-12-01T09:05:00')).toBe('12-01 09:05');
  });
});
