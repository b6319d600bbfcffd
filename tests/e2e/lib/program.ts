// The real program on a simulated session, as the browser tests start it.
import { join } from 'node:path';
import { buildDir } from './browser';
import { startShell, type ShellRun } from './shell';
import type { WinsimRun } from './winsim';

// The program's application data folder in the session.
export const APP_DATA = 'C:\\Users\\user\\AppData\\Roaming\\com.orvelane.rireririv';

export function startProgram(session: WinsimRun, env: Record<string, string> = {}): Promise<ShellRun> {
  return startShell({ program: join(buildDir(), 'bin', 'orvelane-rireririv'), env: { WINSIM_SOCKET: session.socket, ...env } });
}

// Ends what a test started, in the order given; what never started is passed over.
export async function stopAll(...runs: ({ stop(): Promise<unknown> } | { close(): Promise<unknown> } | undefined)[]): Promise<void> {
  for (const run of runs) if (run) await ('stop' in run ? run.stop() : run.close());
}
