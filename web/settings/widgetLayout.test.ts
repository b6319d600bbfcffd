import { describe, expect, it } from 'vitest';
import { completeWidgetLayout, DESKTOP_WIDGET_IDS, isShownWidget, packWidgetLayout, widgetIdentity } from '../desktop/widgetPreview';
import { dialogLayoutOf, newWidgetEntry } from './widgetLayout';

describe('the widget tab\'s layout', () => {
  it.each([
    [null, 6],
    ['not json', 6],
    ['{"id":"clock"}', 6],
  ])('a layout of %j reads as the fallback list', (stored, length) => {
    const list = dialogLayoutOf(stored);
    expect(list).toHaveLength(length);
    expect(list.map((entry) => entry.id)).toEqual(['clock', 'weather', 'calendar', 'countdown', 'news', 'todo']);
    expect(list[5]).toMatchObject({ id: 'todo', enabled: false });
  });

  it('stored entries keep their identity; non-objects are dropped', () => {
    const stored = JSON.stringify([{ id: 'clock', instanceId: 'clock-17' }, 'junk', { id: 'todo' }]);
    expect(dialogLayoutOf(stored)).toEqual([{ id: 'clock', instanceId: 'clock-17' }, { id: 'todo' }]);
  });

  it('adding a widget after the user removed the built-in ones does not bring them back', () => {
    // The grid's own list after the user removed 热榜 and 便签.
    const grid = completeWidgetLayout(null, true).map((entry) => (['hot-trends', 'sticky-note'].includes(entry.id) ? { ...entry, enabled: false } : entry));
    const list = dialogLayoutOf(JSON.stringify(grid));
    const written = packWidgetLayout([...list, newWidgetEntry(list, 'clock', 'small', 1000)], DESKTOP_WIDGET_IDS);
    const reloaded = completeWidgetLayout(JSON.stringify(written), false);
    expect(reloaded).toHaveLength(grid.length + 1);
    expect(reloaded.filter((entry) => isShownWidget(entry, DESKTOP_WIDGET_IDS)).map(widgetIdentity)).toEqual(['clock', 'weather', 'calendar', 'countdown', 'clock-1000']);
  });

  it('two adds in the same millisecond still give two instances', () => {
    const first = newWidgetEntry([], 'clock', 'small', 1000);
    const second = newWidgetEntry([first], 'clock', 'small', 1000);
    expect([first.instanceId, second.instanceId]).toEqual(['clock-1000', 'clock-1001']);
    expect(second).toEqual({ id: 'clock', name: 'clock', enabled: true, size: 'small', instanceId: 'clock-1001' });
  });
});
