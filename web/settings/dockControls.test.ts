// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { dockSwitchChange, dockSwitchChangeRemembering, dockSwitchState, type DockSwitchKey } from './dockControls';

describe('dock switch couplings', () => {
  const defaults = { dockSnapToEdge: true, dockAutoHide: false, dockPreventMaximizedOverlap: true, dockDragLocked: true, dockAlwaysOnTop: true };

  it.each<[string, Record<string, unknown>, DockSwitchKey, Record<string, unknown> | null]>([
    ['snap off while auto-hide is on', { ...defaults, dockAutoHide: true, dockPreventMaximizedOverlap: false }, 'dockSnapToEdge', { dockSnapToEdge: false, dockAutoHide: false, dockPreventMaximizedOverlap: false }],
    ['snap on', { ...defaults, dockSnapToEdge: false, dockDragLocked: false }, 'dockSnapToEdge', { dockSnapToEdge: true, dockDragLocked: true }],
    ['snap absent counts as on', {}, 'dockSnapToEdge', { dockSnapToEdge: false, dockAutoHide: false, dockPreventMaximizedOverlap: false }],
    ['auto-hide on', { ...defaults, dockDragLocked: false }, 'dockAutoHide', { dockAutoHide: true, dockPreventMaximizedOverlap: false, dockDragLocked: true }],
    ['auto-hide off', { ...defaults, dockAutoHide: true }, 'dockAutoHide', { dockAutoHide: false }],
    ['auto-hide while not snapped', { ...defaults, dockSnapToEdge: false }, 'dockAutoHide', null],
    ['overlap flips the stored value', defaults, 'dockPreventMaximizedOverlap', { dockPreventMaximizedOverlap: false }],
    ['overlap absent counts as true', { dockSnapToEdge: true }, 'dockPreventMaximizedOverlap', { dockPreventMaximizedOverlap: false }],
    ['overlap while auto-hidden', { ...defaults, dockAutoHide: true }, 'dockPreventMaximizedOverlap', null],
    ['overlap while not snapped', { ...defaults, dockSnapToEdge: false }, 'dockPreventMaximizedOverlap', null],
    ['always on top absent reads off', {}, 'dockAlwaysOnTop', { dockAlwaysOnTop: true }],
    ['drag lock', defaults, 'dockDragLocked', { dockDragLocked: false }],
  ])('%s', (_, record, key, change) => {
    expect(dockSwitchChange(key, record)).toEqual(change);
  });

  it.each([
    ['on', { ...defaults, dockPreventMaximizedOverlap: true }, undefined],
    ['off', { ...defaults, dockPreventMaximizedOverlap: false }, false],
    ['absent', { dockSnapToEdge: true }, undefined],
  ])('auto-hide on and off again gives back the overlap guard the user had (%s)', (_, record, prevent) => {
    localStorage.clear();
    const on = dockSwitchChangeRemembering('dockAutoHide', record)!;
    expect(on.dockPreventMaximizedOverlap).toBe(false);
    const hidden = { ...record, ...on };
    const off = dockSwitchChangeRemembering('dockAutoHide', hidden)!;
    expect(({ ...hidden, ...off } as { dockPreventMaximizedOverlap?: boolean }).dockPreventMaximizedOverlap ?? undefined).toBe(prevent ?? true);
    expect(dockSwitchChange('dockAutoHide', hidden)).toEqual({ dockAutoHide: false }); // nothing known: only the switch
  });

  it.each([
    [{ dockAutoHide: true, dockPreventMaximizedOverlap: true }, false, true],
    [{ dockSnapToEdge: false, dockPreventMaximizedOverlap: true }, false, true],
    [{ dockPreventMaximizedOverlap: false }, false, false],
    [{}, true, false],
  ])('overlap switch with %j shows %s, disabled %s', (record, on, disabled) => {
    expect(dockSwitchState('dockPreventMaximizedOverlap', record)).toEqual({ on, disabled });
  });
});
