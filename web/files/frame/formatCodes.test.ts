import { describe, expect, test } from 'vitest';
import { generalText, readerCode, withNumerals } from './formatCodes';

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

  test('General shows what its cell has room for, as the suite prints it', () => {
    // The room of the suite's columns of 0.4 to 2 inches, in digits of its font (DejaVu Sans, 10 pt),
    // and what it printed there.
    const room = (inches: number) => (inches * 72 - 2) / 6.36;
    const cases: [number, number, string][] = [
      [43982.5732638889, 2, '43982.5732638889'],
      [43982.5732638889, 1, '43982.57326'],
      [43982.5732638889, 0.8, '43982.573'],
      [43982.5732638889, 0.6, '43983'],
      [43982.5732638889, 0.4, '###'],
      [3.14159265358979, 2, '3.14159265358979'],
      [3.14159265358979, 0.4, '3.14'],
      [2 / 3, 2, '0.666666666666667'],
      [0.1 + 0.2, 2, '0.3'],
      [1234567.891, 0.8, '1234568'],
      [1234.56789, 0.7, '1234.568'],
      [123456.789, 0.7, '123457'],
      [-98765.4321, 0.6, '-98765'],
      [9999999.95, 0.7, '1E+07'],
      [123456789012345, 2, '123456789012345'],
      [123456789012345, 1.3, '1.23456789E+14'],
      [1e15, 0.9, '1E+15'],
      [-2.5e-7, 1, '-0.00000025'],
      [-2.5e-7, 0.8, '-2.5E-07'],
      [-2.5e-7, 0.6, '-3E-07'],
      [1.5e-7, 0.9, '0.00000015'],
      [1.5e-7, 0.8, '1.5E-07'],
      [1e-10, 2, '1E-10'],
      [0.000123456, 0.4, '0'],
      [-1234567.891, 0.5, '###'],
      [100.5, 0.4, '101'],
    ];
    expect(cases.map(([n, inches]) => generalText(n, room(inches)))).toEqual(cases.map((c) => c[2]));
    // Where the suite lets a plus, wider than a digit in many fonts, run past the cell, a digit goes.
    expect(generalText(1.2345e16, room(0.7))).toBe('1.2E+16');
    // Without a width, 15 significant digits.
    expect([generalText(Math.PI), generalText(-1 / 3), generalText(12), generalText(0)]).toEqual(['3.14159265358979', '-0.333333333333333', '12', '0']);
  });
});
