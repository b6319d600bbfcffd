// A throw-away certificate authority and a server certificate for 127.0.0.1 and localhost, made with the
// openssl command line in a private temporary folder. Clients trust the CA file (libcurl) or the
// certificate's key hash (Chromium's --ignore-certificate-errors-spki-list).
import { execFileSync } from 'node:child_process';
import { X509Certificate, createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function openssl(args, cwd) {
  execFileSync('openssl', args, { cwd, stdio: ['ignore', 'ignore', 'pipe'] });
}

export function makeCertificates() {
  const dir = mkdtempSync(join(tmpdir(), 'orvelane-standin-tls-'));
  const ec = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes'];
  openssl(['req', '-x509', ...ec, '-keyout', 'ca.key', '-out', 'ca.pem', '-days', '3', '-subj', '/CN=orvelane stand-in CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign'], dir);
  openssl(['req', ...ec, '-keyout', 'server.key', '-out', 'server.csr', '-subj', '/CN=127.0.0.1'], dir);
  writeFileSync(join(dir, 'server.ext'),
    // The test sites of favicon lookups (names under site.test and example.test) are served by the same listener.
    'subjectAltName=IP:127.0.0.1,DNS:localhost,DNS:*.site.test,DNS:*.example.test\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n');
  openssl(['x509', '-req', '-in', 'server.csr', '-CA', 'ca.pem', '-CAkey', 'ca.key', '-CAcreateserial',
    '-out', 'server.pem', '-days', '3', '-extfile', 'server.ext'], dir);
  const cert = readFileSync(join(dir, 'server.pem'));
  const spkiDer = new X509Certificate(cert).publicKey.export({ type: 'spki', format: 'der' });
  return {
    dir,
    caFile: join(dir, 'ca.pem'),
    key: readFileSync(join(dir, 'server.key')),
    cert,
    spki: createHash('sha256').update(spkiDer).digest('base64'),
  };
}
