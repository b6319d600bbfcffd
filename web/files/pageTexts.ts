// The pages' fixed Chinese texts that carry numbers or names.
import type { BatchOutcome } from '../api';

// Accessible names of controls that show only a symbol.
export const VIEW_MODE_LABEL = '切换视图';
export const ITEM_SCALE_LABEL = '图标大小';

export const selectedCount = (n: number) => `已选择 ${n} 项`;
export const keepSelectionQuestion = (n: number) => `当前已选择 ${n} 项。是否保留选择状态？`;

export function batchTitle(outcome: BatchOutcome): string {
  if (outcome.failed.length === 0) return '操作完成';
  return outcome.succeeded.length > 0 ? '部分完成' : '操作失败';
}
export const batchSummary = (outcome: BatchOutcome) => `成功 ${outcome.succeeded.length} 项，失败 ${outcome.failed.length} 项。`;

export const clipboardDone = (cut: boolean, n: number) => `已${cut ? '剪切' : '复制'} ${n} 项`;
export const clipboardFailed = (cut: boolean, message: string) => `${cut ? '剪切' : '复制'}失败：${message}`;
export const recycleQuestion = (n: number) => `确认将已选择的 ${n} 项移入 Windows 回收站吗？`;

export const appAdded = (name: string, restored: boolean) => `${restored ? '已恢复应用' : '已新增应用'}“${name}”`;
export const removedReset = (n: number) => (n === 0 ? '删除清单为空，无需重置' : `已清除删除清单，恢复 ${n} 个应用`);
export const movedToFolder = (n: number, folder: string) => `已将 ${n} 个应用移动到文件夹“${folder}”`;
export const movedToCategory = (n: number, category: string) => `已将 ${n} 个应用移动到“${category}”`;
export const batchRemoved = (n: number) => `已从岚狸桌面移除 ${n} 个应用，电脑中的软件未卸载`;

export const errorText = (error: unknown) => (error instanceof Error ? error.message : String(error ?? ''));
