import { afterEach, describe, expect, it } from 'vitest';
import { Solar } from 'lunar-javascript';
import { buildCalendarMonth, dayOfYear, isoWeekNumber, LUNAR_YEAR_TABLE, lunarDateOf, lunarText, lunarYearDays, zodiacSignOf } from './calendar';

const originalTz = process.env.TZ;
afterEach(() => {
  process.env.TZ = originalTz;
});

const d = (y: number, m: number, day: number) => new Date(y, m - 1, day);

describe('lunar dates', () => {
  it('agree with the lunar-calendar library on every day of the table', () => {
    process.env.TZ = 'America/New_York';
    let date = d(1900, 1, 31);
    const last = d(2101, 1, 28).getTime();
    let days = 0;
    const wrong: string[] = [];
    while (date.getTime() <= last) {
      const mine = lunarDateOf(date);
      const theirs = Solar.fromYmd(date.getFullYear(), date.getMonth() + 1, date.getDate()).getLunar();
      if (!mine || mine.year !== theirs.getYear() || mine.monthNumber !== Math.abs(theirs.getMonth()) || mine.dayNumber !== theirs.getDay() || mine.isLeap !== theirs.getMonth() < 0) {
        wrong.push(date.toDateString());
      }
      date = new Date(date.getFullYear(), date.getMonth(), date.getDate() + 1);
      days++;
    }
    expect(wrong).toEqual([]);
    expect(days).toBe(LUNAR_YEAR_TABLE.reduce((sum, entry) => sum + lunarYearDays(entry), 0));
    expect(lunarDateOf(d(1900, 1, 30))).toBeNull();
    expect(lunarDateOf(d(2101, 1, 29))).toBeNull();
  }, 120_000);

  it.each([
    [1900, 0x04bd8, 384],
    [1901, 0x04ae0, 354],
    [2020, 0x07954, 384],
    [2023, 0x05b52, 384],
    [2025, 0x0a6e6, 384],
    [2026, 0x0a4e0, 354],
    [2100, 0x0d520, 354],
  ])('has the entry of %i', (year, entry, length) => {
    expect(LUNAR_YEAR_TABLE[year - 1900]).toBe(entry);
    expect(lunarYearDays(entry)).toBe(length);
  });

  it.each([
    [d(2026, 2, 17), '正月初一', false],
    [d(2026, 2, 16), '腊月廿九', false],
    [d(2026, 12, 14), '冬月初六', false],
    [d(2025, 7, 25), '六月初一', true],
  ])('%s is %s', (date, text, leap) => {
    expect(lunarText(date)).toBe(text);
    expect(lunarDateOf(date)?.isLeap).toBe(leap);
  });

  it('has 201 entries', () => {
    expect(LUNAR_YEAR_TABLE).toHaveLength(201);
  });
});

describe('month grids (weeks from Monday)', () => {
  it.each([
    ['February 2021', 2021, 2, 35, 0, [1, 2, 3, 4, 5, 6, 7]],
    ['March 2026', 2026, 3, 42, 6, [1, 2, 3, 4, 5]],
    ['December 2026', 2026, 12, 35, 1, [1, 2, 3]],
  ])('%s', (_, year, month, count, lead, trailing) => {
    const cells = buildCalendarMonth(year, month - 1, d(2026, 12, 14));
    expect(cells).toHaveLength(count);
    expect(cells.findIndex((c) => c.isCurrentMonth)).toBe(lead);
    expect(cells.slice(cells.length - trailing.length).map((c) => [c.day, c.isCurrentMonth])).toEqual(trailing.map((n) => [n, false]));
  });

  it('marks today and carries each cell’s own lunar day', () => {
    const cells = buildCalendarMonth(2026, 11, d(2026, 12, 14));
    expect(cells.filter((c) => c.isToday).map((c) => [c.day, c.lunar])).toEqual([[14, '初六']]);
    expect(cells[0]).toMatchObject({ day: 30, isCurrentMonth: false, isToday: false, lunar: lunarDateOf(d(2026, 11, 30))!.day });
    expect(buildCalendarMonth(2026, 10, d(2026, 12, 14)).some((c) => c.isToday)).toBe(false);
  });
});

describe('week, day of year and zodiac', () => {
  it.each([
    [2026, 12, 31, 53, 365],
    [2027, 1, 1, 53, 1],
    [2024, 12, 31, 1, 366],
    [2025, 1, 1, 1, 1],
    [2021, 1, 3, 53, 3],
    [2025, 3, 31, 14, 90],
    [2025, 11, 3, 45, 307],
  ])('%i-%i-%i: ISO week %i, day %i', (y, m, day, week, yearDay) => {
    for (const tz of ['Europe/Berlin', 'America/New_York', 'Australia/Sydney']) {
      process.env.TZ = tz;
      for (const hour of [0, 23]) {
        const date = new Date(y, m - 1, day, hour);
        expect([tz, isoWeekNumber(date), dayOfYear(date)]).toEqual([tz, week, yearDay]);
      }
    }
  });

  it.each([
    [1, 19, '摩羯座'],
    [1, 20, '水瓶座'],
    [2, 18, '水瓶座'],
    [2, 19, '双鱼座'],
    [7, 22, '巨蟹座'],
    [7, 23, '狮子座'],
    [12, 21, '射手座'],
    [12, 22, '摩羯座'],
    [12, 31, '摩羯座'],
  ])('%i-%i is %s', (m, day, sign) => {
    expect(zodiacSignOf(d(2026, m, day))).toBe(sign);
  });
});
