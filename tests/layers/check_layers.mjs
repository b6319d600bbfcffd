// The layer rules the build checks: subsystem code reaches the machine only through platform/ and
// base/, pages reach native code only through web/api, and the web modules form no import circle.
// Usage: node tests/layers/check_layers.mjs [SOURCE_ROOT]; prints each breach and exits 1 on any.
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

// Runtime edges: value imports, re-exports and lazy import() calls; type-only ones vanish at build time.
function importsOf(file, text) {
  const code = text.replace(/\/\*[\s\S]*?\*\//g, '').replace(/(^|[^:'"`])\/\/.*$/gm, '$1');
  const edges = [];
  const statement = /(?:^|[;\n])\s*(import|export)\s+(type\s+)?([^;]*?)\s*from\s*['"]([^'"]+)['"]/g;
  for (let m; (m = statement.exec(code)); ) {
    if (m[2]) continue;
    const clause = m[3].trim();
    // `import { type A, type B } from` carries nothing at run time either.
    const braces = /^\{([^}]*)\}$/.exec(clause);
    if (braces && braces[1].split(',').every((n) => !n.trim() || /^type\s/.test(n.trim()))) continue;
    edges.push(m[4]);
  }
  for (const m of code.matchAll(/(?:^|[;\n])\s*import\s+['"]([^'"]+)['"]/g)) edges.push(m[1]);
  for (const m of code.matchAll(/\bimport\(\s*['"]([^'"]+)['"]\s*\)/g)) edges.push(m[1]);
  return edges.map((s) => resolveImport(file, s)).filter(Boolean);
}

const graph = new Map();
const platformDir = join(webRoot, 'platform');
const apiDir = join(webRoot, 'api');
for (const file of modules) {
  const text = readFileSync(file, 'utf8');
  graph.set(file, [...new Set(importsOf(file, text))]);
  const inside = (dir) => file.startsWith(dir + '/') || file.startsWith(dir + '\\');
  if (inside(platformDir) || inside(apiDir)) continue;
  // The bridge's calls: invoke and the raw socket are web/api's alone.
  const fromPlatform = /import\s*\{([^}]*)\}\s*from\s*['"]((?:\.\.?\/)+(?:[\w-]+\/)*platform(?:\/[\w-]+)?)['"]/g;
  for (const m of text.matchAll(fromPlatform)) {
    const names = m[1].split(',').map((n) => n.trim().replace(/^type\s+/, '').split(/\s+as\s+/)[0]);
    for (const n of names.filter((x) => x === 'invoke' || x === 'Bridge')) {
      const line = text.slice(0, m.index).split('\n').length;
      breaches.push(`${rel(file)}:${line}: calls the bridge (${n}) outside web/api`);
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

// Circles: every strongly connected component of more than one module, or a module importing itself.
let counter = 0;
const index = new Map(), low = new Map(), onStack = new Set(), stack = [];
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
  if (component.length > 1 || (graph.get(v) ?? []).includes(v)) breaches.push(`import circle: ${describeCircle(component)}`);
}

// One shortest way round the component, from its first module in name order.
function describeCircle(component) {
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
        for (let x = v; x !== null; x = before.get(x)) path.unshift(rel(x));
        return [...path, rel(start)].join(' → ');
      }
      if (!before.has(w)) {
        before.set(w, v);
        queue.push(w);
      }
    }
  }
  return component.map(rel).sort().join(', ');
}
for (const v of [...graph.keys()].sort()) if (!index.has(v)) strongConnect(v);

if (breaches.length) {
  for (const b of breaches) console.error(b);
  console.error(`${breaches.length} layer rule(s) broken`);
  process.exit(1);
}
console.log(`layers: ${SUBSYSTEMS.length} subsystem folders and ${modules.length} web modules keep the rules`);
