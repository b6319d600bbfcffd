// @vitest-environment jsdom
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { createPortal } from 'react-dom';
import { afterEach, expect, test, vi } from 'vitest';
import { nextOpenRequest } from './desktopSurface';
import { isWidgetSystemTool } from '../shared/dockDefaults';
import { widgetLoaders } from './surfaceSlots';
import { WidgetGrid } from './WidgetGrid';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

afterEach(() => {
  document.body.innerHTML = '';
  delete widgetLoaders.clock;
});

test('open requests: one token counter across ids; other tools leave the request', () => {
  let r = nextOpenRequest(null, 'clock', isWidgetSystemTool);
  expect(r).toEqual({ id: 'clock', token: 1 });
  r = nextOpenRequest(r, 'clock', isWidgetSystemTool);
  expect(r).toEqual({ id: 'clock', token: 2 });
  r = nextOpenRequest(r, 'weather', isWidgetSystemTool);
  expect(r).toEqual({ id: 'weather', token: 3 });
  expect(nextOpenRequest(r, 'file-manager', isWidgetSystemTool)).toBe(r);
  expect(nextOpenRequest(r, 'countdown', isWidgetSystemTool)).toBe(r);
});

test('a right click inside a widget opens the size menu; one inside its full-screen view (on the body) does not', async () => {
  // A widget whose full-screen view is attached to the body, as the widgets' modals are.
  widgetLoaders.clock = async () =>
    function FakeClock() {
      return (
        <div className="fake-clock">
          card
          {createPortal(<div className="fake-fullscreen">full screen</div>, document.body)}
        </div>
      );
    };
  const host = document.createElement('div');
  document.body.appendChild(host);
  const onContextMenu = vi.fn();
  const onPanelContextMenu = vi.fn();
  const root = createRoot(host);
  await act(async () => {
    root.render(
      <div className="desktop-content">
        <WidgetGrid
          widgetsLayout={[{ id: 'clock', name: 'c', enabled: true, size: 'medium' }]}
          DESKTOP_WIDGET_IDS={['clock']}
          onSetLayout={() => {}}
          onSaveLayout={() => {}}
          onContextMenu={onContextMenu}
          onPanelContextMenu={onPanelContextMenu}
          isEditing={false}
          onRemoveWidget={() => {}}
        />
      </div>,
    );
  });
  await act(async () => {});
  const rightClick = (el: Element) => el.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
  rightClick(document.querySelector('.fake-fullscreen')!);
  expect(onContextMenu).not.toHaveBeenCalled();
  expect(onPanelContextMenu).not.toHaveBeenCalled();
  rightClick(document.querySelector('.fake-clock')!);
  expect(onContextMenu).toHaveBeenCalledTimes(1);
  expect(onContextMenu.mock.calls[0][1]).toBe('clock');
  rightClick(document.querySelector('.desktop-widget-grid')!);
  expect(onPanelContextMenu).toHaveBeenCalledTimes(1);
  act(() => root.unmount());
});
