// The shell's drag-region attribute: pressing the primary button on an element marked
// `data-orvelane-drag-region` (not on a control inside it) starts moving the window, as a title bar does.
export const DRAG_REGION_ATTRIBUTE = 'data-orvelane-drag-region';

const CONTROLS = 'button, a, input, select, textarea, [role="button"], [data-orvelane-no-drag]';

export function startsWindowDrag(event: { button: number; target: EventTarget | null }): boolean {
  if (event.button !== 0 || !(event.target instanceof Element)) return false;
  const region = event.target.closest(`[${DRAG_REGION_ATTRIBUTE}]`);
  if (!region) return false;
  const control = event.target.closest(CONTROLS);
  return !control || !region.contains(control);
}

export function installDragRegions(doc: Document, startDragging: () => void): void {
  doc.addEventListener('mousedown', (event) => {
    if (startsWindowDrag(event)) startDragging();
  });
}
