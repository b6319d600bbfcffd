// The test signer lives with the remote-services stand-in, which signs its update files with it.
export { makeSigner, type TestSigner } from '../../standin/minisign.mjs';
