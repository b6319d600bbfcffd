// The calendar widget's date arithmetic: the lunar date from the packed year table, the month grid
// (weeks from Monday), ISO week numbers, the day of the year and the Western zodiac sign.
import { LUNAR_YEAR_TABLE } from './lunarYearTable';
import { calendarDayNumber, localDateKey } from '../../common/localDate';

export { LUNAR_YEAR_TABLE };

export const LUNAR_MONTH_NAMES = ['正', '二', '三', '四', '五', '六', '七', '八', '九', '十', '冬', '腊'] as const;
export const LUNAR_DAY_NAMES = [
  '初一', '初二', '初三', '初四', '初五', '初六', '初七', '初八', '初九', '初十',
  '十一', '十二', '十三', '十四', '十五', '十六', '十七', '十八', '十九', '二十',
  '廿一', '廿二', '廿三', '廿四', '廿五', '廿六', '廿七', '廿八', '廿九', '三十',
] as const;
export const MONTH_NAMES = ['一月', '二月', '三月', '四月', '五月', '六月', '七月', '八月', '九月', '十月', '十一月', '十二月'] as const;
export const TILE_WEEKDAYS = ['周日', '周一', '周二', '周三', '周四', '周五', '周六'] as const;
export const TILE_HEADER_DAYS = ['周一', '周二', '周三', '周四', '周五', '周六', '周日'] as const;
export const FULLSCREEN_DAYS = ['周一', '周二', '周三', '周四', '周五', '周六', '周天'] as const;

const FIRST_LUNAR_DAY = Math.round(Date.UTC(1900, 0, 31) / 86_400_000);

const monthDays = (entry: number, month: number) => ((entry & (0x10000 >> month)) !== 0 ? 30 : 29);
const leapMonthOf = (entry: number) => entry & 0xf;
const leapDays = (entry: number) => (leapMonthOf(entry) ? ((entry & 0x10000) !== 0 ? 30 : 29) : 0);

export function lunarYearDays(entry: number): number {
  let days = 348;
  for (let m = 1; m <= 12; m++) if (entry & (0x10000 >> m)) days++;
  return days + leapDays(entry);
}

export interface LunarDate {
  year: number;
  month: string;
  day: string;
  monthNumber: number;
  dayNumber: number;
  isLeap: boolean;
}

// The lunar date of the date's local year, month and day; null outside 1900-01-31 .. 2101-01-28.
export function lunarDateOf(date: Date): LunarDate | null {
  let i = calendarDayNumber(date) - FIRST_LUNAR_DAY;
  if (i < 0) return null;
  let year = 1900;
  for (; year < 2101; year++) {
    const length = lunarYearDays(LUNAR_YEAR_TABLE[year - 1900]);
    if (i < length) break;
    i -= length;
  }
  if (year >= 2101) return null;
  const entry = LUNAR_YEAR_TABLE[year - 1900];
  const leap = leapMonthOf(entry);
  for (let m = 1; m <= 12; m++) {
    const h = monthDays(entry, m);
    if (i < h) return { year, month: LUNAR_MONTH_NAMES[m - 1], day: LUNAR_DAY_NAMES[i], monthNumber: m, dayNumber: i + 1, isLeap: false };
    i -= h;
    if (m === leap) {
      const t = leapDays(entry);
      if (i < t) return { year, month: LUNAR_MONTH_NAMES[m - 1], day: LUNAR_DAY_NAMES[i], monthNumber: m, dayNumber: i + 1, isLeap: true };
      i -= t;
    }
  }
  return null;
}

// e.g. 冬月初六; empty outside the table.
export function lunarText(date: Date): string {
  const lunar = lunarDateOf(date);
  return lunar ? `${lunar.month}月${lunar.day}` : '';
}

export interface CalendarDayCell {
  day: number;
  isCurrentMonth: boolean;
  isToday: boolean;
  lunar: string;
  date: Date;
}

// 35 cells, or 42 when the month's lead and days pass 35; weeks from Monday.
export function buildCalendarMonth(year: number, month0: number, today: Date = new Date()): CalendarDayCell[] {
  const first = new Date(year, month0, 1);
  const lead = (first.getDay() + 6) % 7;
  const days = new Date(year, month0 + 1, 0).getDate();
  const count = lead + days > 35 ? 42 : 35;
  const todayKey = localDateKey(today);
  const cells: CalendarDayCell[] = [];
  for (let i = 0; i < count; i++) {
    const date = new Date(year, month0, 1 - lead + i);
    const isCurrentMonth = i >= lead && i < lead + days;
    cells.push({
      day: date.getDate(),
      isCurrentMonth,
      isToday: isCurrentMonth && localDateKey(date) === todayKey,
      lunar: lunarDateOf(date)?.day ?? '',
      date,
    });
  }
  return cells;
}

export function isoWeekNumber(date: Date): number {
  const d = new Date(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()));
  const weekday = d.getUTCDay() || 7;
  d.setUTCDate(d.getUTCDate() + 4 - weekday);
  const yearStart = Date.UTC(d.getUTCFullYear(), 0, 1);
  return Math.ceil(((d.getTime() - yearStart) / 86_400_000 + 1) / 7);
}

// 1 January gives 1; counted on calendar days, so a daylight-saving change in between shifts nothing.
export function dayOfYear(date: Date): number {
  return calendarDayNumber(date) - calendarDayNumber(new Date(date.getFullYear() - 1, 11, 31));
}

const ZODIAC: ReadonlyArray<readonly [number, number, string]> = [
  [1, 19, '摩羯座'], [2, 18, '水瓶座'], [3, 20, '双鱼座'], [4, 19, '白羊座'], [5, 20, '金牛座'], [6, 20, '双子座'],
  [7, 22, '巨蟹座'], [8, 22, '狮子座'], [9, 22, '处女座'], [10, 22, '天秤座'], [11, 21, '天蝎座'], [12, 21, '射手座'],
  [12, 31, '摩羯座'],
];

export function zodiacSignOf(date: Date): string {
  const month = date.getMonth() + 1;
  const day = date.getDate();
  for (const [m, last, sign] of ZODIAC) if (month < m || (month === m && day <= last)) return sign;
  return '摩羯座';
}
