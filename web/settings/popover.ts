// Where the dock tab's popovers sit in the window. Sizes are multiplied by the interface scale; the
// margin to the window's edge is not.

export interface Rect {
  left: number;
  top: number;
  width: number;
  height: number;
}

export interface Placement {
  left: number;
  top: number;
  width: number;
  above: boolean;
  // The arrow's distance from the popover's left edge.
  arrowX: number;
}

const EDGE_MARGIN = 8;

const keepInside = (left: number, width: number, windowWidth: number) =>
  Math.max(EDGE_MARGIN, Math.min(left, windowWidth - EDGE_MARGIN - width));

// The delete confirmation: 176 wide, 8 below the badge, or above it when less than 110 plus the gap
// remain below and more remain above; its right end 21 past the badge's centre.
export function deletePopoverPlacement(badge: Rect, windowWidth: number, windowHeight: number, scale: number): Placement {
  const width = 176 * scale;
  const height = 110 * scale;
  const gap = 8 * scale;
  const below = windowHeight - (badge.top + badge.height);
  const room = below - gap;
  const above = room < height && badge.top > below;
  const centre = badge.left + badge.width / 2;
  const left = keepInside(centre + 21 * scale - width, width, windowWidth);
  const top = above ? badge.top - gap - height : badge.top + badge.height + gap;
  return { left, top, width, above, arrowX: Math.max(0, Math.min(width, centre - left)) };
}

// The system-tool popover: 76 by 40, 8 from the anchor, centred on it, below unless there is no room
// below and there is room above.
export function toolPopoverPlacement(anchor: Rect, windowWidth: number, windowHeight: number, scale: number): Placement {
  const width = 76 * scale;
  const height = 40 * scale;
  const gap = 8 * scale;
  const fitsBelow = anchor.top + anchor.height + gap + height <= windowHeight - EDGE_MARGIN;
  const fitsAbove = anchor.top - gap - height >= EDGE_MARGIN;
  const above = !fitsBelow && fitsAbove;
  const centre = anchor.left + anchor.width / 2;
  const left = keepInside(centre - width / 2, width, windowWidth);
  const top = above ? anchor.top - gap - height : anchor.top + anchor.height + gap;
  return { left, top, width, above, arrowX: Math.max(0, Math.min(width, centre - left)) };
}
