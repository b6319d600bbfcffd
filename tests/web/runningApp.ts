// A running application record for the dock's page tests.
import type { RunningApp } from '../../web/api';

export function runningApp(name: string, over: Partial<RunningApp> & { windowCount?: number } = {}): RunningApp {
  const { windowCount = 1, ...rest } = over;
  const id = rest.id ?? `running-${name.replace(/\W/g, '').toLowerCase().padEnd(16, '0').slice(0, 16)}`;
  return {
    id,
    identity: id,
    name,
    executablePath: `C:\\Apps\\${name}.exe`,
    icon: null,
    active: false,
    minimized: false,
    notificationBadge: null,
    windows: Array.from({ length: windowCount }, (_, i) => ({ id: `${name}${i}`, title: name, active: false, minimized: false })),
    ...rest,
  };
}
