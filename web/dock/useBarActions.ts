// What a click on an entry and a choice in its context menu do: open, toggle or focus through the
// program, bounce the entry of a launch, and the edits of the lists.
import * as api from '../api';
import type { RunningApp } from '../api';
import { DOCK_EDIT_REQUEST_KEY } from '../common/dockKeys';
import { writeJson } from '../common/storage';
import { clickAction, entryIdOf, listSectionOf, runningAppOf, type BarEntry, type MenuEntry } from './dockModel';
import type { MenuState } from './useDockMenu';
import { asText } from '../common/values';
import { warnWith } from '../common/log';


export interface BarActionsProps {
  hidePreview: () => void;
  bounce: (entryId: string) => void;
  // True once for the click that ends a drag.
  takeJustDragged: () => boolean;
  closeMenu: () => void;
  deleteEntry: (target: BarEntry) => void;
  pinRunning: (app: RunningApp, index: number) => void;
  // Where "pin" puts a running application: the end of the tool section.
  toolCount: number;
}

export function useBarActions(p: BarActionsProps) {
  const run = (entry: BarEntry, key: string) => {
    if (p.takeJustDragged()) return;
    const action = clickAction(entry);
    switch (action.do) {
      case 'openUrl':
        void api.openUrl(action.url).catch(() => {});
        break;
      case 'toggleMain':
        p.hidePreview();
        void api.toggleMainWindow().catch(warnWith('Failed to toggle the main window:'));
        return;
      case 'toggleRunning':
        p.hidePreview();
        void api.toggleRunningApp(action.appId).catch(warnWith('Failed to toggle running app:'));
        return;
      case 'openOrFocus':
        void api.toggleOrFocusApp(action.path, action.targetPath).catch(warnWith('Failed to open app:'));
        break;
      case 'openPath':
        void api.openPath(action.path).catch(warnWith('Failed to open path:'));
        break;
      case 'systemTool':
        void api.openDockSystemTool(action.toolId).catch(warnWith('Failed to open Dock system tool:'));
        return;
      case 'nothing':
        return;
    }
    p.bounce(key);
  };

  const choose = (entry: MenuEntry, state: MenuState) => {
    p.closeMenu();
    const target = state.target;
    if (target === 'bar') {
      void api.showMainFromFloatingBall().then(() => api.emitOpenDockSettings(null)).catch(warnWith('Failed to open Dock settings:'));
      return;
    }
    const runningApp = runningAppOf(target);
    switch (entry.id) {
      case 'pin':
        if (target.kind === 'running') p.pinRunning(target.app, p.toolCount);
        break;
      case 'close':
        p.hidePreview();
        if (runningApp) void api.closeRunningApp(runningApp.id).catch(warnWith('关闭运行窗口失败:'));
        break;
      case 'newInstance': {
        const path = target.kind === 'app' ? asText(target.item.path) : runningApp?.executablePath ?? '';
        const targetPath = target.kind === 'app' ? asText(target.item.targetPath) || null : null;
        void api.openAdditionalAppInstance(path, targetPath).catch(warnWith('Failed to open another application instance:'));
        p.bounce(entryIdOf(target));
        break;
      }
      case 'emptyRecycleBin':
        void api.emptyRecycleBin().catch(warnWith('清空回收站失败:'));
        break;
      case 'edit': {
        const section = listSectionOf(target);
        if (!section || target.kind === 'tool' || target.kind === 'running') break;
        const request = { section, index: target.index };
        writeJson(DOCK_EDIT_REQUEST_KEY, request);
        void api.showMainFromFloatingBall().then(() => api.emitOpenDockSettings(request)).catch(warnWith('Failed to open Dock settings:'));
        break;
      }
      case 'delete':
        p.deleteEntry(target);
        break;
      default:
        break;
    }
  };

  return { run, choose };
}
