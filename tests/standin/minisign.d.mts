export interface TestSigner {
  // Base64 of the public key file, as the updater's "pubkey" setting holds it.
  pubkey: string;
  signFile(data: Buffer | string, trusted?: string): string;
}
export function makeSigner(): TestSigner;
