// The core of the remote-services stand-in: one HTTP and one HTTPS listener on loopback, the routes that
// route modules register, per-route fault modes, a request log and the control API under /__standin/.
import { createServer as createHttpServer, STATUS_CODES } from 'node:http';
import { createServer as createHttpsServer } from 'node:https';
import { createServer as createNetServer } from 'node:net';

const CONTROL_PREFIX = '/__standin/';

export const FAULT_MODES = [
  'slow-connect', // every new connection waits `ms` before it is read (HTTPS: before the TLS handshake)
  'slow-head', // the answer starts after `ms`
  'slow-body', // head and half the body at once, the rest after `ms`
  'status', // the answer is `status` (404, 500, an unlisted code such as 599) with an empty body
  'malformed', // the route's body cut in half
  'duplicate-keys', // the route's JSON object with its first key written twice
  'oversized', // the route's JSON object padded to `bytes` (default 131072), sent chunked when `chunked`
  'body', // `body` as given, with `status` (200) and `contentType`
  'head-405', // HEAD answered 405; other methods unchanged
];

export function json(value, status = 200, headers = {}) {
  return { status, headers: { 'content-type': 'application/json; charset=utf-8', ...headers }, body: JSON.stringify(value) };
}

export function text(body, status = 200, contentType = 'text/plain; charset=utf-8') {
  return { status, headers: { 'content-type': contentType }, body };
}

const CORS = {
  'access-control-allow-origin': '*',
  'access-control-allow-methods': 'GET, HEAD, POST, PUT, DELETE, OPTIONS',
  'access-control-allow-headers': '*',
  'access-control-expose-headers': '*',
};

function readBody(req) {
  return new Promise((resolve) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => resolve(Buffer.concat(chunks)));
    req.on('error', () => resolve(Buffer.concat(chunks)));
  });
}

function bodyText(response) {
  const b = response.body ?? '';
  return Buffer.isBuffer(b) ? b.toString('utf8') : String(b);
}

function duplicateFirstKey(source) {
  let value;
  try {
    value = JSON.parse(source);
  } catch {
    value = null;
  }
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return '{"x":1,"x":1}';
  const keys = Object.keys(value);
  if (keys.length === 0) return '{"x":1,"x":1}';
  const first = `${JSON.stringify(keys[0])}:${JSON.stringify(value[keys[0]])}`;
  return `{${first},${source.slice(source.indexOf('{') + 1)}`;
}

function padded(source, bytes) {
  let value;
  try {
    value = JSON.parse(source);
  } catch {
    value = null;
  }
  const base = value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
  const overhead = JSON.stringify({ padding: '', ...base }).length;
  return JSON.stringify({ padding: 'x'.repeat(Math.max(0, bytes - overhead)), ...base });
}

// The response a fault makes of the route's own answer.
function faulted(response, fault, method) {
  switch (fault.mode) {
    case 'status':
      return { status: fault.status ?? 500, headers: {}, body: '' };
    case 'head-405':
      return method === 'HEAD' ? { status: 405, headers: { allow: 'GET' }, body: '' } : response;
    case 'malformed': {
      const t = bodyText(response);
      return { ...response, body: t.slice(0, Math.max(1, Math.floor(t.length / 2))) };
    }
    case 'duplicate-keys':
      return { ...response, body: duplicateFirstKey(bodyText(response)) };
    case 'oversized':
      return { ...response, body: padded(bodyText(response), fault.bytes ?? 131072), chunked: fault.chunked === true };
    case 'body':
      return {
        status: fault.status ?? 200,
        headers: { 'content-type': fault.contentType ?? 'application/json; charset=utf-8' },
        body: fault.body ?? '',
      };
    default:
      return response;
  }
}

function write(res, response, delayBodyMs) {
  // A streamed answer: the route writes its own chunks to `res` (and ends or breaks the connection).
  if (typeof response.stream === 'function' && response.body === undefined) {
    const status = response.status ?? 200;
    res.writeHead(status, STATUS_CODES[status] ?? 'Unlisted', { ...CORS, ...(response.headers ?? {}) });
    Promise.resolve()
      .then(() => response.stream(res))
      .catch(() => res.destroy());
    return;
  }
  const body = Buffer.isBuffer(response.body) ? response.body : Buffer.from(String(response.body ?? ''));
  const headers = { ...CORS, ...(response.headers ?? {}) };
  if (!response.chunked) headers['content-length'] = String(body.length);
  const status = response.status ?? 200;
  res.writeHead(status, STATUS_CODES[status] ?? 'Unlisted', headers);
  if (!delayBodyMs) {
    res.end(body);
    return;
  }
  const half = Math.floor(body.length / 2);
  res.write(body.subarray(0, half));
  const timer = setTimeout(() => {
    if (!res.destroyed) res.end(body.subarray(half));
  }, delayBodyMs);
  res.on('close', () => clearTimeout(timer));
}

export async function startStandin({ modules, signer, tls, host = '127.0.0.1', httpPort = 0, httpsPort = 0 }) {
  const routes = [];
  const controls = new Map();
  const faults = new Map(); // path (or "*" for the listener) -> fault
  const log = [];
  let seq = 0;
  const info = { pid: process.pid, http: '', https: '', ca: tls.caFile, spki: tls.spki, pubkey: signer.pubkey, addresses: {} };

  const takeFault = (path, method) => {
    const fault = faults.get(path);
    if (!fault) return null;
    if (fault.mode === 'head-405' && method !== 'HEAD') return null;
    if (fault.times !== undefined && --fault.times <= 0) faults.delete(path);
    return fault;
  };

  const control = async (req, res, path, body) => {
    const reply = (value, status = 200) => write(res, json(value, status));
    const action = path.slice(CONTROL_PREFIX.length);
    let args = {};
    if (body.length > 0) {
      try {
        args = JSON.parse(body.toString('utf8'));
      } catch {
        return reply({ error: 'control bodies are JSON' }, 400);
      }
    }
    if (action === 'info') return reply(info);
    if (action === 'log') {
      if (req.method === 'DELETE') log.length = 0;
      return reply(req.method === 'DELETE' ? [] : log);
    }
    if (action === 'faults') {
      if (req.method === 'DELETE') {
        faults.clear();
        return reply({});
      }
      if (!FAULT_MODES.includes(args.mode) || typeof args.path !== 'string') {
        return reply({ error: `a fault needs a path and one of the modes ${FAULT_MODES.join(', ')}` }, 400);
      }
      faults.set(args.mode === 'slow-connect' ? '*' : args.path, { ...args });
      return reply({});
    }
    const handler = controls.get(action);
    if (!handler) return reply({ error: `no control ${action}` }, 404);
    try {
      return reply((await handler(args)) ?? {});
    } catch (e) {
      return reply({ error: String(e?.message ?? e) }, 400);
    }
  };

  const handle = (scheme) => async (req, res) => {
    res.on('error', () => {});
    const url = new URL(req.url ?? '/', `${scheme}://${req.headers.host ?? host}`);
    const body = await readBody(req);
    if (url.pathname.startsWith(CONTROL_PREFIX)) return control(req, res, url.pathname, body);
    const entry = {
      seq: ++seq,
      time: Date.now(),
      scheme,
      method: req.method,
      path: url.pathname,
      query: url.search,
      headers: req.headers,
      rawHeaders: req.rawHeaders,
      status: 0,
      fault: null,
    };
    log.push(entry);
    if (req.method === 'OPTIONS') {
      entry.status = 204;
      return write(res, { status: 204, body: '' });
    }
    const method = req.method === 'HEAD' ? 'GET' : req.method;
    const route = routes.find((r) => r.methods.includes(method) && (typeof r.path === 'string' ? r.path === url.pathname : r.path.test(url.pathname)));
    const request = {
      method: req.method,
      path: url.pathname,
      query: url.searchParams,
      headers: req.headers,
      body,
      scheme,
      origin: `${scheme}://${url.host}`,
      text: () => body.toString('utf8'),
      json: () => JSON.parse(body.toString('utf8')),
    };
    let response;
    try {
      response = route ? await route.handler(request) : text('not found', 404);
    } catch (e) {
      response = text(`route failed: ${e?.message ?? e}`, 500);
    }
    const fault = takeFault(url.pathname, req.method);
    entry.fault = fault ? fault.mode : null;
    const final = fault ? faulted(response, fault, req.method) : response;
    entry.status = final.status ?? 200;
    const go = () => {
      if (!res.destroyed) write(res, final, fault?.mode === 'slow-body' ? fault.ms ?? 10_000 : 0);
    };
    // A slow-head fault, or a route's own late head.
    const headDelay = fault?.mode === 'slow-head' ? fault.ms ?? 10_000 : final.delayHeadMs;
    if (headDelay) {
      const timer = setTimeout(go, headDelay);
      res.on('close', () => clearTimeout(timer));
    } else {
      go();
    }
  };

  const inner = {
    http: createHttpServer(handle('http')),
    https: createHttpsServer({ key: tls.key, cert: tls.cert }, handle('https')),
  };
  // Connections are accepted here and handed on, so a slow-connect fault can hold them first.
  const listen = (name, port) =>
    new Promise((resolve, reject) => {
      const outer = createNetServer((socket) => {
        socket.on('error', () => {});
        const fault = faults.get('*');
        const pass = () => {
          if (!socket.destroyed) inner[name].emit('connection', socket);
        };
        if (!fault) return pass();
        if (fault.times !== undefined && --fault.times <= 0) faults.delete('*');
        const timer = setTimeout(pass, fault.ms ?? 10_000);
        socket.on('close', () => clearTimeout(timer));
      });
      outer.on('error', reject);
      outer.listen(port, host, () => resolve(outer));
    });
  const outers = [await listen('http', httpPort), await listen('https', httpsPort)];
  info.http = `http://${host}:${outers[0].address().port}`;
  info.https = `https://${host}:${outers[1].address().port}`;

  for (const mod of modules) {
    const api = {
      signer,
      info: () => info,
      route(methods, path, handler) {
        routes.push({ methods: [].concat(methods), path, handler });
      },
      control(action, handler) {
        controls.set(`${mod.name}/${action}`, handler);
      },
    };
    await mod.register(api);
    for (const address of [].concat(mod.addresses ?? [], mod.address ?? [])) {
      info.addresses[address] = mod.scheme === 'http' ? info.http : info.https;
    }
  }

  return {
    info,
    async stop() {
      for (const s of outers) s.close();
      for (const s of Object.values(inner)) {
        s.closeAllConnections?.();
        s.close();
      }
    },
  };
}
