// The launcher's toolbar: the category tabs, reordered by dragging ("全部" stays first), multi-selection,
// and full screen (embedded) or the item size (in full screen).
import type { MouseEvent as ReactMouseEvent } from 'react';
import { DndContext, type SensorDescriptor, type SensorOptions } from '@dnd-kit/core';
import { SortableContext, horizontalListSortingStrategy } from '@dnd-kit/sortable';
import { DRAG_ACCESSIBILITY } from '../common/dragTexts';
import { ALL_CATEGORY, reorderCategories } from './launcherCategories';
import { SortableTab } from './SortableTab';
import { ITEM_SCALE_LABEL } from './pageTexts';

export interface LauncherToolbarProps {
  sensors: SensorDescriptor<SensorOptions>[];
  categories: readonly string[];
  shownCategory: string;
  categoryLabel: (name: string) => string;
  onChoose: (name: string) => void;
  onMenu: (e: ReactMouseEvent, name: string) => void;
  // Only a new order comes here.
  onReorder: (categories: string[]) => void;
  multi: boolean;
  onToggleMulti: () => void;
  // Embedded: the full-screen button; in full screen: the item size.
  onFullscreen?: () => void;
  itemScale: number;
  onItemScale: (value: string) => void;
}

export function LauncherToolbar(props: LauncherToolbarProps) {
  const { categories, shownCategory } = props;
  return (
    <div className="launcher-toolbar">
      <DndContext
        accessibility={DRAG_ACCESSIBILITY}
        sensors={props.sensors}
        onDragEnd={(e) => {
          if (!e.over) return;
          const next = reorderCategories(categories, categories.indexOf(String(e.active.id)), categories.indexOf(String(e.over.id)));
          if (next.join('\n') !== categories.join('\n')) props.onReorder(next);
        }}
      >
        <SortableContext items={categories.slice(1)} strategy={horizontalListSortingStrategy}>
          <div className="launcher-categories">
            <button type="button" className={`launcher-category${shownCategory === ALL_CATEGORY ? ' active' : ''}`} onClick={() => props.onChoose(ALL_CATEGORY)}>
              {props.categoryLabel(ALL_CATEGORY)}
            </button>
            {categories.slice(1).map((name) => (
              <SortableTab key={name} id={name} className="launcher-category" label={props.categoryLabel(name)} active={name === shownCategory} onClick={() => props.onChoose(name)} onContextMenu={(e) => props.onMenu(e, name)} />
            ))}
          </div>
        </SortableContext>
      </DndContext>
      <button type="button" className={`launcher-tool${props.multi ? ' active' : ''}`} onClick={props.onToggleMulti}>多选</button>
      {props.onFullscreen ? (
        <button type="button" className="launcher-tool" onClick={props.onFullscreen}>全屏展示</button>
      ) : (
        <input type="range" className="launcher-scale" min={0} max={100} value={props.itemScale} aria-label={ITEM_SCALE_LABEL} onChange={(e) => props.onItemScale(e.target.value)} />
      )}
    </div>
  );
}
