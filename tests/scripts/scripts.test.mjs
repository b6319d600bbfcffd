// The scripts as a newcomer meets them: --help prints the usage and does nothing else (no build folder
// made, no program started), and a page bundle is put in place whole, so a reader beside a rebuild
// never meets a missing or half written file.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, spawnSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readlinkSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';

const root = resolve(import.meta.dirname, '../..');
const placeScript = join(root, 'web/place_bundle.cmake');

test('--help prints the usage and ends without building or starting anything', () => {
  const scratch = mkdtempSync(join(tmpdir(), 'scripts-help-'));
  try {
    const build = join(scratch, 'build');
    for (const [script, first] of [
      ['run', 'Usage: scripts/run'],
      ['build', 'Configures and builds'],
      ['test', 'Builds everything'],
      ['configure', 'Configures build/'],
      ['bootstrap', 'Installs what the build'],
    ]) {
      for (const flag of ['--help', '-h']) {
        const r = spawnSync(join(root, 'scripts', script), [flag], {
          encoding: 'utf8',
          env: { ...process.env, ORVELANE_BUILD_DIR: build, ORVELANE_RUN_DIR: join(scratch, 'run') },
          timeout: 30_000,
        });
        assert.equal(r.status, 0, `${script} ${flag}: ${r.stderr}`);
        assert.ok(r.stdout.startsWith(first), `${script} ${flag}: ${r.stdout}`);
        assert.equal(existsSync(build) || existsSync(join(scratch, 'run')), false, `${script} ${flag} made a folder`);
      }
    }
    const run = spawnSync(join(root, 'scripts/run'), ['--stand-ins', '--help'], { encoding: 'utf8', env: { ...process.env, ORVELANE_BUILD_DIR: build } });
    assert.equal(run.status, 0);
    assert.match(run.stdout, /--screenshot FILE/);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});

function place(dist, step) {
  return new Promise((done, fail) =>
    execFile('cmake', [`-DDIST=${dist}`, `-DSTEP=${step}`, '-P', placeScript], (error, _out, stderr) => (error ? fail(new Error(stderr)) : done())),
  );
}

// A bundle of one page and one stylesheet, each naming its build and padded, so a torn file shows.
function buildInto(dir, n) {
  mkdirSync(join(dir, 'assets'), { recursive: true });
  writeFileSync(join(dir, 'index.html'), `build ${n} `.padEnd(4096, '.'));
  writeFileSync(join(dir, 'assets', 'index.css'), `build ${n} `.padEnd(4096, '-'));
}

test('a bundle built beside the old one replaces it whole', async () => {
  const scratch = mkdtempSync(join(tmpdir(), 'scripts-bundle-'));
  try {
    const dist = join(scratch, 'web-dist');
    // A plain folder, as builds before the link left it, becomes the link once (a folder cannot be
    // renamed over whole, so readers are asked in only from the link on).
    buildInto(dist, 0);
    await place(dist, 'clear');
    buildInto(`${dist}.next`, 1);
    await place(dist, 'place');
    assert.equal(readlinkSync(dist), 'web-dist.a');
    assert.equal(existsSync(`${dist}.before`), false);
    let n = 0;
    let stop = false;
    const misses = [];
    // The reader: every file it asks for is there and whole, from one build or the next.
    const reader = (async () => {
      let reads = 0;
      while (!stop || reads < 200) {
        for (const file of ['index.html', 'assets/index.css']) {
          try {
            const text = readFileSync(join(dist, file), 'utf8');
            if (text.length !== 4096 || !/^build \d+ /.test(text)) misses.push(`${file}: torn`);
          } catch (error) {
            misses.push(`${file}: ${error.code}`);
          }
        }
        reads += 1;
        await new Promise((r) => setImmediate(r));
      }
    })();
    for (n = 2; n <= 13; n += 1) {
      await place(dist, 'clear');
      assert.equal(existsSync(`${dist}.next`), false);
      buildInto(`${dist}.next`, n);
      await place(dist, 'place');
      assert.ok(lstatSync(dist).isSymbolicLink());
      assert.ok(readFileSync(join(dist, 'index.html'), 'utf8').startsWith(`build ${n} `));
      assert.equal(readlinkSync(dist), n % 2 ? 'web-dist.a' : 'web-dist.b');
      // The tree before stays for readers still inside it.
      assert.ok(readFileSync(join(scratch, n % 2 ? 'web-dist.b' : 'web-dist.a', 'index.html'), 'utf8').startsWith(`build ${n - 1} `));
    }
    stop = true;
    await reader;
    assert.deepEqual(misses, []);
  } finally {
    rmSync(scratch, { recursive: true, force: true });
  }
});
