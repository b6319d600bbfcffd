// The bar of the launcher's multi-selection mode: the count and what a batch can do.
import type { MouseEvent as ReactMouseEvent } from 'react';
import { selectedCount } from './pageTexts';

export interface LauncherBatchBarProps {
  count: number;
  // Every application of the view is selected.
  allSelected: boolean;
  onToggleAll: () => void;
  onMove: (e: ReactMouseEvent) => void;
  onRemove: () => void;
  onLeave: () => void;
}

export function LauncherBatchBar(props: LauncherBatchBarProps) {
  return (
    <div className="launcher-batch-bar">
      <span>{selectedCount(props.count)}</span>
      <button type="button" onClick={props.onToggleAll}>{props.allSelected ? '取消全选' : '全选'}</button>
      <button type="button" disabled={props.count === 0} onClick={props.onMove}>移动到</button>
      <button type="button" disabled={props.count === 0} onClick={props.onRemove}>移除</button>
      <button type="button" onClick={props.onLeave}>退出多选</button>
    </div>
  );
}
