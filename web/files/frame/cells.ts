// A sheet cell as the text it shows; cells are only ever text in the page, never markup.
export function cellText(cell: unknown): string {
  if (cell === null || cell === undefined) return '';
  if (cell instanceof Date) return Number.isNaN(cell.getTime()) ? '' : cell.toISOString().replace('T', ' ').replace(/\.000Z$|Z$/, '');
  return String(cell);
}
