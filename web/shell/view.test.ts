import { describe, expect, it } from 'vitest';
import { pickView } from './view';

describe('pickView', () => {
  it.each([
    ['?view=dock-window', 'main', 'dock-window'],
    ['', 'top-bar', 'top-bar'],
    ['', undefined, 'main'],
    ['?view=', 'ai-chat', 'ai-chat'],
  ])('search %j label %j -> %s', (search, label, expected) => {
    expect(pickView(search, label)).toBe(expected);
  });
});
