// A sheet's chart drawn from its cached figures: its title, a legend of its series, and columns, bars,
// lines, areas, points or a pie in a plot with a value scale and the categories' names.
import type { SheetChart } from './sheetMessages';

const SVG = 'http://www.w3.org/2000/svg';
// Series without a colour of their own, in the order the suites give them.
const COLOURS = ['#004586', '#FF420E', '#FFD320', '#579D1C', '#7E0021', '#83CAFF', '#314004', '#AECF00', '#4B1F6F', '#FF950E'];
const FONT = 11;

function el<K extends keyof SVGElementTagNameMap>(name: K, attrs: Record<string, string | number>, text?: string): SVGElementTagNameMap[K] {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = text;
  return e;
}

// The greatest of many figures (a spread of them could overflow the stack).
const greatest = (values: number[], floor: number) => values.reduce((a, b) => (b > a ? b : a), floor);
const least = (values: number[], ceiling: number) => values.reduce((a, b) => (b < a ? b : a), ceiling);

// A scale of round steps from the figures' least (or 0) to their greatest (or 0).
function scale(values: number[]): { min: number; max: number; step: number } {
  let min = least(values, 0);
  let max = greatest(values, 0);
  if (min === max) max = min + 1;
  const rough = (max - min) / 5;
  const power = 10 ** Math.floor(Math.log10(rough));
  const step = [1, 2, 2.5, 5, 10].map((m) => m * power).find((s) => s >= rough) ?? rough;
  min = Math.floor(min / step) * step;
  max = Math.ceil(max / step) * step;
  return { min, max, step };
}

const label = (n: number) => (Math.abs(n) >= 1e6 || (Math.abs(n) < 1e-3 && n !== 0) ? n.toExponential(1) : String(Math.round(n * 1000) / 1000));

export function drawChart(chart: SheetChart, width: number, height: number): SVGSVGElement {
  const svg = el('svg', { width, height, viewBox: `0 0 ${width} ${height}`, role: 'img', class: 'sheet-chart' });
  svg.setAttribute('aria-label', chart.title || chart.series.map((s) => s.name).join(', '));
  svg.append(el('rect', { x: 0.5, y: 0.5, width: width - 1, height: height - 1, fill: '#fff', stroke: '#b3b3b3' }));
  const colour = (i: number) => chart.series[i]?.color ?? COLOURS[i % COLOURS.length];
  let top = 8;
  if (chart.title) {
    svg.append(el('text', { x: width / 2, y: top + FONT + 2, 'text-anchor': 'middle', 'font-size': FONT + 2, 'font-weight': 'bold', class: 'sheet-chart-title' }, chart.title));
    top += FONT + 12;
  }
  // The legend at the right: one entry a series (a category for a pie).
  const entries = chart.kind === 'pie' ? chart.categories : chart.series.map((s) => s.name);
  const legendWidth = Math.min(width / 3, 16 + greatest(entries.map((e) => e.length), 0) * FONT * 0.9);
  const legend = el('g', { class: 'sheet-chart-legend' });
  entries.forEach((name, i) => {
    const y = top + 10 + i * (FONT + 6);
    legend.append(el('rect', { x: width - legendWidth, y: y - FONT + 2, width: 9, height: 9, fill: colour(i) }));
    legend.append(el('text', { x: width - legendWidth + 14, y, 'font-size': FONT }, name));
  });
  svg.append(legend);
  const plot = { left: 8, top: top + 4, right: width - legendWidth - 12, bottom: height - 8 };
  const series = chart.series.map((s) => s.values);
  const count = greatest(series.map((v) => v.length), chart.categories.length);

  if (chart.kind === 'pie') {
    const values = (series[0] ?? []).map((v) => Math.max(0, v ?? 0));
    const sum = values.reduce((a, b) => a + b, 0) || 1;
    const r = Math.max(10, Math.min(plot.right - plot.left, plot.bottom - plot.top) / 2);
    const [cx, cy] = [(plot.left + plot.right) / 2, (plot.top + plot.bottom) / 2];
    let angle = -Math.PI / 2;
    values.forEach((v, i) => {
      const next = angle + (v / sum) * Math.PI * 2;
      const large = next - angle > Math.PI ? 1 : 0;
      const d = `M${cx},${cy} L${cx + r * Math.cos(angle)},${cy + r * Math.sin(angle)} A${r},${r} 0 ${large} 1 ${cx + r * Math.cos(next)},${cy + r * Math.sin(next)} Z`;
      svg.append(el('path', { d, fill: colour(i), stroke: '#fff', class: 'sheet-chart-mark' }));
      angle = next;
    });
    return svg;
  }

  const all = series.flat().filter((v): v is number => v !== null);
  const s = scale(all);
  const horizontal = chart.kind === 'bar';
  // Room for the scale's labels and the categories' names.
  const labelRoom = Math.max(...[s.min, s.max].map((n) => label(n).length)) * FONT * 0.6 + 6;
  if (horizontal) {
    plot.left += Math.min(width / 4, greatest(chart.categories.map((c) => c.length), 0) * FONT + 6);
    plot.bottom -= FONT + 6;
  } else {
    plot.left += labelRoom;
    plot.bottom -= FONT + 8;
  }
  const along = horizontal ? plot.bottom - plot.top : plot.right - plot.left;
  const across = horizontal ? plot.right - plot.left : plot.bottom - plot.top;
  const at = (v: number) => ((v - s.min) / (s.max - s.min)) * across;
  const axis = el('g', { class: 'sheet-chart-axis', 'font-size': FONT, fill: '#333' });
  for (let v = s.min; v <= s.max + s.step / 2; v += s.step) {
    const p = at(v);
    if (horizontal) {
      axis.append(el('line', { x1: plot.left + p, x2: plot.left + p, y1: plot.top, y2: plot.bottom, stroke: '#ddd' }));
      axis.append(el('text', { x: plot.left + p, y: plot.bottom + FONT + 3, 'text-anchor': 'middle' }, label(v)));
    } else {
      axis.append(el('line', { x1: plot.left, x2: plot.right, y1: plot.bottom - p, y2: plot.bottom - p, stroke: '#ddd' }));
      axis.append(el('text', { x: plot.left - 4, y: plot.bottom - p + FONT / 3, 'text-anchor': 'end' }, label(v)));
    }
  }
  const slot = along / Math.max(1, count);
  chart.categories.forEach((name, i) => {
    const mid = (i + 0.5) * slot;
    if (horizontal) axis.append(el('text', { x: plot.left - 4, y: plot.top + mid + FONT / 3, 'text-anchor': 'end' }, name));
    else axis.append(el('text', { x: plot.left + mid, y: plot.bottom + FONT + 4, 'text-anchor': 'middle' }, name));
  });
  svg.append(axis);
  const zero = at(Math.min(Math.max(0, s.min), s.max));
  if (chart.kind === 'column' || chart.kind === 'bar') {
    const band = (slot * 0.7) / Math.max(1, series.length);
    series.forEach((values, k) =>
      values.forEach((v, i) => {
        if (v === null) return;
        const start = i * slot + slot * 0.15 + k * band;
        const [a, b] = [Math.min(zero, at(v)), Math.max(zero, at(v))];
        const box = horizontal
          ? { x: plot.left + a, y: plot.top + start, width: b - a, height: band }
          : { x: plot.left + start, y: plot.bottom - b, width: band, height: b - a };
        svg.append(el('rect', { ...box, fill: colour(k), class: 'sheet-chart-mark' }));
      }),
    );
  } else {
    series.forEach((values, k) => {
      const points = values.flatMap((v, i) => (v === null ? [] : [[plot.left + (i + 0.5) * slot, plot.bottom - at(v)]]));
      if (!points.length) return;
      const path = points.map(([x, y], i) => `${i ? 'L' : 'M'}${x},${y}`).join(' ');
      if (chart.kind === 'area')
        svg.append(el('path', { d: `${path} L${points[points.length - 1][0]},${plot.bottom - zero} L${points[0][0]},${plot.bottom - zero} Z`, fill: colour(k), 'fill-opacity': 0.6, class: 'sheet-chart-mark' }));
      else if (chart.kind === 'line') svg.append(el('path', { d: path, fill: 'none', stroke: colour(k), 'stroke-width': 2, class: 'sheet-chart-mark' }));
      for (const [x, y] of points) if (chart.kind !== 'area') svg.append(el('circle', { cx: x, cy: y, r: 3, fill: colour(k) }));
    });
  }
  return svg;
}
