// Websites and the two icon services of favicon lookups. Sites are chosen by the Host header (its port
// dropped) and serve /favicon.ico; the services serve /ip3/<host>.ico (by host name) and /faviconV2
// (by the origin in `url`). Both answer what a test set for the host, else 404.
// Controls (POST /__standin/favicon/<action>):
//   site {host, ...answer}           what http(s)://<host>/favicon.ico answers
//   service {which, host, ...answer} the same for a service ("siteIcons" or "favicons") asked about <host>
//   reset                            every answer forgotten, held connections let go
//   release                          connections held by `hang` are destroyed
//   canary                           {port, connections}: a listener on another loopback port that a
//                                    fetch must never reach
// An answer: {status=200, body, contentType, contentTypeLatin1, chunked, headMs, trickleMs, hang,
//   location, loop, chain}. body: "png" | "ico" | "svg" | "html" | "html-blank" | "empty" | {png: N bytes}
//   | {text} | {hex}; contentTypeLatin1: a Content-Type header with bytes above 0x7E; chunked: no length;
//   headMs: the head after that many ms; trickleMs: the body in pieces spread over that many ms; hang:
//   never any answer; location: a redirect (status 302 unless given); loop: a redirect to itself;
//   chain: N redirects through ?hop=k before the answer.
import { createServer as createNetServer } from 'node:net';

export const name = 'favicon';
export const addresses = ['siteIcons', 'favicons'];
export const scheme = 'https';

// A real 1 x 1 PNG.
const PNG = Buffer.from(
  '89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c4890000000d4944415478da63f8cfc0f01f0005000201a1d2a5be0000000049454e44ae426082',
  'hex',
);
const ICO = Buffer.concat([Buffer.from('00000100010001010000010020003000000016000000', 'hex'), Buffer.alloc(48)]);
const SVG = Buffer.from('<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16"><circle cx="8" cy="8" r="7" fill="#3a7"/></svg>');

function bodyOf(spec) {
  if (spec === undefined || spec === 'png') return PNG;
  if (spec === 'ico') return ICO;
  if (spec === 'svg') return SVG;
  if (spec === 'html') return Buffer.from('<!DOCTYPE html><html><body>Not found</body></html>');
  if (spec === 'html-blank') return Buffer.from('\r\n\n  \t<html><body>Not found</body></html>');
  if (spec === 'empty') return Buffer.alloc(0);
  if (typeof spec === 'object' && typeof spec.png === 'number') {
    const out = Buffer.alloc(spec.png, 0x78);
    PNG.copy(out, 0, 0, Math.min(PNG.length, spec.png));
    return out;
  }
  if (typeof spec === 'object' && typeof spec.hex === 'string') return Buffer.from(spec.hex, 'hex');
  if (typeof spec === 'object' && typeof spec.text === 'string') return Buffer.from(spec.text);
  return PNG;
}

const hostOf = (req) => String(req.headers.host ?? '').replace(/:\d+$/, '').toLowerCase();

export function register(standin) {
  const sites = new Map();
  const services = { siteIcons: new Map(), favicons: new Map() };
  const held = new Set();
  let canaryConnections = 0;
  const canary = createNetServer((socket) => {
    canaryConnections += 1;
    socket.destroy();
  });
  const canaryReady = new Promise((resolve) => canary.listen(0, '127.0.0.1', resolve));
  canary.unref();

  const answer = (req, spec) => {
    if (!spec) return { status: 404, headers: { 'content-type': 'text/plain' }, body: 'no icon' };
    const hop = Number(req.query.get('hop') ?? 0);
    const self = `${req.origin}${req.path}`;
    if (spec.loop) return { status: 302, headers: { location: `${self}?loop=1` }, body: '' };
    if (spec.chain && hop < spec.chain) return { status: 302, headers: { location: `${self}?hop=${hop + 1}` }, body: '' };
    if (spec.location) return { status: spec.status ?? 302, headers: { location: spec.location }, body: '' };
    const body = bodyOf(spec.body);
    const headers = {};
    if (spec.contentType) headers['content-type'] = spec.contentType;
    if (spec.contentTypeLatin1) headers['content-type'] = Buffer.from(spec.contentTypeLatin1, 'utf8').toString('latin1');
    const status = spec.status ?? 200;
    if (!spec.hang && !spec.headMs && !spec.trickleMs && !spec.chunked) return { status, headers, body };
    return {
      status,
      headers,
      async stream(res) {
        if (spec.hang) {
          held.add(res);
          res.on('close', () => held.delete(res));
          return;  // nothing more, ever (until release)
        }
        res.on('close', () => held.delete(res));
        held.add(res);
        if (spec.trickleMs) {
          const pieces = 16;
          const size = Math.ceil(body.length / pieces);
          for (let i = 0; i < pieces && !res.destroyed; i += 1) {
            res.write(body.subarray(i * size, (i + 1) * size));
            await new Promise((r) => setTimeout(r, spec.trickleMs / pieces));
          }
        } else {
          const step = 65536;
          for (let i = 0; i < body.length && !res.destroyed; i += step) {
            if (!res.write(body.subarray(i, i + step))) await new Promise((r) => res.once('drain', r));
          }
        }
        if (!res.destroyed) res.end();
      },
      // The head waits for headMs (the stream form writes it after the delay).
      delayHeadMs: spec.headMs,
    };
  };

  standin.route('GET', '/favicon.ico', (req) => answer(req, sites.get(hostOf(req))));
  standin.route('GET', /^\/ip3\/.+\.ico$/, (req) => {
    const host = decodeURIComponent(req.path.slice('/ip3/'.length, -'.ico'.length));
    return answer(req, services.siteIcons.get(host.toLowerCase()));
  });
  standin.route('GET', '/faviconV2', (req) => {
    const origin = req.query.get('url') ?? '';
    const host = origin.replace(/^[a-z][a-z0-9+.-]*:\/\//i, '').toLowerCase();
    return answer(req, services.favicons.get(host));
  });

  standin.control('site', (args) => {
    sites.set(String(args.host).toLowerCase(), args);
  });
  standin.control('service', (args) => {
    if (!services[args.which]) throw new Error('which is siteIcons or favicons');
    services[args.which].set(String(args.host).toLowerCase(), args);
  });
  const release = () => {
    for (const res of held) res.destroy();
    held.clear();
  };
  standin.control('release', release);
  standin.control('reset', () => {
    release();
    sites.clear();
    services.siteIcons.clear();
    services.favicons.clear();
    canaryConnections = 0;
  });
  standin.control('canary', async () => {
    await canaryReady;
    return { port: canary.address().port, connections: canaryConnections };
  });
}
