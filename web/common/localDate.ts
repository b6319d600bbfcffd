// Local calendar dates as the widgets use them: "YYYY-MM-DD" keys and day numbers that count calendar
// days, so a daylight-saving change between two dates never shifts a difference by one.

const two = (n: number) => String(n).padStart(2, '0');

export function localDateKey(date: Date = new Date()): string {
  return `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}`;
}

export function localMidnight(date: Date): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate());
}

// Days since 1970-01-01 of the date's local year, month and day.
export function calendarDayNumber(date: Date): number {
  return Math.round(Date.UTC(date.getFullYear(), date.getMonth(), date.getDate()) / 86_400_000);
}

export function daysInMonth(year: number, month0: number): number {
  return new Date(year, month0 + 1, 0).getDate();
}

// Local midnight `days` calendar days after `date`'s day.
export function addLocalDays(date: Date, days: number): Date {
  return new Date(date.getFullYear(), date.getMonth(), date.getDate() + days);
}

// "YYYY-MM-DD" as its three numbers; null when the text does not have that shape.
export function splitDateKey(text: string): [number, number, number] | null {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  return match ? [Number(match[1]), Number(match[2]), Number(match[3])] : null;
}
