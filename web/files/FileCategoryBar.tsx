// The file browser's category row, its pills reordered by dragging ("all" stays first), and the
// document pills with their counts.
import type { MouseEvent as ReactMouseEvent } from 'react';
import { DndContext, PointerSensor, useSensor, useSensors } from '@dnd-kit/core';
import { SortableContext, horizontalListSortingStrategy } from '@dnd-kit/sortable';
import type { Translate } from '../common/i18n';
import { DRAG_ACCESSIBILITY } from '../common/dragTexts';
import { DOC_SUBCATEGORIES, type DocSubcategory, type FileCategory } from './fileBrowserModel';
import { SortableTab } from './SortableTab';

export interface FileCategoryBarProps {
  t: Translate;
  categories: readonly FileCategory[];
  shownCategory: string;
  label: (c: FileCategory) => string;
  onChoose: (id: string) => void;
  // Only custom categories have a menu.
  onMenu: (e: ReactMouseEvent, c: FileCategory) => void;
  onMove: (fromId: string, toId: string) => void;
  onCreate: () => void;
}

export function FileCategoryBar(props: FileCategoryBarProps) {
  const { categories, shownCategory } = props;
  const sensors = useSensors(useSensor(PointerSensor, { activationConstraint: { distance: 5 } }));
  return (
    <div className="file-toolbar">
      <DndContext accessibility={DRAG_ACCESSIBILITY} sensors={sensors} onDragEnd={(e) => e.over && props.onMove(String(e.active.id), String(e.over.id))}>
        <SortableContext items={categories.slice(1).map((c) => c.id)} strategy={horizontalListSortingStrategy}>
          <div className="file-categories">
            <button type="button" className={`file-category${shownCategory === 'all' ? ' active' : ''}`} onClick={() => props.onChoose('all')}>
              {props.label(categories[0])}
            </button>
            {categories.slice(1).map((c) => (
              <SortableTab key={c.id} id={c.id} className="file-category" label={props.label(c)} active={c.id === shownCategory} onClick={() => props.onChoose(c.id)} onContextMenu={(e) => c.custom && props.onMenu(e, c)} />
            ))}
          </div>
        </SortableContext>
      </DndContext>
      <button type="button" className="file-tool" aria-label={props.t('file.create.menu.category')} onClick={props.onCreate}>+</button>
    </div>
  );
}

export interface DocPillsProps {
  t: Translate;
  docSub: DocSubcategory;
  counts: Readonly<Record<DocSubcategory, number>>;
  onChoose: (sub: DocSubcategory) => void;
}

export function DocPills(props: DocPillsProps) {
  return (
    <div className="file-doc-pills">
      {DOC_SUBCATEGORIES.map((sub) => (
        <button key={sub} type="button" className={`file-doc-pill${props.docSub === sub ? ' active' : ''}`} onClick={() => props.onChoose(sub)}>
          {props.t(`file.document.category.${sub}`)} {props.counts[sub]}
        </button>
      ))}
    </div>
  );
}
