// The layer check against small source trees: a clean one passes, and each planted breach fails with
// its own message. Run by ctest as layers.planted (node --test).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const checker = join(dirname(fileURLToPath(import.meta.url)), 'check_layers.mjs');

// A tree that keeps every rule: the table names one event, which native code sends by id and pages
// hear through web/api; a comment may name it; one page group reaches another through its doorway.
const CLEAN = {
  'app/records/event_table.json': JSON.stringify({ events: [{ name: 'dock-items-updated', from: ['page'], to: 'all', payload: 'null' }] }),
  'shell/sender.cpp': '// sends "dock-items-updated" through the table\n#include "shell/sender.h"\n#include "files/listing.h"\nconst auto e = records::EventId::dock_items_updated;\n',
  'shell/sender.h': '#include "base/result.h"\n',
  'files/listing.h': '#include "platform/win/user32.h"\n#include <vector>\nconstexpr int kMost = 256;  // MAX entries, not a Windows name\nconstexpr UINT kMine = WM_APP + 1;  // WM_APP + 1\n',
  'files/listing.cpp': '#include "files/listing.h"\n#include "base/result.h"\n',
  'platform/win/user32.h': '#include "base/result.h"\nconstexpr UINT WM_APP = 0x8000;\n',
  'base/result.h': '#include <string>\n',
  'web/platform/index.ts': 'export const invoke = () => 0;\nexport const getCurrentWindow = () => 0;\n',
  'web/common/keys.ts': "export const KEY = 'k';\n",
  'web/api/index.ts': "import { invoke } from '../platform';\nexport { getCurrentWindow } from '../platform';\nexport const EVENTS = { dockItemsUpdated: 'dock-items-updated' } as const;\nexport const go = invoke;\n",
  'web/shared/theme.ts': "import { getCurrentWindow } from '../api';\nimport { KEY } from '../common/keys';\nexport const theme = () => [getCurrentWindow(), KEY];\n",
  'web/dock/BottomDock.tsx': "import { EVENTS } from '../api';\nimport { theme } from '../shared/theme';\nexport const Bar = () => [EVENTS.dockItemsUpdated, theme()];\n",
  'web/desktop/App.tsx': "import { Bar } from '../dock/BottomDock';\nimport type { Props } from './props';\nexport const App = (p: Props) => [Bar, p];\n",
  'web/desktop/props.ts': 'export interface Props { n: number }\n',
  'shell/restore/recovery_log.cpp': '#include "platform/win/user32.h"\nconst auto kLog = u"system-state-recovery.log";\nconstexpr int kLogRotateBytes = 524288;\n',
  'watchdog/watch.cpp': '// appends to system-state-recovery.log through shell/restore\n#include "shell/restore/recovery_log.h"\nconstexpr int kMaxReadBytes = 524288;\n',
  'shell/restore/recovery_log.h': '',
  'web/settings/settingsModalProps.ts': 'export interface SettingsModalProps { open: boolean }\n',
  'web/files/FileBrowser.tsx': "import type { SettingsModalProps } from '../settings/settingsModalProps';\nexport const FileBrowser = (p: SettingsModalProps) => p;\n",
};

function run(extra) {
  const root = mkdtempSync(join(tmpdir(), 'layers-'));
  try {
    for (const [path, text] of Object.entries({ ...CLEAN, ...extra })) {
      mkdirSync(dirname(join(root, path)), { recursive: true });
      writeFileSync(join(root, path), text);
    }
    const r = spawnSync(process.execPath, [checker, root], { encoding: 'utf8' });
    return { status: r.status, out: r.stdout + r.stderr };
  } finally {
    rmSync(root, { recursive: true, force: true });
  }
}

test('a tree that keeps the rules passes', () => {
  const r = run({});
  assert.equal(r.status, 0, r.out);
});

const planted = [
  ['a page calls web/platform', { 'web/desktop/App.tsx': "import { getCurrentWindow } from '../platform';\nexport const App = getCurrentWindow;\n" }, 'web/desktop/App.tsx: web/desktop imports web/platform/index.ts of web/platform'],
  ['a page takes a type of web/platform', { 'web/files/List.tsx': "import type { X } from '../platform';\nexport type Y = X;\n" }, 'web/files/List.tsx: web/files imports web/platform/index.ts'],
  ['the entry calls web/platform', { 'web/main.tsx': "export const start = () => import('./platform');\n" }, 'web/main.tsx: web/(entry) imports web/platform/index.ts'],
  ['the dock imports the desktop', { 'web/dock/BottomDock.tsx': "import type { Props } from '../desktop/props';\nexport const Bar = (p: Props) => p;\n" }, 'web/dock/BottomDock.tsx: web/dock imports web/desktop/props.ts of web/desktop'],
  ['the top bar imports the desktop', { 'web/topbar/Top.tsx': "import { App } from '../desktop/App';\nexport const Top = App;\n" }, 'web/topbar imports web/desktop/App.tsx'],
  ['a shared piece imports a page group', { 'web/shared/theme.ts': "import { Bar } from '../dock/BottomDock';\nexport const theme = Bar;\n" }, 'web/shared imports web/dock/BottomDock.tsx'],
  ['web/common imports another folder', { 'web/common/keys.ts': "import { EVENTS } from '../api';\nexport const KEY = EVENTS;\n" }, 'web/common imports ../api from outside web/common'],
  ['a page group imports another group\'s internals', { 'web/settings/Tab.tsx': "import { orderEntries } from '../dock/dockModel';\nexport const Tab = orderEntries;\n", 'web/dock/dockModel.ts': 'export const orderEntries = () => [];\n' }, 'web/settings/Tab.tsx: web/settings imports web/dock/dockModel.ts, which is not a doorway of web/dock'],
  ['a page group takes a type of another group\'s internals', { 'web/files/List.tsx': "import type { Props } from '../desktop/props';\nexport type P = Props;\n" }, 'web/files/List.tsx: web/files imports web/desktop/props.ts, which is not a doorway of web/desktop'],
  ['a circle made of type imports', { 'web/desktop/props.ts': "import type { App } from './App';\nexport interface Props { app: typeof App }\n" }, 'import circle: web/desktop/App.tsx → web/desktop/props.ts → web/desktop/App.tsx'],
  ['a page names an event itself', { 'web/dock/BottomDock.tsx': "export const Bar = () => 'dock-items-updated';\n" }, "web/dock/BottomDock.tsx:1: names the event 'dock-items-updated' outside web/api"],
  ['native code names an event itself', { 'dock/sender.cpp': 'void f() {\n  emit(app, "dock-items-updated", nullptr);\n}\n' }, 'dock/sender.cpp:2: names the event "dock-items-updated" itself'],
  ['a native folder includes one above it', { 'files/listing.cpp': '#include "files/listing.h"\n\n#include "shell/sender.h"\n' }, 'files/listing.cpp:3: files/ includes "shell/sender.h" of shell/, which sits above it'],
  ['the platform includes a subsystem', { 'platform/win/user32.h': '#include "dock/bar.h"\n', 'dock/bar.h': '' }, 'platform/win/user32.h:1: platform/win/ includes "dock/bar.h" of dock/'],
  ['two native modules include each other', { 'files/icons.h': '#include "files/listing.h"\n', 'files/listing.cpp': '#include "files/listing.h"\n#include "files/icons.h"\n' }, 'include circle: files/icons → files/listing → files/icons'],
  ['a circle of three native modules', { 'shell/a.cpp': '#include "shell/b.h"\n', 'shell/b.cpp': '#include "shell/c.h"\n', 'shell/c.h': '#include "shell/a.h"\n', 'shell/a.h': '' }, 'include circle: shell/a → shell/b → shell/c → shell/a'],
  ['a module joins a stand-in unit kept whole', { 'platform/win/client.h': '', 'platform/win/client.cpp': '#include "platform/win/gdi32.h"\n', 'platform/win/gdi32.h': '#include "platform/win/client.h"\n' }, 'include circle: platform/win/client → platform/win/gdi32 → platform/win/client'],
  ['the watchdog spells the recovery log\'s name', { 'watchdog/log.cpp': 'const auto kLog = u"system-state-recovery.log";\n' }, "watchdog/log.cpp:1: spells the recovery log's name, which only shell/restore/recovery_log may"],
  ['the shell spells a log\'s twin', { 'shell/icon_log.cpp': 'const auto kTwin = u"desktop-icon.previous.log";\n' }, 'shell/icon_log.cpp:1: spells a log\'s ".previous.log" twin'],
  ['a log\'s rotation size is spelled twice', { 'watchdog/log.cpp': '\nconstexpr std::uint64_t kRotateBytes = 512 * 1024;\n' }, "watchdog/log.cpp:2: spells the logs' rotation size"],
  ['the watchdog declares a marker record of its own', { 'watchdog/marker.h': '#include "shell/restore/recovery_log.h"\nstruct RecoveryMarker {\n  int version;\n};\n' }, 'watchdog/marker.h:2: declares a record of the recovery marker, which only app/records/recovery_marker may'],
  ['a marker record named for another record', { 'watchdog/marker.h': 'using TaskbarWindowRecoveryState = shell::restore::WindowLook;\n' }, 'watchdog/marker.h:1: declares a record of the recovery marker'],
  ['a Windows constant written as a number', { 'platform/win/user32.h': 'constexpr UINT WM_APP = 0x8000;\n', 'shell/msg.cpp': '\nconstexpr win::UINT kMine = 0x8000 + 1;  // WM_APP + 1\n' }, 'shell/msg.cpp:2: writes WM_APP as a number; use win::WM_APP'],
  ['a subsystem includes a host header', { 'files/io.cpp': '#include <unistd.h>\n' }, 'files/io.cpp:1: includes the host header <unistd.h>'],
];
for (const [what, files, message] of planted) {
  test(`fails when ${what}`, () => {
    const r = run(files);
    assert.equal(r.status, 1, r.out);
    assert.ok(r.out.includes(message), `expected «${message}» in:\n${r.out}`);
  });
}
