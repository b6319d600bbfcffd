// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { nextStop } from './focusTrap';

describe('Tab inside a dialog', () => {
  const [a, b, c] = ['a', 'b', 'c'].map((id) => Object.assign(document.createElement('button'), { id }));
  const outside = document.createElement('button');
  it.each([
    ['forward', b, false, 'c'],
    ['forward round the end', c, false, 'a'],
    ['back round the start', a, true, 'c'],
    ['back', c, true, 'b'],
    ['from outside, forward', outside, false, 'a'],
    ['from outside, back', outside, true, 'c'],
    ['from nowhere', null, false, 'a'],
  ])('%s', (_, from, back, to) => expect(nextStop([a, b, c], from, back)?.id).toBe(to));
  it('has nowhere to go without controls', () => expect(nextStop([], a, false)).toBeNull());
});
