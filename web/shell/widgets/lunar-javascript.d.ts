// The part of the lunar-calendar library the pages use (it ships no types).
declare module 'lunar-javascript' {
  export interface Lunar {
    getYear(): number;
    getMonth(): number; // negative for a leap month
    getDay(): number;
    getDayYi(): string[];
    getDayJi(): string[];
  }
  export const Solar: {
    fromYmd(year: number, month: number, day: number): { getLunar(): Lunar };
    fromDate(date: Date): { getLunar(): Lunar };
  };
}
