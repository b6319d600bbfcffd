// A throw-away minisign key pair for tests, and signature files made with it (prehashed "ED" form).
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';

export function makeSigner() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyId = randomBytes(8);
  const keyFile =
    `untrusted comment: minisign public key ${keyId.toString('hex').toUpperCase()}\n` +
    Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64') +
    '\n';
  return {
    // Base64 of the public key file, as the updater's "pubkey" setting holds it.
    pubkey: Buffer.from(keyFile).toString('base64'),
    signFile(data, trusted = 'timestamp:1765800000\tfile:package') {
      const digest = createHash('blake2b512').update(data).digest();
      const sig = sign(null, digest, privateKey);
      const global = sign(null, Buffer.concat([sig, Buffer.from(trusted)]), privateKey);
      return (
        'untrusted comment: signature from minisign secret key\n' +
        Buffer.concat([Buffer.from('ED'), keyId, sig]).toString('base64') +
        `\ntrusted comment: ${trusted}\n` +
        global.toString('base64') +
        '\n'
      );
    },
  };
}
