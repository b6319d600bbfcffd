import { settleWithin } from '../common/clock';

// Races a native call against a timer; the call itself goes on and its late answer is ignored.
export function withTimeout<T>(promise: Promise<T>, ms: number, label: string): Promise<T> {
  return settleWithin(promise, ms, () => new Error(`${label} 超时（${ms}ms）`));
}
