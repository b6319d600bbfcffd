import { settleWithin } from '../common/clock';

// A step that must answer in time: late, it fails with its label and "超时" (its answer is then ignored).
export function within<T>(promise: Promise<T>, ms: number, label: string): Promise<T> {
  return settleWithin(promise, ms, () => new Error(`${label}超时`));
}

// A folder picker waits on the user, so it gets long.
export const PICKER_TIMEOUT_MS = 600_000;
