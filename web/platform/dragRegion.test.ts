// @vitest-environment jsdom
import { expect, test, vi } from 'vitest';
import { installDragRegions } from './dragRegion';

test('a press on the region starts the drag; a control inside it, another button or outside does not', () => {
  document.body.innerHTML = `
    <div id="bar" data-orvelane-drag-region><span id="title">t</span><button id="close"><i id="icon"></i></button></div>
    <button id="outside"></button>`;
  const start = vi.fn();
  installDragRegions(document, start);
  const press = (id: string, button = 0) =>
    document.getElementById(id)!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button }));
  press('title');
  press('bar');
  expect(start).toHaveBeenCalledTimes(2);
  press('close');
  press('icon');
  press('outside');
  press('title', 2);
  expect(start).toHaveBeenCalledTimes(2);
});
