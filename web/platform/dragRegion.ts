// Elements marked with the drag-region attribute move their window: pressing the primary button on
// them (not on a control inside them) starts the shell's window drag.
export const DRAG_REGION_ATTRIBUTE = 'data-orvelane-drag-region';

const CONTROLS = 'button, input, textarea, select, a, [contenteditable="true"]';

export function startsDrag(event: MouseEvent): boolean {
  if (event.button !== 0 || event.defaultPrevented) return false;
  const target = event.target as Element | null;
  if (!target?.closest?.(`[${DRAG_REGION_ATTRIBUTE}]`)) return false;
  return !target.closest(CONTROLS);
}

export function installDragRegions(doc: Document, startDragging: () => void): void {
  doc.addEventListener('mousedown', (event) => {
    if (startsDrag(event)) startDragging();
  });
}
