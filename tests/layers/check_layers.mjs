// The layer rules the build checks: subsystem code reaches the machine only through platform/ and
// base/, each native folder includes only the folders below it, the native modules (a .h/.cpp pair is
// one) form no include circle, pages reach native code and events only through web/api, events are
// named only through their table, each web folder imports only what its place allows, and the web
// modules form no import circle (type imports included). Usage: node tests/layers/check_layers.mjs
// [SOURCE_ROOT]; prints each breach and exits 1 on any.
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', '..'));
const SUBSYSTEMS = ['app', 'commands', 'config', 'shell', 'dock', 'files', 'watchdog'];

// Headers of the host system (POSIX, Linux, sockets) and the session's own internals.
const HOST_HEADER =
  /^(unistd|fcntl|poll|dirent|pthread|signal|spawn|dlfcn|termios|netdb|sched|syslog|pwd|grp|ifaddrs|semaphore|strings|libgen|glob|fnmatch|wordexp|utime|aio|mqueue|elf|link|execinfo|malloc|features|error)\.h$|^(sys|netinet|arpa|linux|asm|bits|net)\//;
const SESSION_HEADER = /^platform\/(winsim\/|win\/(client|wire|paths|shared_page|key_state_page|focus_page|hook_backlog)\.h$)/;

function walk(dir, keep, out = []) {
  if (!existsSync(dir)) return out;
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name.startsWith('.')) continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, keep, out);
    else if (keep(path)) out.push(path);
  }
  return out;
}

const breaches = [];
const rel = (p) => relative(root, p).split('\\').join('/');

// -- native: what a subsystem folder includes --
for (const folder of SUBSYSTEMS) {
  for (const file of walk(join(root, folder), (p) => /\.(h|hpp|cpp|cc)$/.test(p))) {
    readFileSync(file, 'utf8').split('\n').forEach((line, i) => {
      const m = /^\s*#\s*include\s*[<"]([^>"]+)[>"]/.exec(line);
      if (!m) return;
      const header = m[1];
      if (HOST_HEADER.test(header)) breaches.push(`${rel(file)}:${i + 1}: includes the host header <${header}>`);
      else if (SESSION_HEADER.test(header)) breaches.push(`${rel(file)}:${i + 1}: includes the session's internal "${header}"`);
    });
  }
}

// -- native: which folder includes which, and the modules' circles --
// The folders each native folder includes directly (docs/architecture.md, "Layers: what may call
// what"); a folder may include everything these reach in turn, and nothing else.
const NATIVE_LAYERS = {
  app: ['commands'],
  commands: ['shell', 'dock', 'files', 'config', 'app/settings'],
  dock: ['shell'],
  shell: ['files', 'shell/restore', 'app/settings'],
  files: ['app/settings'],
  config: ['platform/appshell'],
  'app/settings': ['platform/appshell'],
  'platform/appshell': ['platform/win', 'platform/net', 'app/records'],
  'app/records': ['base'],
  'platform/winsim': ['platform/win'],
  'platform/win': ['base'],
  'platform/net': ['base'],
  watchdog: ['shell/restore'],
  'shell/restore': ['platform/win', 'app/records'],
  base: [],
};
const nativeFolders = Object.keys(NATIVE_LAYERS).sort((a, b) => b.length - a.length);
const nativeFolderOf = (path) => nativeFolders.find((f) => path === f || path.startsWith(`${f}/`));
const reach = new Map();
function reachable(folder) {
  if (!reach.has(folder)) {
    const out = new Set();
    reach.set(folder, out);
    for (const next of NATIVE_LAYERS[folder]) {
      out.add(next);
      for (const further of reachable(next)) out.add(further);
    }
  }
  return reach.get(folder);
}

const nativeFiles = [...new Set(nativeFolders.map((f) => f.split('/')[0]))]
  .flatMap((top) => walk(join(root, top), (p) => /\.(h|hpp|cpp|cc)$/.test(p)))
  .map(rel)
  .filter((p) => nativeFolderOf(p));
const moduleOf = (path) => path.replace(/\.(h|hpp|cpp|cc)$/, '');
const nativeModules = new Set(nativeFiles.map(moduleOf));
const nativeGraph = new Map([...nativeModules].map((m) => [m, new Set()]));
for (const file of nativeFiles) {
  const from = nativeFolderOf(file);
  readFileSync(join(root, file), 'utf8').split('\n').forEach((line, i) => {
    const m = /^\s*#\s*include\s*"([^"]+)"/.exec(line);
    if (!m || !nativeModules.has(moduleOf(m[1]))) return;
    const to = nativeFolderOf(m[1]);
    if (to !== from && !reachable(from).has(to)) breaches.push(`${file}:${i + 1}: ${from}/ includes "${m[1]}" of ${to}/, which sits above it`);
    if (moduleOf(m[1]) !== moduleOf(file)) nativeGraph.get(moduleOf(file)).add(moduleOf(m[1]));
  });
}
// Two stand-in units are each one circle on purpose, let through with exactly these members: the
// session client with the calls of the simulated Windows it serves itself (the thread's windows and
// message queue, the last error) and the calls it makes in turn; the web-view shell's public headers
// with the internal state (shell_state.h) every call of theirs works on.
const WHOLE_UNITS = [
  ['platform/win/client', 'platform/win/imm32', 'platform/win/kernel32', 'platform/win/paths', 'platform/win/user32'],
  ['platform/appshell/app', 'platform/appshell/context', 'platform/appshell/native', 'platform/appshell/plugins',
   'platform/appshell/shell_state', 'platform/appshell/test_hooks', 'platform/appshell/window'],
].map((unit) => unit.join(' '));
for (const { members, way } of circlesOf(new Map([...nativeGraph].map(([m, to]) => [m, [...to]])))) {
  if (!WHOLE_UNITS.includes([...members].sort().join(' '))) breaches.push(`include circle: ${way.join(' → ')}`);
}

// -- web: modules, their imports, the bridge --
const webRoot = join(root, 'web');
const isModule = (p) => /\.(ts|tsx)$/.test(p) && !/\.test\.tsx?$/.test(p) && !/\.d\.ts$/.test(p) && !/vite(st)?\.config\.ts$/.test(p);
const modules = walk(webRoot, isModule);
const known = new Set(modules);

function resolveImport(from, spec) {
  if (!spec.startsWith('.')) return null;  // a package
  const base = resolve(dirname(from), spec);
  for (const candidate of [base, `${base}.ts`, `${base}.tsx`, join(base, 'index.ts'), join(base, 'index.tsx')]) {
    if (known.has(candidate)) return candidate;
  }
  return null;
}

// Every edge: imports and re-exports (type-only ones too: a circle of types still ties the modules to
// each other for whoever changes one) and lazy import() calls.
function importsOf(file, text) {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`])\/\/.*$/gm, '$1');
  const edges = [];
  const statement = /(?:^|[;\n])\s*(import|export)\s+(type\s+)?([^;]*?)\s*from\s*['"]([^'"]+)['"]/g;
  for (let m; (m = statement.exec(code)); ) edges.push(m[4]);
  for (const m of code.matchAll(/(?:^|[;\n])\s*import\s+['"]([^'"]+)['"]/g)) edges.push(m[1]);
  for (const m of code.matchAll(/\bimport\(\s*['"]([^'"]+)['"]\s*\)/g)) edges.push(m[1]);
  return edges.map((s) => resolveImport(file, s)).filter(Boolean);
}

const graph = new Map();
for (const file of modules) graph.set(file, [...new Set(importsOf(file, readFileSync(file, 'utf8')))]);

// The web folder of a module ('' for the entry beside the folders).
const folderOf = (file) => {
  const parts = relative(webRoot, file).split(/[\\/]/);
  return parts.length > 1 ? parts[0] : '';
};
// What each web folder may import besides itself. web/platform is the shell's page library: only
// web/api reaches it, so every page's window, event and bridge call goes through web/api. web/shared
// holds the pieces several windows' pages use. The dock's and the top bar's pages sit below the main
// surface, which embeds the dock bar and loads their windows.
const MAY_NOT_IMPORT = {
  api: ['desktop', 'dock', 'files', 'settings', 'topbar', 'shared', ''],
  shared: ['platform', 'desktop', 'dock', 'files', 'settings', 'topbar', ''],
  desktop: ['platform'],
  dock: ['platform', 'desktop'],
  topbar: ['platform', 'desktop'],
  files: ['platform'],
  settings: ['platform'],
  '': ['platform'],
};
// A page group reaches another only through that group's doorway: what the main surface's registry and
// view router load (its windows and surface parts), the props types of those, and the desktop's widget
// previews for the settings dialog. Whatever else two groups share lives in web/shared or web/common.
const DOORWAYS = {
  desktop: ['widgetPreview.tsx'],
  dock: ['BottomDock.tsx', 'DockWindow.tsx', 'FloatingBallWindow.tsx'],
  files: ['AppLauncher.tsx', 'FileBrowser.tsx', 'surfaceProps.ts'],
  settings: ['SettingsModal.tsx', 'settingsModalProps.ts'],
  topbar: ['TopBarWindow.tsx'],
};
for (const file of modules) {
  const from = folderOf(file);
  const refused = MAY_NOT_IMPORT[from] ?? [];
  for (const target of graph.get(file)) {
    const to = folderOf(target);
    if (to === from) continue;
    if (refused.includes(to)) breaches.push(`${rel(file)}: web/${from || '(entry)'} imports ${rel(target)} of web/${to || '(entry)'}`);
    else if (DOORWAYS[from] && DOORWAYS[to] && !DOORWAYS[to].includes(relative(join(webRoot, to), target).split('\\').join('/'))) {
      breaches.push(`${rel(file)}: web/${from} imports ${rel(target)}, which is not a doorway of web/${to} (${DOORWAYS[to].join(', ')})`);
    }
  }
}

// web/common is the leaf every group may use: its modules import nothing of the other web folders, not
// even types, so it can never close a circle.
const commonDir = join(webRoot, 'common');
for (const file of walk(commonDir, (p) => /\.(ts|tsx)$/.test(p))) {
  const text = readFileSync(file, 'utf8');
  for (const m of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(?\s*)['"](\.[^'"]+)['"]/g)) {
    const target = resolve(dirname(file), m[1]);
    if (target.startsWith(commonDir + '/') || target.startsWith(commonDir + '\\')) continue;
    const line = text.slice(0, m.index).split('\n').length;
    breaches.push(`${rel(file)}:${line}: web/common imports ${m[1]} from outside web/common`);
  }
}

// -- event names: only the table's ids (native) and web/api's EVENTS (pages) name an event --
const eventTable = join(root, 'app', 'records', 'event_table.json');
const eventNames = new Set(existsSync(eventTable) ? JSON.parse(readFileSync(eventTable, 'utf8')).events.map((e) => e.name) : []);

// The string literals of a C++ or TypeScript text with their lines; comments skipped.
function stringLiterals(text) {
  const out = [];
  let line = 1;
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '\n') line++;
    else if (c === '/' && text[i + 1] === '/') {
      while (i < text.length && text[i] !== '\n') i++;
      line++;
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      const stop = end < 0 ? text.length : end + 2;
      line += (text.slice(i, stop).match(/\n/g) ?? []).length;
      i = stop - 1;
    } else if (c === '"' || c === "'" || c === '`') {
      let j = i + 1;
      let value = '';
      while (j < text.length && text[j] !== c && text[j] !== '\n') {
        if (text[j] === '\\') j++;
        value += text[j++];
      }
      out.push({ value, line });
      i = j;
    }
  }
  return out;
}
for (const folder of SUBSYSTEMS) {
  for (const file of walk(join(root, folder), (p) => /\.(h|hpp|cpp|cc)$/.test(p))) {
    for (const { value, line } of stringLiterals(readFileSync(file, 'utf8'))) {
      if (eventNames.has(value)) breaches.push(`${rel(file)}:${line}: names the event "${value}" itself; use records::EventId::${value.replaceAll('-', '_')}`);
    }
  }
}
for (const file of modules) {
  if (folderOf(file) === 'api') continue;
  for (const { value, line } of stringLiterals(readFileSync(file, 'utf8'))) {
    if (eventNames.has(value)) breaches.push(`${rel(file)}:${line}: names the event '${value}' outside web/api; use EVENTS or its helper`);
  }
}

// -- what the two programs share is spelled once --
// The main program and the watchdog append to one recovery log: its name, its ".previous.log" twin and
// the rotation size are its one writer's; and they read one marker. A second spelling is a second
// writer or record that can drift apart.
// `literal` is asked of each string literal, `code` of the text outside comments and literals.
const SPELLED_ONCE = [
  { what: "the recovery log's name", home: 'shell/restore/recovery_log', literal: (v) => /^system-state-recovery(\.previous)?\.log$/.test(v) },
  { what: 'a log\'s ".previous.log" twin', home: 'shell/restore/recovery_log', literal: (v) => v.includes('.previous.log') },
  // The size beside a name of a log or a rotation (other reads are capped at 512 KiB too).
  { what: "the logs' rotation size", home: 'shell/restore/recovery_log', code: /(?=.*(log|rotat))(?=.*(\b52428[78]\b|\b0x80000\b|\b512\s*\*\s*1024\b|\b1024\s*\*\s*512\b))/i },
  // The marker's records, which both programs read (each by its own rule), are declared once.
  { what: "a record of the recovery marker", verb: 'declares', home: 'app/records/recovery_marker', code: /\b(struct|class)\s+(RecoveryMarker|DesktopIconRecovery|TaskbarRecoverySnapshot|TaskbarWindowRecoveryState)\s*[{:]|\busing\s+(RecoveryMarker|DesktopIconRecovery|TaskbarRecoverySnapshot|TaskbarWindowRecoveryState)\s*=/ },
];
// The text with comments and literals blanked, lines kept.
function codeOf(text) {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '/' && text[i + 1] === '/') {
      while (i < text.length && text[i] !== '\n') i++;
      out += '\n';
    } else if (c === '/' && text[i + 1] === '*') {
      const end = text.indexOf('*/', i + 2);
      const stop = end < 0 ? text.length : end + 2;
      out += text.slice(i, stop).replace(/[^\n]/g, ' ');
      i = stop - 1;
    } else if (c === '"' || c === "'") {
      let j = i + 1;
      while (j < text.length && text[j] !== c && text[j] !== '\n') j += text[j] === '\\' ? 2 : 1;
      out += ' '.repeat(j - i + 1);
      i = j;
    } else out += c;
  }
  return out;
}
for (const folder of SUBSYSTEMS) {
  for (const file of walk(join(root, folder), (p) => /\.(h|hpp|cpp|cc)$/.test(p))) {
    const module = moduleOf(rel(file));
    const text = readFileSync(file, 'utf8');
    const literals = stringLiterals(text);
    const code = codeOf(text).split('\n');
    for (const rule of SPELLED_ONCE) {
      if (module === rule.home) continue;
      const where = (line) => breaches.push(`${rel(file)}:${line}: ${rule.verb ?? 'spells'} ${rule.what}, which only ${rule.home} may`);
      if (rule.literal) for (const { value, line } of literals) if (rule.literal(value)) where(line);
      if (rule.code) code.forEach((l, i) => rule.code.test(l) && where(i + 1));
    }
  }
}

// -- Windows constants by name --
// platform/win keeps the Windows names; a subsystem that writes one of them as a number, with the name
// in a comment beside it (and not in its code), takes the name instead.
const WIN_CONSTANTS = new Set(
  walk(join(root, 'platform', 'win'), (p) => /\.h$/.test(p)).flatMap((file) =>
    [...readFileSync(file, 'utf8').matchAll(/^\s*(?:inline\s+)?constexpr\s+[\w:<>]+\s+([A-Z][A-Z0-9_]+)\s*=/gm)].map((m) => m[1])),
);
for (const folder of SUBSYSTEMS) {
  for (const file of walk(join(root, folder), (p) => /\.(h|hpp|cpp|cc)$/.test(p))) {
    const lines = readFileSync(file, 'utf8').split('\n');
    const code = codeOf(lines.join('\n')).split('\n');
    lines.forEach((line, i) => {
      const comment = line.indexOf('//');
      if (comment < 0 || !/\b(0x[0-9a-fA-F]+|\d+)u?l*\b/i.test(code[i])) return;
      for (const [name] of line.slice(comment).matchAll(/\b[A-Z][A-Z0-9_]{2,}\b/g)) {
        if (WIN_CONSTANTS.has(name) && !new RegExp(`\\b${name}\\b`).test(code[i])) breaches.push(`${rel(file)}:${i + 1}: writes ${name} as a number; use win::${name}`);
      }
    });
  }
}

// Circles: every strongly connected component of more than one node (or a node reaching itself), each
// as one shortest way round from its first node in name order.
function circlesOf(graph) {
  let counter = 0;
  const index = new Map(), low = new Map(), onStack = new Set(), stack = [], found = [];
  function strongConnect(v) {
    index.set(v, counter);
    low.set(v, counter++);
    stack.push(v);
    onStack.add(v);
    for (const w of graph.get(v) ?? []) {
      if (!index.has(w)) {
        strongConnect(w);
        low.set(v, Math.min(low.get(v), low.get(w)));
      } else if (onStack.has(w)) low.set(v, Math.min(low.get(v), index.get(w)));
    }
    if (low.get(v) !== index.get(v)) return;
    const component = [];
    for (let w; w !== v; ) {
      w = stack.pop();
      onStack.delete(w);
      component.push(w);
    }
    if (component.length > 1 || (graph.get(v) ?? []).includes(v)) found.push({ members: component, way: wayRound(graph, component) });
  }
  for (const v of [...graph.keys()].sort()) if (!index.has(v)) strongConnect(v);
  return found;
}

function wayRound(graph, component) {
  const members = new Set(component);
  const start = [...component].sort()[0];
  const before = new Map([[start, null]]);
  const queue = [start];
  while (queue.length) {
    const v = queue.shift();
    for (const w of graph.get(v) ?? []) {
      if (!members.has(w)) continue;
      if (w === start) {
        const path = [];
        for (let x = v; x !== null; x = before.get(x)) path.unshift(x);
        return [...path, start];
      }
      if (!before.has(w)) {
        before.set(w, v);
        queue.push(w);
      }
    }
  }
  return [...component].sort();
}
for (const { way } of circlesOf(graph)) breaches.push(`import circle: ${way.map(rel).join(' → ')}`);

if (breaches.length) {
  for (const b of breaches) console.error(b);
  console.error(`${breaches.length} layer rule(s) broken`);
  process.exit(1);
}
console.log(`layers: ${nativeModules.size} native and ${modules.length} web modules keep the rules`);
