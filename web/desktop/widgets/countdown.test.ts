import { afterEach, describe, expect, it, vi } from 'vitest';
import { memoryStorage } from '../../../tests/web/memoryStorage';
import {
  buildCountdownEntries,
  COUNTDOWN_STORAGE_KEY,
  daysUntil,
  defaultCountdownSettings,
  isValidDateString,
  loadCountdownSettings,
  nextCountdownDate,
  type CountdownItem,
  type CountdownRepeat,
} from './countdown';
import { localDateKey } from '../../common/localDate';

vi.stubGlobal('localStorage', memoryStorage());

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
  localStorage.clear();
});

const at = (text: string, hour = 12) => {
  const [y, m, d] = text.split('-').map(Number);
  return new Date(y, m - 1, d, hour);
};
const item = (date: string, repeat: CountdownRepeat, name = 'x'): CountdownItem => ({ id: name, name, date, repeat, color: 'blue' });

describe('date functions', () => {
  it.each([
    ['2025-02-28', true],
    ['2024-02-29', true],
    ['2025-02-29', false],
    ['2025-02-30', false],
    ['0099-01-01', false],
    ['2025-1-01', false],
    ['2025-13-01', false],
    ['', false],
  ])('isValidDateString(%j) is %s', (text, valid) => {
    expect(isValidDateString(text)).toBe(valid);
  });

  // The Part's cases, then weekly and yearly events across a daylight-saving change, in a zone of
  // each hemisphere: a count in milliseconds would be one day off there.
  const cases: Array<[string, string, CountdownRepeat, string, number]> = [
    ['2025-03-15', '2025-03-01', 'weekly', '2025-03-15', 0],
    ['2025-03-15', '2025-03-02', 'weekly', '2025-03-16', 1],
    ['2025-02-10', '2025-01-31', 'monthly', '2025-02-28', 18],
    ['2025-03-01', '2025-01-31', 'monthly', '2025-03-31', 30],
    ['2025-12-15', '2025-01-10', 'monthly', '2026-01-10', 26],
    ['2025-03-01', '2024-02-29', 'yearly', '2026-02-28', 364],
    ['2025-03-01', '2025-03-20', 'none', '2025-03-20', 19],
    ['2025-03-15', '2025-03-08', 'weekly', '2025-03-15', 0],
    ['2025-04-05', '2025-03-29', 'weekly', '2025-04-05', 0],
    ['2025-04-12', '2025-04-05', 'weekly', '2025-04-12', 0],
    ['2025-11-05', '2025-10-29', 'weekly', '2025-11-05', 0],
    ['2025-03-28', '2025-03-01', 'weekly', '2025-03-29', 1],
    ['2025-10-24', '2025-10-04', 'weekly', '2025-10-25', 1],
    ['2025-03-08', '2025-03-29', 'yearly', '2025-03-29', 21],
  ];
  for (const tz of ['America/New_York', 'Europe/Berlin', 'Australia/Sydney']) {
    it(`finds the next occurrence and counts calendar days in ${tz}`, () => {
      process.env.TZ = tz;
      for (const [today, date, repeat, next, days] of cases) {
        for (const hour of [0, 1, 12, 23]) {
          const now = at(today, hour);
          const found = nextCountdownDate(item(date, repeat), now);
          expect([today, date, repeat, localDateKey(found)]).toEqual([today, date, repeat, next]);
          expect(found.getHours()).toBe(0);
          expect(daysUntil(found, now)).toBe(days);
        }
      }
    });
  }

  it('marks a past one-off event as passed and sorts it first', () => {
    const now = at('2025-03-15');
    const entries = buildCountdownEntries(
      { items: [item('2025-03-20', 'none', 'later'), item('2025-03-05', 'none', 'past'), item('2025-03-01', 'weekly', 'weekly')] },
      now,
    );
    expect(entries.map((e) => [e.title, e.days, e.isPassed, e.nextDate])).toEqual([
      ['past', 10, true, '2025-03-05'],
      ['weekly', 0, false, '2025-03-15'],
      ['later', 5, false, '2025-03-20'],
    ]);
  });

  it.each([
    ['2025-01-01', '2025-01-01', '2025-01-04'],
    ['2025-03-15', '2026-01-01', '2025-03-15'],
    ['2025-03-16', '2026-01-01', '2025-03-22'],
  ])('defaults on %s: new year %s, weekend %s', (today, newYear, weekend) => {
    const { items } = defaultCountdownSettings(at(today));
    expect(items.map((i) => [i.id, i.name, i.date, i.repeat, i.color])).toEqual([
      ['default-new-year', '新年', newYear, 'yearly', 'blue'],
      ['default-weekend', '距离周末', weekend, 'weekly', 'violet'],
    ]);
  });
});

describe('loading', () => {
  const load = (stored: string | null) => {
    if (stored === null) localStorage.removeItem(COUNTDOWN_STORAGE_KEY);
    else localStorage.setItem(COUNTDOWN_STORAGE_KEY, stored);
    return loadCountdownSettings(at('2025-03-15'));
  };
  const defaults = defaultCountdownSettings(at('2025-03-15'));

  it.each([null, 'not json', '[]', '{"items": 3}', '{"items": []}', '{"items": [null, 4, "x"]}'])(
    'falls back to the defaults for %j',
    (stored) => {
      expect(load(stored)).toEqual(defaults);
    },
  );

  it('keeps valid items, trims names, fills ids and colours and drops the rest', () => {
    const items = [
      { id: 'a', name: '  上线  ', date: '2025-05-01', repeat: 'none', color: 'pink' },
      { id: '', name: '生日', date: '2025-06-02', repeat: 'yearly', color: 'gold' },
      { name: '无重复规则', date: '2025-06-02', repeat: 'daily', color: 'blue' },
      { name: '   ', date: '2025-06-02', repeat: 'none' },
      { name: '坏日期', date: '2025-02-30', repeat: 'none' },
      { name: 7, date: '2025-06-02', repeat: 'none' },
    ];
    expect(load(JSON.stringify({ items })).items).toEqual([
      { id: 'a', name: '上线', date: '2025-05-01', repeat: 'none', color: 'pink' },
      { id: '2025-06-02-生日', name: '生日', date: '2025-06-02', repeat: 'yearly', color: 'blue' },
    ]);
  });
});
