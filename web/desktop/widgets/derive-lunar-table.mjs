// Derives LUNAR_YEAR_TABLE from the pinned lunar-calendar library and writes lunarYearTable.ts:
//   node web/desktop/widgets/derive-lunar-table.mjs
// Each entry: bits 0-3 the month after which the leap month follows (0: none), the bit 0x10000 >> m set
// when lunar month m has 30 days, and 0x10000 set when the leap month has 30 days.
import { createRequire } from 'node:module';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const { LunarYear, LunarMonth } = require('lunar-javascript');

const entries = [];
for (let year = 1900; year <= 2100; year++) {
  const leap = LunarYear.fromYear(year).getLeapMonth();
  let entry = leap;
  for (let m = 1; m <= 12; m++) if (LunarMonth.fromYm(year, m).getDayCount() === 30) entry |= 0x10000 >> m;
  if (leap && LunarMonth.fromYm(year, -leap).getDayCount() === 30) entry |= 0x10000;
  entries.push(entry);
}

const hex = (n) => `0x${n.toString(16).toUpperCase().padStart(5, '0')}`;
const rows = [];
for (let i = 0; i < entries.length; i += 10) rows.push(`  ${entries.slice(i, i + 10).map(hex).join(', ')},`);
const source = `// Month lengths and leap months of the Chinese lunar years 1900 to 2100 (index = year - 1900).
// Derived from the pinned lunar-calendar library by derive-lunar-table.mjs; do not edit by hand.
export const LUNAR_YEAR_TABLE: readonly number[] = [
${rows.join('\n')}
];
`;
writeFileSync(fileURLToPath(new URL('./lunarYearTable.ts', import.meta.url)), source);
