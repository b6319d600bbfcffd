// @vitest-environment jsdom
import { act } from 'react';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { translate } from '../common/i18n';
import { renderStartFailure, renderView } from './viewRoot';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

let container: HTMLDivElement;
let logged: unknown[][];

beforeEach(() => {
  container = document.createElement('div');
  document.body.appendChild(container);
  logged = [];
  vi.spyOn(console, 'error').mockImplementation((...args: unknown[]) => void logged.push(args));
});

afterEach(() => {
  container.remove();
  vi.restoreAllMocks();
});

function Broken(): never {
  throw new Error('render failed');
}

test('a view that throws shows the failure text and logs the cause, a working one renders', async () => {
  await act(async () => renderView(container, 'main', Broken));
  expect(container.textContent).toBe(translate('zh', 'app.viewFailed'));
  expect(container.querySelector('[role="alert"]')).not.toBeNull();
  expect(logged.some((args) => args[0] === 'view main failed' && (args[1] as Error).message === 'render failed')).toBe(true);

  const other = document.createElement('div');
  await act(async () => renderView(other, 'dock-window', () => <p>dock</p>));
  expect(other.textContent).toBe('dock');
});

test('a view that cannot start shows the same text', async () => {
  await act(async () => renderStartFailure(container, new Error('chunk missing')));
  expect(container.textContent).toBe(translate('zh', 'app.viewFailed'));
  expect(logged[0][0]).toBe('unable to start the view');
});
