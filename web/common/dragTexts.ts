// The page's own words for what the drag library tells screen readers (it speaks English otherwise).
import type { Announcements, ScreenReaderInstructions } from '@dnd-kit/core';

export const DRAG_ROLE_DESCRIPTION = '可拖动';

const announcements: Announcements = {
  onDragStart: () => '已拿起项目。',
  onDragOver: ({ over }) => (over ? '已移到另一项目上方。' : '已移出可放置区域。'),
  onDragEnd: ({ over }) => (over ? '已放下项目。' : '已放下项目，位置未变。'),
  onDragCancel: () => '已取消拖动，项目回到原处。',
};

const screenReaderInstructions: ScreenReaderInstructions = {
  draggable: '按住并移动鼠标可拖动此项目，松开即放下；按 Esc 键取消。',
};

export const DRAG_ACCESSIBILITY = { announcements, screenReaderInstructions };
