// Renders the pages' images from the SVG drawings below with the system Chromium:
//   node web/desktop/assets/render-images.mjs [part of a file name ...]
// (with names given, only the images whose file names contain one of them)
// Wallpapers and the built-in link icon go to web/public (served at the origin's root), the rest here.
import { chromium } from 'playwright-core';
import { mkdirSync, writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));
const pub = fileURLToPath(new URL('../../public/', import.meta.url));

const ribbons = (w, h, colors, bg) => {
  const paths = colors
    .map((c, i) => {
      const y = h * (0.25 + i * 0.11);
      const amp = h * (0.16 + (i % 3) * 0.05);
      return `<path d="M${-w * 0.1} ${y} C ${w * 0.25} ${y - amp}, ${w * 0.45} ${y + amp * 1.4}, ${w * 0.7} ${y - amp * 0.2} S ${w * 1.05} ${y - amp}, ${w * 1.15} ${y + amp * 0.3}"
        fill="none" stroke="url(#r${i})" stroke-width="${h * (0.05 + (i % 2) * 0.035)}" stroke-linecap="round" opacity="${0.55 + (i % 3) * 0.15}" filter="url(#soft)"/>`;
    })
    .join('');
  const grads = colors
    .map((c, i) => `<linearGradient id="r${i}" x1="0" x2="1"><stop offset="0" stop-color="${c[0]}" stop-opacity="0"/><stop offset=".45" stop-color="${c[1]}"/><stop offset="1" stop-color="${c[0]}" stop-opacity=".1"/></linearGradient>`)
    .join('');
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">
    <defs>${grads}<linearGradient id="bg" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${bg[0]}"/><stop offset="1" stop-color="${bg[1]}"/></linearGradient>
    <filter id="soft" filterUnits="userSpaceOnUse" x="${-w}" y="${-h}" width="${w * 3}" height="${h * 3}"><feGaussianBlur stdDeviation="${h * 0.012}"/></filter></defs>
    <rect width="100%" height="100%" fill="url(#bg)"/>${paths}</svg>`;
};

const mist = (w, h, sky, hills, alpha) => `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 ${w} ${h}">
  <defs><linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="${sky[0]}" stop-opacity="${alpha}"/><stop offset="1" stop-color="${sky[1]}" stop-opacity="${alpha}"/></linearGradient>
  <filter id="fog" filterUnits="userSpaceOnUse" x="${-w}" y="${-h}" width="${w * 3}" height="${h * 3}"><feGaussianBlur stdDeviation="38"/></filter><filter id="haze" filterUnits="userSpaceOnUse" x="${-w}" y="${-h}" width="${w * 3}" height="${h * 3}"><feGaussianBlur stdDeviation="6"/></filter></defs>
  <rect width="100%" height="100%" fill="url(#sky)"/>
  <circle cx="${w * 0.74}" cy="${h * 0.26}" r="${h * 0.09}" fill="${sky[2]}" opacity=".55" filter="url(#fog)"/>
  ${hills
    .map(
      (c, i) => `<path filter="url(#haze)" fill="${c}" opacity="${0.5 + i * 0.12}" d="M0 ${h * (0.55 + i * 0.1)} Q ${w * 0.2} ${h * (0.42 + i * 0.1)} ${w * 0.42} ${h * (0.56 + i * 0.09)} T ${w * 0.8} ${h * (0.5 + i * 0.1)} T ${w} ${h * (0.58 + i * 0.08)} V ${h} H 0 Z"/>`,
    )
    .join('')}
  <ellipse cx="${w * 0.35}" cy="${h * 0.64}" rx="${w * 0.4}" ry="${h * 0.06}" fill="${sky[2]}" opacity=".35" filter="url(#fog)"/>
  <ellipse cx="${w * 0.75}" cy="${h * 0.8}" rx="${w * 0.35}" ry="${h * 0.05}" fill="${sky[2]}" opacity=".3" filter="url(#fog)"/></svg>`;

const icon = (body, bg) => `<svg xmlns="http://www.w3.org/2000/svg" width="128" height="128" viewBox="0 0 128 128">${bg ?? ''}${body}</svg>`;
const tile = (from, to) => `<defs><linearGradient id="t" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="${from}"/><stop offset="1" stop-color="${to}"/></linearGradient></defs><rect x="8" y="8" width="112" height="112" rx="26" fill="url(#t)"/>`;
const sun = (cx, cy, r) => `<circle cx="${cx}" cy="${cy}" r="${r}" fill="#FFC43D"/><circle cx="${cx}" cy="${cy}" r="${r * 0.72}" fill="#FFD86B"/>`;
const cloud = (dx, dy, fill) => `<path transform="translate(${dx} ${dy})" fill="${fill}" d="M30 86h62a20 20 0 0 0 0-40 27 27 0 0 0-51-6 21 21 0 0 0-11 46z"/>`;
const drops = (n, color) => Array.from({ length: n }, (_, i) => `<path d="M${44 + i * 16} 98l-5 14" stroke="${color}" stroke-width="6" stroke-linecap="round"/>`).join('');
const page = (fold, mark) => `<path d="M34 14h42l22 22v74a6 6 0 0 1-6 6H34a6 6 0 0 1-6-6V20a6 6 0 0 1 6-6z" fill="${fold}"/><path d="M76 14v18a4 4 0 0 0 4 4h18z" fill="#fff" opacity=".55"/>${mark}`;

const images = [
  { file: `${pub}wallpaper_mist_dark.png`, w: 1440, h: 932, alpha: true, svg: mist(1440, 932, ['#1d2533', '#3a4656', '#cfd8e6'], ['#2b3646', '#222b38', '#191f29'], 0.96) },
  { file: `${pub}wallpaper_mist_light.png`, w: 1440, h: 932, alpha: true, svg: mist(1440, 932, ['#dfe8f3', '#f5f1ea', '#ffffff'], ['#b9c7d8', '#a4b4c8', '#8fa2b9'], 0.98) },
  { file: `${pub}theme_dark_preview.jpg`, w: 1920, h: 1280, svg: ribbons(1920, 1280, [['#0b3b8c', '#2f7bff'], ['#123c7a', '#55a6ff'], ['#0d2d66', '#1f66e0'], ['#1a4fa8', '#7cc0ff'], ['#0a2a5c', '#3d8bff']], ['#030b1d', '#0b1e44']) },
  { file: `${pub}theme_light_preview.jpg`, w: 1920, h: 1280, svg: ribbons(1920, 1280, [['#7fb2ff', '#2f7bff'], ['#a8cbff', '#4f93ff'], ['#c5dcff', '#6aa8ff'], ['#8fbfff', '#3a86ff'], ['#d6e6ff', '#7ab4ff']], ['#eef4ff', '#cfe0fb']) },
  { file: `${pub}doubao.png`, w: 128, h: 128, alpha: true, svg: icon(`<circle cx="64" cy="60" r="30" fill="#fff"/><circle cx="53" cy="56" r="5" fill="#1d4ed8"/><circle cx="75" cy="56" r="5" fill="#1d4ed8"/><path d="M52 72q12 9 24 0" stroke="#1d4ed8" stroke-width="5" fill="none" stroke-linecap="round"/>`, tile('#60a5fa', '#2563eb')) },
  { file: `${here}orvelane_logo.png`, w: 128, h: 128, alpha: true, svg: icon(`<path d="M64 26l30 54H34z" fill="#fff" opacity=".92"/><path d="M64 52l16 28H48z" fill="#d86f45"/><circle cx="64" cy="96" r="6" fill="#fff"/>`, tile('#f59e6b', '#b5482a')) },
  { file: `${here}floating_ball.png`, w: 128, h: 128, alpha: true, svg: icon(`<defs><radialGradient id="b" cx=".35" cy=".3" r=".75"><stop offset="0" stop-color="#fff" stop-opacity=".95"/><stop offset=".35" stop-color="#8ec5ff"/><stop offset="1" stop-color="#2457c5"/></radialGradient></defs><circle cx="64" cy="64" r="54" fill="url(#b)"/><circle cx="64" cy="64" r="53" fill="none" stroke="#fff" stroke-opacity=".5" stroke-width="2"/><path d="M64 40l6 18 18 6-18 6-6 18-6-18-18-6 18-6z" fill="#fff"/>`) },
  { file: `${here}document.png`, w: 128, h: 128, alpha: true, svg: icon(page('#4a8cff', `<rect x="40" y="56" width="46" height="6" rx="3" fill="#fff"/><rect x="40" y="70" width="46" height="6" rx="3" fill="#fff"/><rect x="40" y="84" width="30" height="6" rx="3" fill="#fff"/>`)) },
  { file: `${here}image.png`, w: 128, h: 128, alpha: true, svg: icon(page('#22b07d', `<circle cx="52" cy="62" r="7" fill="#fff"/><path d="M38 98l18-20 12 12 8-8 14 16z" fill="#fff"/>`)) },
  { file: `${here}video.png`, w: 128, h: 128, alpha: true, svg: icon(page('#8b5cf6', `<path d="M54 58v34l28-17z" fill="#fff"/>`)) },
  { file: `${here}archive.png`, w: 128, h: 128, alpha: true, svg: icon(page('#f59e0b', `${Array.from({ length: 4 }, (_, i) => `<rect x="${i % 2 ? 60 : 54}" y="${40 + i * 10}" width="8" height="8" rx="1" fill="#fff"/>`).join('')}<rect x="52" y="82" width="18" height="20" rx="4" fill="#fff"/>`)) },
  { file: `${here}folder.png`, w: 128, h: 128, alpha: true, svg: icon(`<path d="M14 30a8 8 0 0 1 8-8h28l10 12h46a8 8 0 0 1 8 8v56a8 8 0 0 1-8 8H22a8 8 0 0 1-8-8z" fill="#f2b53a"/><path d="M14 46h100v52a8 8 0 0 1-8 8H22a8 8 0 0 1-8-8z" fill="#ffcd5c"/>`) },
];

// The 26 weather pictures, 100 x 100 with transparency, one per weather code (drawn on a 128 grid).
const wdir = `${here}weather/`;
const w100 = (body) => `<svg xmlns="http://www.w3.org/2000/svg" width="100" height="100" viewBox="0 0 128 128">${body}</svg>`;
const rays = (cx, cy, n, len, color) => Array.from({ length: n }, (_, i) => `<rect x="${cx - 3}" y="${cy - 52}" width="6" height="${len}" rx="3" fill="${color}" transform="rotate(${(i * 360) / n} ${cx} ${cy})"/>`).join('');
const streaks = (n, color, width, len, x0 = 40, y0 = 94) => Array.from({ length: n }, (_, i) => `<path d="M${x0 + i * (52 / Math.max(1, n - 1))} ${y0}l-5 ${len}" stroke="${color}" stroke-width="${width}" stroke-linecap="round"/>`).join('');
const flake = (x, y, r, color) => [0, 60, 120].map((a) => `<path d="M${x} ${y - r}v${2 * r}" stroke="${color}" stroke-width="4" stroke-linecap="round" transform="rotate(${a} ${x} ${y})"/>`).join('');
const flakes = (n, color) => Array.from({ length: n }, (_, i) => flake(38 + i * (52 / Math.max(1, n - 1)), i % 2 ? 112 : 102, 7, color)).join('');
const bolt = (fill) => `<path d="M66 78l-14 22h12l-6 20 22-28H68l8-14z" fill="${fill}"/>`;
const fogLines = (n, color, width, top) => Array.from({ length: n }, (_, i) => `<path d="M${22 + (i % 2) * 10} ${top + i * 14}h${84 - (i % 2) * 20}" stroke="${color}" stroke-width="${width}" stroke-linecap="round"/>`).join('');
const dots = (n, color, seed) => Array.from({ length: n }, (_, i) => `<circle cx="${20 + ((i * 37 + seed) % 88)}" cy="${30 + ((i * 53 + seed * 3) % 80)}" r="${3 + (i % 3)}" fill="${color}"/>`).join('');
const swoosh = (color, y, width) => `<path d="M14 ${y}q30 -18 60 0t40 -6" stroke="${color}" stroke-width="${width}" fill="none" stroke-linecap="round"/>`;
const weatherIcons = {
  qing: `${rays(64, 64, 8, 18, '#FFB020')}${sun(64, 64, 30)}`,
  duoyun: `${sun(80, 42, 22)}${cloud(-4, 8, '#e8eef7')}`,
  yin: `${cloud(10, -14, '#9aa6b8')}${cloud(-6, 6, '#c3ccd8')}`,
  yu: `${cloud(-4, -8, '#b8c4d4')}${streaks(3, '#4aa3ff', 6, 14)}`,
  xiaoyu: `${cloud(-4, -8, '#cfd8e4')}${streaks(2, '#6cb6ff', 5, 10, 48, 96)}`,
  zhongyu: `${cloud(-4, -8, '#aebbcd')}${streaks(3, '#3d95f5', 7, 16)}`,
  dayu: `${cloud(-4, -8, '#98a6ba')}${streaks(4, '#2f86f0', 7, 18)}`,
  baoyu: `${cloud(-4, -10, '#7f8ea5')}${streaks(4, '#2a7ae8', 8, 22, 38, 90)}`,
  dabaoyu: `${cloud(-4, -8, '#8d9bb0')}${Array.from({ length: 4 }, (_, i) => `<path d="M${38 + i * 17} 92l-7 22" stroke="#2d7ff9" stroke-width="7" stroke-linecap="round"/>`).join('')}`,
  tedabaoyu: `${cloud(-4, -12, '#5f6d84')}${streaks(5, '#1f6fe0', 8, 24, 34, 88)}`,
  zhenyu: `${sun(84, 36, 18)}${cloud(-4, -4, '#d7e1ee')}${drops(3, '#4aa3ff')}`,
  leizhenyu: `${cloud(-4, -6, '#aab8cb')}${bolt('#FFC43D')}${drops(1, '#4aa3ff')}`,
  xue: `${cloud(-4, -10, '#dde5ef')}${flakes(3, '#8fd0ff')}`,
  xiaoxue: `${cloud(-4, -10, '#e6ecf4')}${flakes(2, '#a8dcff')}`,
  zhongxue: `${cloud(-4, -10, '#d2dbe7')}${flakes(3, '#72c2ff')}`,
  daxue: `${cloud(-4, -10, '#c4cfdd')}${flakes(4, '#5ab4ff')}`,
  baoxue: `${cloud(-4, -12, '#9fadc1')}${flakes(4, '#4aa8ff')}<path d="M16 60h22M12 70h18" stroke="#cfe6ff" stroke-width="4" stroke-linecap="round"/>`,
  dongyu: `${cloud(-4, -10, '#b7c6d8')}${streaks(2, '#64b5ff', 6, 14, 40, 94)}${flake(88, 104, 8, '#bfe6ff')}<path d="M30 122h68" stroke="#bfe6ff" stroke-width="5" stroke-linecap="round"/>`,
  yujiaxue: `${cloud(-4, -10, '#c0ccdb')}${streaks(2, '#4aa3ff', 6, 14, 38, 94)}${flake(62, 106, 7, '#8fd0ff')}${flake(92, 102, 7, '#8fd0ff')}`,
  bingbao: `${cloud(-4, -10, '#a5b3c6')}${[40, 60, 80, 52, 72].map((x, i) => `<circle cx="${x}" cy="${i < 3 ? 100 : 116}" r="6" fill="#e3f4ff" stroke="#8ccfff" stroke-width="2"/>`).join('')}`,
  wu: `${cloud(-4, -22, '#dbe2ea')}${fogLines(3, '#c5ced9', 7, 80)}`,
  dawu: `${fogLines(6, '#b3bdca', 9, 34)}`,
  mai: `<circle cx="64" cy="56" r="26" fill="#e3c27a" opacity=".75"/>${dots(18, '#b9a98a', 7)}${fogLines(2, '#c8b99b', 6, 96)}`,
  fuchen: `${dots(22, '#c79a5b', 11)}${fogLines(2, '#d4ae78', 5, 104)}`,
  yangsha: `${swoosh('#d29c55', 48, 7)}${swoosh('#e2b474', 72, 6)}${swoosh('#c68a43', 96, 7)}${dots(8, '#c68a43', 5)}`,
  shachenbao: `<circle cx="64" cy="64" r="44" fill="#a8743a" opacity=".35"/>${swoosh('#8f5a24', 44, 8)}${swoosh('#a86d33', 66, 8)}${swoosh('#7c4a1b', 88, 9)}${dots(10, '#7c4a1b', 3)}`,
};
for (const [code, body] of Object.entries(weatherIcons)) images.push({ file: `${wdir}${code}.png`, w: 100, h: 100, alpha: true, svg: w100(body) });

// Two square tiles with a made-up dot pattern for the support section (no real code).
const pattern = (seed, color, w = 234, h = 234) => {
  let x = seed;
  const cells = [];
  for (let r = 0; r < 21; r++)
    for (let c = 0; c < 21; c++) {
      x = (x * 1103515245 + 12345) % 2147483648;
      const corner = (r < 7 && c < 7) || (r < 7 && c > 13) || (r > 13 && c < 7);
      if (!corner && x % 3 === 0) cells.push(`<rect x="${12 + c * 10}" y="${12 + r * 10}" width="10" height="10" fill="${color}"/>`);
    }
  const eye = (x0, y0) => `<rect x="${x0 + 5}" y="${y0 + 5}" width="60" height="60" fill="none" stroke="${color}" stroke-width="10"/><rect x="${x0 + 20}" y="${y0 + 20}" width="30" height="30" fill="${color}"/>`;
  return `<svg xmlns="http://www.w3.org/2000/svg" width="${w}" height="${h}" viewBox="0 0 234 234" preserveAspectRatio="xMidYMid meet"><rect x="-10" y="-10" width="254" height="254" fill="#fff"/>${cells.join('')}${eye(12, 12)}${eye(152, 12)}${eye(12, 152)}</svg>`;
};
images.push({ file: `${here}feedback_qrcode.png`, w: 234, h: 234, svg: pattern(7, '#1f2937') });
// The title bar's group QR image keeps the size it is supplied in.
images.push({ file: `${here}group_qrcode.png`, w: 605, h: 604, svg: pattern(11, '#1f2937', 605, 604) });

mkdirSync(wdir, { recursive: true });
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium', args: ['--no-sandbox', '--disable-gpu'] });
try {
  const tab = await browser.newPage();
  const only = process.argv.slice(2);
  for (const image of images.filter((i) => only.length === 0 || only.some((name) => i.file.includes(name)))) {
    await tab.setViewportSize({ width: image.w, height: image.h });
    await tab.setContent(`<!doctype html><html><body style="margin:0;background:transparent">${image.svg}</body></html>`);
    const jpeg = image.file.endsWith('.jpg');
    const bytes = await tab.screenshot({ type: jpeg ? 'jpeg' : 'png', quality: jpeg ? 86 : undefined, omitBackground: !jpeg });
    writeFileSync(image.file, bytes);
  }
} finally {
  await browser.close();
}
