// The maker's update server: the signed manifest and its signature, the installer package, the update
// policy and a hot-update target page. Controls (POST /__standin/update/<action>):
//   release {version, notes?, tamper?}  the manifest offers this version (tamper: the package changes after signing)
//   policy {policy}                     /update-policy.json answers this (an object, or a text as it stands)
//   hot {html}                          the hot-update page
import { json, text } from '../core.mjs';

export const name = 'update';
export const address = 'update';

const CURRENT = '0.4.1';
const DEFAULT_POLICY = { minSupportedVersion: '0.1.0' };
const DEFAULT_HOT_PAGE =
  '<!doctype html><html lang="zh-CN"><head><meta charset="utf-8"><title>在线更新</title></head>' +
  '<body><h1 id="hot-update">在线更新页面</h1></body></html>';

function packageBytes(version) {
  return Buffer.from(`MZ stand-in installer ${version}\n`.repeat(2048));
}

export function register(standin) {
  let release = { version: CURRENT, notes: '', tamper: false };
  let policy = DEFAULT_POLICY;
  let hotPage = DEFAULT_HOT_PAGE;

  const packagePath = (v) => `/downloads/orvelane-rireririv_${v}_x64-setup.exe`;
  const manifest = (origin) => {
    const bytes = packageBytes(release.version);
    return JSON.stringify({
      version: release.version,
      notes: release.notes,
      pub_date: '2026-12-01T00:00:00Z',
      platforms: {
        'windows-x86_64': {
          url: origin + packagePath(release.version),
          signature: Buffer.from(standin.signer.signFile(bytes)).toString('base64'),
        },
      },
    });
  };

  standin.route('GET', '/latest.json', (req) => text(manifest(req.origin), 200, 'application/json'));
  standin.route('GET', '/latest.json.sig', (req) => text(standin.signer.signFile(manifest(req.origin))));
  standin.route('GET', /^\/downloads\/[^/]+$/, (req) => {
    if (req.path !== packagePath(release.version)) return text('no such package', 404);
    const bytes = packageBytes(release.version);
    if (release.tamper) bytes[bytes.length - 2] ^= 0x20;
    return { status: 200, headers: { 'content-type': 'application/octet-stream' }, body: bytes };
  });
  standin.route('GET', '/update-policy.json', () =>
    typeof policy === 'string' ? text(policy, 200, 'application/json') : json(policy),
  );
  standin.route('GET', /^\/hot\/(index\.html)?$/, () => text(hotPage, 200, 'text/html; charset=utf-8'));

  standin.control('release', (args) => {
    release = { version: String(args.version ?? CURRENT), notes: String(args.notes ?? ''), tamper: args.tamper === true };
    return { package: packagePath(release.version), size: packageBytes(release.version).length };
  });
  standin.control('policy', (args) => {
    policy = args.policy ?? DEFAULT_POLICY;
  });
  standin.control('hot', (args) => {
    hotPage = String(args.html ?? DEFAULT_HOT_PAGE);
  });
}
