#!/usr/bin/env node
// The remote-services stand-in: the maker's update server and web API (one route module per service in
// routes/) on loopback over HTTP and HTTPS with a throw-away certificate. Started by the tests and by
// `scripts/run --stand-ins`. README.md beside this file describes the options, the control API and how
// to add a route module.
//   node tests/standin/server.mjs [--info FILE] [--http-port N] [--https-port N] [--exit-on-stdin-close]
// Once listening it prints one line "standin " + the info JSON (also written to --info FILE).
import { readdirSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startStandin } from './core.mjs';
import { makeSigner } from './minisign.mjs';
import { makeCertificates } from './tls.mjs';

function option(name) {
  const i = process.argv.indexOf(name);
  return i >= 0 ? process.argv[i + 1] : undefined;
}

const here = dirname(fileURLToPath(import.meta.url));
const routeDir = join(here, 'routes');
const modules = [];
for (const file of readdirSync(routeDir).filter((f) => f.endsWith('.mjs')).sort()) {
  modules.push(await import(pathToFileURL(join(routeDir, file)).href));
}

const tls = makeCertificates();
let standin;
let stopping = false;
const stop = async (code) => {
  if (stopping) return;
  stopping = true;
  await standin?.stop().catch(() => {});
  rmSync(tls.dir, { recursive: true, force: true });
  process.exit(code);
};
process.on('SIGTERM', () => void stop(0));
process.on('SIGINT', () => void stop(0));
process.on('exit', () => rmSync(tls.dir, { recursive: true, force: true }));
if (process.argv.includes('--exit-on-stdin-close')) {
  process.stdin.on('end', () => void stop(0));
  process.stdin.on('close', () => void stop(0));
  process.stdin.resume();
}

try {
  standin = await startStandin({
    modules,
    signer: makeSigner(),
    tls,
    httpPort: Number(option('--http-port') ?? 0),
    httpsPort: Number(option('--https-port') ?? 0),
  });
} catch (e) {
  console.error(`the stand-in cannot start: ${e?.message ?? e}`);
  await stop(1);
}
const infoFile = option('--info');
if (infoFile) writeFileSync(infoFile, JSON.stringify(standin.info));
process.stdout.write(`standin ${JSON.stringify(standin.info)}\n`);
