import type { FailureCause } from '../frameProtocol';

const COMPOUND_FILE = [0xd0, 0xcf, 0x11, 0xe0, 0xa1, 0xb1, 0x1a, 0xe1];
const ENCRYPTED_PACKAGE = Array.from('EncryptedPackage', (c) => [c.charCodeAt(0), 0]).flat();

// None of the renderers reads a compound file: the old binary formats are one, and so is a package
// kept under a password (its directory names the encrypted archive, UTF-16LE).
export function compoundFileCause(bytes: Uint8Array): FailureCause | null {
  if (bytes.length < COMPOUND_FILE.length || COMPOUND_FILE.some((b, i) => bytes[i] !== b)) return null;
  const first = ENCRYPTED_PACKAGE[0];
  for (let i = bytes.indexOf(first); i >= 0; i = bytes.indexOf(first, i + 1))
    if (ENCRYPTED_PACKAGE.every((b, k) => bytes[i + k] === b)) return 'locked';
  return 'oldFormat';
}
