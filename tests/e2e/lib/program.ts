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
