// The to-do list: stored items, the display order by priority, day texts, the date popover's month
// grid, and ids that stay unique when two items are added in the same millisecond.
import { readJson, writeJson, isRecord } from '../../common/storage';
import { addLocalDays, localDateKey, splitDateKey } from '../../common/localDate';
import { sharedStore } from './sharedStore';

export const TODO_STORAGE_KEY = 'orvelane_todo_widget_todos';

export const TODO_COLORS = ['#FF3B30', '#FF9500', '#0076E5', '#8E8E93'] as const;
export const DEFAULT_TODO_COLOR = '#0076E5';

export interface TodoItem {
  id: string;
  text: string;
  done: boolean;
  date: string;
  time: string;
  color: string;
  createdAt: string;
}

export function priorityOf(color: unknown): number {
  const index = TODO_COLORS.indexOf(color as (typeof TODO_COLORS)[number]);
  return index < 0 ? 99 : index + 1;
}

const createdOf = (item: TodoItem) => (typeof item.createdAt === 'string' ? item.createdAt : '');

// Priority first, then the newer item first; stable otherwise.
export function sortTodos(items: readonly TodoItem[]): TodoItem[] {
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => {
      const byPriority = priorityOf(a.item.color) - priorityOf(b.item.color);
      if (byPriority) return byPriority;
      const ta = Date.parse(createdOf(a.item));
      const tb = Date.parse(createdOf(b.item));
      const byTime = (Number.isNaN(tb) ? 0 : tb) - (Number.isNaN(ta) ? 0 : ta);
      return byTime || a.index - b.index;
    })
    .map(({ item }) => item);
}

export function tomorrowKey(today: string): string {
  const parts = splitDateKey(today);
  if (!parts) return '';
  return localDateKey(addLocalDays(new Date(parts[0], parts[1] - 1, parts[2]), 1));
}

export function formatTodoDay(date: string, today: string): string {
  if (date === today) return '今天';
  if (date === tomorrowKey(today)) return '明天';
  const parts = typeof date === 'string' ? date.split('-') : [];
  return parts.length === 3 ? `${parts[1]}-${parts[2]}` : date;
}

export interface TodoMonthCell {
  day: number;
  isCurrentMonth: boolean;
  date: string;
}

// 42 cells, weeks from Sunday: the previous month's tail, the month, then the next month's start.
export function buildMonthGrid(year: number, month0: number): TodoMonthCell[] {
  const first = new Date(year, month0, 1);
  const cells: TodoMonthCell[] = [];
  for (let i = 0; i < 42; i++) {
    const date = new Date(year, month0, 1 - first.getDay() + i);
    cells.push({ day: date.getDate(), isCurrentMonth: date.getMonth() === first.getMonth(), date: localDateKey(date) });
  }
  return cells;
}

const WEEKDAYS = ['星期日', '星期一', '星期二', '星期三', '星期四', '星期五', '星期六'];
export const weekdayName = (date: Date) => WEEKDAYS[date.getDay()];

const moduleLoadedAt = new Date();

export function defaultTodos(now: Date = moduleLoadedAt): TodoItem[] {
  const today = localDateKey(now);
  const createdAt = now.toISOString();
  return [
    { id: 'todo-1', text: '中午吃凉皮', done: false, date: today, time: '12:00', color: DEFAULT_TODO_COLOR, createdAt },
    { id: 'todo-2', text: '晚上卖西瓜', done: true, date: today, time: '19:00', color: '#8E8E93', createdAt },
  ];
}

// The stored array as it is; entries that are not objects cannot be shown and are left out.
export function loadTodos(): TodoItem[] {
  const stored = readJson(TODO_STORAGE_KEY);
  if (!stored.present || !stored.ok || !Array.isArray(stored.value)) return defaultTodos();
  return stored.value.filter(isRecord) as unknown as TodoItem[];
}

export function saveTodos(items: readonly TodoItem[]): void {
  writeJson(TODO_STORAGE_KEY, items);
}

// "todo-" and the milliseconds; a taken id gets "-2", "-3", ... so two items never share one.
export function newTodoId(existing: readonly TodoItem[], now: number = Date.now()): string {
  const taken = new Set(existing.map((item) => item.id));
  const base = `todo-${now}`;
  if (!taken.has(base)) return base;
  let n = 2;
  while (taken.has(`${base}-${n}`)) n++;
  return `${base}-${n}`;
}

export const todoText = (item: TodoItem) => (typeof item.text === 'string' ? item.text : '');

// Nothing is written when the list is first read: the defaults reach storage with the first change.
export const todoStore = sharedStore<TodoItem[]>(TODO_STORAGE_KEY, { load: loadTodos, save: saveTodos });
