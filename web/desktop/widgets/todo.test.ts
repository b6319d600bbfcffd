import { afterEach, describe, expect, it } from 'vitest';
import { buildMonthGrid, formatTodoDay, newTodoId, sortTodos, type TodoItem } from './todo';
import { localDateKey } from '../../common/localDate';

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
});

const todo = (id: string, color: string, createdAt: string): TodoItem => ({
  id,
  text: id,
  done: false,
  date: '2025-03-01',
  time: '12:00',
  color,
  createdAt,
});

describe('sortTodos', () => {
  it('orders by priority, then newer first, with unlisted colours last', () => {
    const items = [
      todo('blue-older', '#0076E5', '2025-03-01T08:00:00.000Z'),
      todo('odd', '#123456', '2025-03-03T08:00:00.000Z'),
      todo('red', '#FF3B30', '2025-03-01T07:00:00.000Z'),
      todo('blue-newer', '#0076E5', '2025-03-02T08:00:00.000Z'),
      todo('grey', '#8E8E93', '2025-03-04T08:00:00.000Z'),
      todo('orange', '#FF9500', '2025-03-01T08:00:00.000Z'),
    ];
    expect(sortTodos(items).map((i) => i.id)).toEqual(['red', 'orange', 'blue-newer', 'blue-older', 'grey', 'odd']);
  });
});

describe('formatTodoDay', () => {
  // 01:00 in Shanghai is still the previous day in UTC: every text follows the local date.
  it('names today and tomorrow by the local date at 01:00', () => {
    process.env.TZ = 'Asia/Shanghai';
    const now = new Date(2025, 2, 31, 1, 0);
    expect(now.toISOString().slice(0, 10)).toBe('2025-03-30');
    const today = localDateKey(now);
    expect(today).toBe('2025-03-31');
    expect(
      [today, '2025-04-01', '2025-04-02', '2024-12-31', 'tomorrow'].map((date) => formatTodoDay(date, today)),
    ).toEqual(['今天', '明天', '04-02', '12-31', 'tomorrow']);
  });
});

describe('buildMonthGrid', () => {
  it('shows 23 to 28 February, all of March and 1 to 5 April for March 2025', () => {
    const cells = buildMonthGrid(2025, 2);
    expect(cells).toHaveLength(42);
    expect(cells.slice(0, 6).map((c) => [c.date, c.isCurrentMonth])).toEqual(
      [23, 24, 25, 26, 27, 28].map((d) => [`2025-02-${d}`, false]),
    );
    expect(cells.slice(6, 37).every((c, i) => c.isCurrentMonth && c.day === i + 1)).toBe(true);
    expect(cells.slice(37).map((c) => c.date)).toEqual(['2025-04-01', '2025-04-02', '2025-04-03', '2025-04-04', '2025-04-05']);
  });
});

describe('newTodoId', () => {
  it('keeps ids of one millisecond apart', () => {
    const list: TodoItem[] = [];
    for (let i = 0; i < 3; i++) list.unshift({ ...todo(newTodoId(list, 1700000000000), '#0076E5', '') });
    expect(list.map((i) => i.id)).toEqual(['todo-1700000000000-3', 'todo-1700000000000-2', 'todo-1700000000000']);
  });
});
