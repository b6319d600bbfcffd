// The charts of a sheet, read for drawing: where its drawing anchors each chart, and the figures the
// chart's part keeps a copy of (its series' cached names, categories and values). A sheet made of a
// chart alone (a chart sheet) has one anchored over the whole sheet.
import type { SheetChart } from './sheetMessages';
import { xmlScanner, attribute, type Tag } from './xmlScan';

// An element of a small part: its name without prefix, its attributes' text and what it holds.
interface Node {
  name: string;
  tag: Tag;
  children: Node[];
  text: string;
}

export function xmlTree(xml: string): Node | null {
  const root: Node = { name: '', tag: { text: '', from: 0, to: 0 }, children: [], text: '' };
  const open: Node[] = [root];
  const scanner = xmlScanner({
    open(name, tag, selfClosing) {
      const text = tag.text.slice(tag.from, tag.to + 1);
      const node: Node = { name, tag: { text, from: 0, to: text.length - 1 }, children: [], text: '' };
      open[open.length - 1].children.push(node);
      if (!selfClosing) open.push(node);
    },
    close() {
      if (open.length > 1) open.pop();
    },
    text(piece) {
      open[open.length - 1].text += piece;
    },
  });
  scanner.push(xml);
  return scanner.end() ? (root.children[0] ?? null) : null;
}

const kid = (node: Node | null | undefined, name: string) => node?.children.find((c) => c.name === name) ?? null;
const kids = (node: Node | null | undefined, name: string) => node?.children.filter((c) => c.name === name) ?? [];
function* below(node: Node, name: string): Generator<Node> {
  for (const c of node.children) {
    if (c.name === name) yield c;
    yield* below(c, name);
  }
}
const EMU_PX = 9525;
const int = (node: Node | null) => Math.max(0, Math.trunc(Number(node?.text ?? 0)) || 0);
const px = (node: Node | null) => Math.round(int(node) / EMU_PX);

// An anchor's corner: column, pixels into it, row, pixels into it.
const corner = (node: Node | null): [number, number, number, number] => [int(kid(node, 'col')), px(kid(node, 'colOff')), int(kid(node, 'row')), px(kid(node, 'rowOff'))];

export interface ChartAnchor {
  from: SheetChart['from'];
  to: SheetChart['to'];
  size: SheetChart['size'];
  // The relationship of the chart's part in the drawing.
  id: string;
}

// The charts a drawing part anchors, in its order; with `pictures`, its pictures instead, each with
// the relationship of its image and its description as `title`.
export function drawingCharts(xml: string, pictures = false): (ChartAnchor & { title?: string })[] {
  const root = xmlTree(xml);
  if (!root) return [];
  const out: (ChartAnchor & { title?: string })[] = [];
  for (const anchor of root.children) {
    const pic = pictures ? kid(anchor, 'pic') : null;
    const ref = pictures ? [...below(pic ?? anchor, 'blip')].find((b) => attribute(b.tag, 'r:embed')) : [...below(anchor, 'chart')].find((c) => attribute(c.tag, 'r:id') || attribute(c.tag, 'id'));
    const id = !ref ? null : pictures ? attribute(ref.tag, 'r:embed') : (attribute(ref.tag, 'r:id') ?? attribute(ref.tag, 'id'));
    if (!id || (pictures && !pic)) continue;
    const named = pic ? [...below(pic, 'cNvPr')][0] : null;
    const title = named ? (attribute(named.tag, 'descr') || attribute(named.tag, 'name') || '') : undefined;
    // A picture keeps the size it was placed at, where it says so: the preview's rows are not the file's.
    const placed = pic ? [...below(pic, 'xfrm')].map((x) => kid(x, 'ext'))[0] : null;
    const extent: [number, number] | null = placed ? [Math.round(Number(attribute(placed.tag, 'cx') ?? 0) / EMU_PX), Math.round(Number(attribute(placed.tag, 'cy') ?? 0) / EMU_PX)] : null;
    const place = (a: ChartAnchor) =>
      out.push(title === undefined ? a : { ...a, ...(extent && extent[0] > 0 && extent[1] > 0 ? { to: null, size: extent } : {}), title });
    const ext = kid(anchor, 'ext');
    const size: [number, number] | null = ext ? [Math.round(Number(attribute(ext.tag, 'cx') ?? 0) / EMU_PX), Math.round(Number(attribute(ext.tag, 'cy') ?? 0) / EMU_PX)] : null;
    if (anchor.name === 'twoCellAnchor') place({ from: corner(kid(anchor, 'from')), to: corner(kid(anchor, 'to')), size: null, id });
    else if (anchor.name === 'oneCellAnchor') place({ from: corner(kid(anchor, 'from')), to: null, size, id });
    else if (anchor.name === 'absoluteAnchor') {
      const pos = kid(anchor, 'pos');
      const x = Math.round(Number(attribute(pos?.tag ?? { text: '', from: 0, to: 0 }, 'x') ?? 0) / EMU_PX);
      const y = Math.round(Number(attribute(pos?.tag ?? { text: '', from: 0, to: 0 }, 'y') ?? 0) / EMU_PX);
      place({ from: [0, x, 0, y], to: null, size: size ?? [640, 400], id });
    }
  }
  return out;
}

const KINDS: Record<string, SheetChart['kind']> = {
  barChart: 'column', bar3DChart: 'column', lineChart: 'line', line3DChart: 'line', stockChart: 'line', radarChart: 'line',
  areaChart: 'area', area3DChart: 'area', pieChart: 'pie', pie3DChart: 'pie', doughnutChart: 'pie', ofPieChart: 'pie',
  scatterChart: 'scatter', bubbleChart: 'scatter',
};

const MAX_POINTS = 100_000;

// The cached points of a reference (`strRef`/`numRef`) or a literal list, in their order.
function points(node: Node | null): string[] {
  const cache = kid(kid(node, 'strRef'), 'strCache') ?? kid(kid(node, 'numRef'), 'numCache') ?? kid(node, 'strLit') ?? kid(node, 'numLit') ??
    kid(kid(kid(node, 'multiLvlStrRef'), 'multiLvlStrCache'), 'lvl');
  if (!cache) return [];
  const counted = kid(cache, 'ptCount');
  const pts = kids(cache, 'pt');
  const count = Math.min(MAX_POINTS, Math.max(0, Math.trunc(Number(counted ? attribute(counted.tag, 'val') : 0)) || 0));
  const out = new Array<string>(count).fill('');
  for (const pt of pts) {
    const i = Number(attribute(pt.tag, 'idx') ?? -1);
    if (Number.isInteger(i) && i >= 0 && i < MAX_POINTS) {
      while (out.length < i) out.push('');
      out[i] = kid(pt, 'v')?.text ?? '';
    }
  }
  return out;
}

const richText = (node: Node | null) => (node ? [...below(node, 't')].map((t) => t.text).join('') : '');

function colourOf(spPr: Node | null): string | null {
  const fill = kid(spPr, 'solidFill') ?? kid(kid(spPr, 'ln'), 'solidFill');
  const rgb = kid(fill, 'srgbClr');
  const value = rgb ? attribute(rgb.tag, 'val') : null;
  return value && /^[0-9a-f]{6}$/i.test(value) ? `#${value.toUpperCase()}` : null;
}

// A chart part's first plot, or null when it has none this reader knows.
export function chartFigures(xml: string): Omit<SheetChart, 'from' | 'to' | 'size'> | null {
  const root = xmlTree(xml);
  const chart = kid(root, 'chart');
  const area = kid(chart, 'plotArea');
  const plot = area?.children.find((c) => KINDS[c.name]);
  if (!chart || !plot) return null;
  let kind = KINDS[plot.name];
  if (kind === 'column' && attribute(kid(plot, 'barDir')?.tag ?? { text: '', from: 0, to: 0 }, 'val') === 'bar') kind = 'bar';
  const title = kid(chart, 'title');
  const series = kids(plot, 'ser').map((ser) => {
    const tx = kid(ser, 'tx');
    const name = points(tx)[0] ?? kid(tx, 'v')?.text ?? '';
    return {
      name,
      values: points(kid(ser, 'val') ?? kid(ser, 'yVal')).map((v) => (v === '' || !Number.isFinite(Number(v)) ? null : Number(v))),
      categories: points(kid(ser, 'cat') ?? kid(ser, 'xVal')),
      color: colourOf(kid(ser, 'spPr')),
    };
  });
  const categories = series.find((s) => s.categories.length)?.categories ?? [];
  // A title without words of its own is its one series' name.
  const named = richText(kid(title, 'tx'));
  return {
    kind,
    title: title && !named && series.length === 1 ? series[0].name : named,
    categories,
    series: series.map(({ name, values, color }) => ({ name, values, color })),
  };
}
