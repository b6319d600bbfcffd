// The presentation renderer's bundle as the frame's build mends it: every mend lands once, and a
// renderer whose code changed stops the build.
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { describe, expect, test } from 'vitest';
import { fixSlideRenderer, SLIDE_RENDERER_FIXES } from './slideRendererFixes';

const bundle = readFileSync(createRequire(import.meta.url).resolve('pptx-preview'), 'utf8');

describe('the presentation renderer mends', () => {
  test('each replaces its fault once', () => {
    const fixed = fixSlideRenderer(bundle);
    for (const fix of SLIDE_RENDERER_FIXES) {
      expect(fixed.split(fix.from).length - 1, fix.why).toBe(0);
      expect(fixed.split(fix.to).length - 1, fix.why).toBe(1);
    }
  });

  test('a renderer without the code they mend fails the build', () => {
    expect(() => fixSlideRenderer(bundle.replace('[d.align]||"center"', '[d.align]||"justify"'))).toThrow(/default alignment/);
  });
});
