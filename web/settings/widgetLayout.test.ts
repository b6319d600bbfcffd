import { describe, expect, it } from 'vitest';
import { dialogLayoutOf, newWidgetEntry } from './widgetLayout';

describe('the widget tab\'s layout', () => {
  it.each([
    [null, 6],
    ['not json', 6],
    ['{"id":"clock"}', 6],
  ])('a layout of %j reads as the fallback list', (stored, length) => {
    const list = dialogLayoutOf(stored);
    expect(list).toHaveLength(length);
    expect(list.map((entry) => entry.instanceId)).toEqual(['clock-0', 'weather-1', 'calendar-2', 'countdown-3', 'news-4', 'todo-5']);
    expect(list[5]).toMatchObject({ id: 'todo', enabled: false });
  });

  it('stored entries keep their instance ids; others get the id and their position', () => {
    const stored = JSON.stringify([{ id: 'clock', instanceId: 'clock-17' }, 'junk', { id: 'todo' }]);
    expect(dialogLayoutOf(stored).map((entry) => entry.instanceId)).toEqual(['clock-17', 'todo-1']);
  });

  it('two adds in the same millisecond still give two instances', () => {
    const first = newWidgetEntry([], 'clock', 'small', 1000);
    const second = newWidgetEntry([first], 'clock', 'small', 1000);
    expect([first.instanceId, second.instanceId]).toEqual(['clock-1000', 'clock-1001']);
    expect(second).toEqual({ id: 'clock', name: 'clock', enabled: true, size: 'small', instanceId: 'clock-1001' });
  });
});
