import { describe, expect, test } from 'vitest';
import { readerCode, withNumerals } from './formatCodes';

describe('format codes as the reader shows them', () => {
  test('a locale tag keeps its sign and, in a date, its names; its separators are dropped', () => {
    const cases: [string, string][] = [
      ['#,##0.00\\ [$€-407]', '#,##0.00\\ [$€]'],
      ['[$£-809]#,##0.00;[RED]\\-[$£-809]#,##0.00', '[$£]#,##0.00;[RED]\\-[$£]#,##0.00'],
      ['[$-407]#,##0.00', '#,##0.00'],
      ['[$-407]dddd\\ d\\.\\ mmmm', '[$-407]dddd\\ d\\.\\ mmmm'],
      ['#,##0.00', '#,##0.00'],
    ];
    expect(cases.map(([code]) => readerCode(code).code)).toEqual(cases.map(([, want]) => want));
  });

  test('numerals come from [DBNum] or from the tag\'s highest byte', () => {
    expect(readerCode('[DBNum2][$-804]General')).toEqual({ code: 'General', numerals: 2, traditional: false });
    expect(readerCode('[$-1E000804]yyyy\\年m\\月d\\日')).toEqual({ code: 'yyyy\\年m\\月d\\日', numerals: 1, traditional: false });
    expect(readerCode('[$-22000404]General')).toMatchObject({ numerals: 2, traditional: true });
  });

  test('digits written as numerals', () => {
    const lower = { code: '', numerals: 1 };
    const capital = { code: '', numerals: 2 };
    const cases: [string, { code: string; numerals: number; traditional?: boolean }, boolean, string][] = [
      ['12345', lower, false, '一万二千三百四十五'],
      ['10', lower, false, '一十'],
      ['10010', lower, false, '一万〇一十'],
      ['200003000', capital, false, '贰亿零叁仟'],
      ['15', capital, false, '壹拾伍'],
      ['1,234.5', capital, false, '壹仟贰佰叁拾肆.伍'],
      ['-12', lower, false, '-一十二'],
      ['0', capital, false, '零'],
      ['2024年12月21日', lower, true, '二〇二四年十二月二十一日'],
      ['2024年12月21日', capital, true, '贰零贰肆年拾贰月贰拾壹日'],
      ['2024年5月4日', { code: '', numerals: 3 }, true, '２０２４年５月４日'],
      ['20000', { code: '', numerals: 2, traditional: true }, false, '貳萬'],
    ];
    expect(cases.map(([text, code, date]) => withNumerals(text, code, date))).toEqual(cases.map((c) => c[3]));
  });
});
