// Old binary workbooks (.xls), read by a spreadsheet parser and handed on as the package the sheet
// reader reads: its values, number formats, column widths, row heights, merged areas and hidden
// sheets come through; the parser keeps no fonts, fills or wrapping of such a file.
import { read, write, type ColInfo, type WorkBook } from '@e965/xlsx';
import { columnPx, digitWidth } from './sheetReader';

// The old format counts widths in digits of its first font, which its writers make 10-point Arial;
// the package written here has 12-point Calibri, so widths are counted again in its digits.
const OLD_DIGIT = digitWidth('Arial', 10);
const NEW_DIGIT = digitWidth('Calibri', 12);

function recount(col: ColInfo | undefined): void {
  if (!col || col.hidden || col.width === undefined) return;
  col.width = columnPx(col.width, OLD_DIGIT) / NEW_DIGIT;
  delete col.wpx;
  delete col.wch;
  delete col.MDW;
}

// The package of an old workbook's bytes, or an error's text when the parser cannot read them.
export function packageOfOld(bytes: ArrayBuffer): ArrayBuffer | { error: string } {
  let book: WorkBook;
  try {
    book = read(new Uint8Array(bytes), { type: 'array', cellStyles: true, cellNF: true, cellFormula: false, cellHTML: false });
  } catch (e) {
    return { error: e instanceof Error ? e.message : String(e) };
  }
  for (const name of book.SheetNames) book.Sheets[name]['!cols']?.forEach(recount);
  const out = write(book, { type: 'array', bookType: 'xlsx', cellStyles: true, compression: false }) as ArrayBuffer;
  return out;
}
