// Escape while the dialog is open closes the innermost open layer; with none open it closes the dialog.

export const ESCAPE_LAYERS = ['shortcutPicker', 'webLinkDialog', 'fileDialog', 'deleteConfirm', 'toolPopover', 'resetConfirm'] as const;
export type EscapeLayer = (typeof ESCAPE_LAYERS)[number];

export function escapeTarget(isOpen: (layer: EscapeLayer) => boolean): EscapeLayer | 'dialog' {
  return ESCAPE_LAYERS.find(isOpen) ?? 'dialog';
}
