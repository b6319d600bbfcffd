// The bar of multi-selection mode: the count and what a batch can do.
import type { MouseEvent as ReactMouseEvent } from 'react';
import { selectedCount } from './pageTexts';

export interface FileBatchBarProps {
  count: number;
  // Every entry of the active column is selected.
  allShown: boolean;
  onToggleAll: () => void;
  onCopy: () => void;
  onCut: () => void;
  onMove: (e: ReactMouseEvent) => void;
  onRecycle: () => void;
  onLeave: () => void;
}

export function FileBatchBar(props: FileBatchBarProps) {
  const none = props.count === 0;
  return (
    <div className="file-batch-bar">
      <span>{selectedCount(props.count)}</span>
      <button type="button" onClick={props.onToggleAll}>{props.allShown ? '取消全选' : '全选'}</button>
      <button type="button" disabled={none} onClick={props.onCopy}>复制</button>
      <button type="button" disabled={none} onClick={props.onCut}>剪切</button>
      <button type="button" disabled={none} onClick={props.onMove}>移动到</button>
      <button type="button" disabled={none} onClick={props.onRecycle}>删除</button>
      <button type="button" onClick={props.onLeave}>退出多选</button>
    </div>
  );
}
