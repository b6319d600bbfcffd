// The launcher's toolbar: the category tabs, reordered by dragging ("全部" stays first), multi-selection,
// and full screen (embedded) or the item size (in full screen).
import type { CSSProperties, MouseEvent as ReactMouseEvent } from 'react';
import { DndContext, type SensorDescriptor, type SensorOptions } from '@dnd-kit/core';
import { SortableContext, horizontalListSortingStrategy, useSortable } from '@dnd-kit/sortable';
import { DRAG_ACCESSIBILITY, DRAG_ROLE_DESCRIPTION } from '../shell/dragTexts';
import { ALL_CATEGORY, reorderCategories, shortName } from './launcherCategories';
import { ITEM_SCALE_LABEL } from './pageTexts';

interface CategoryTabProps {
  name: string;
  label: string;
  active: boolean;
  onClick: () => void;
  onContextMenu: (e: ReactMouseEvent) => void;
}

function CategoryTab(props: CategoryTabProps) {
  const { attributes, listeners, setNodeRef, transform, transition } = useSortable({ id: props.name, attributes: { roleDescription: DRAG_ROLE_DESCRIPTION } });
  const style: CSSProperties = transform ? { transform: `translate3d(${transform.x}px, 0, 0)`, transition } : {};
  return (
    <button ref={setNodeRef} type="button" {...attributes} {...listeners} className={`launcher-category${props.active ? ' active' : ''}`} style={style} title={props.label} onClick={props.onClick} onContextMenu={props.onContextMenu}>
      {shortName(props.label)}
    </button>
  );
}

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
              <CategoryTab key={name} name={name} label={props.categoryLabel(name)} active={name === shownCategory} onClick={() => props.onChoose(name)} onContextMenu={(e) => props.onMenu(e, name)} />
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
