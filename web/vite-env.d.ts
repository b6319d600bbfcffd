/// <reference types="vite/client" />

// The lunar-calendar package ships no type declarations; its users type what they read.
declare module 'lunar-javascript';

// The compression library's zlib port, used through its stream records (its own declarations cover
// only the one-shot calls); the fields and calls used here, as zlib names them.
declare module 'pako/lib/zlib/zstream.js' {
  export default class ZStream {
    input: Uint8Array | null;
    next_in: number;
    avail_in: number;
    output: Uint8Array | null;
    next_out: number;
    avail_out: number;
    msg: string;
  }
}
declare module 'pako/lib/zlib/inflate.js' {
  import type ZStream from 'pako/lib/zlib/zstream.js';
  export function inflateInit2(strm: ZStream, windowBits: number): number;
  export function inflate(strm: ZStream, flush: number): number;
  export function inflateEnd(strm: ZStream): number;
  export function inflateReset(strm: ZStream): number;
}
declare module 'pako/lib/zlib/deflate.js' {
  import type ZStream from 'pako/lib/zlib/zstream.js';
  export function deflateInit2(strm: ZStream, level: number, method: number, windowBits: number, memLevel: number, strategy: number): number;
  export function deflate(strm: ZStream, flush: number): number;
  export function deflateReset(strm: ZStream): number;
  export function deflateEnd(strm: ZStream): number;
}
