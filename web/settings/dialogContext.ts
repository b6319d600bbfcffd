// What the tabs share with the dialog's frame: the record shown, saving, the toast, the scale and the
// Escape layers.
import { createContext, useContext, useEffect, type MutableRefObject } from 'react';
import type { AppSettings } from '../api';
import type { Translate } from '../common/i18n';
import type { ToastKind } from './controls';
import type { EscapeLayer } from './escape';

export interface DialogServices {
  t: Translate;
  // The settings, or the restore-defaults record while they are absent.
  shown: AppSettings;
  loaded: boolean;
  // Saves the shown record with the given keys replaced (in call order, each on top of the last stored
  // record); resolves with the stored record, or null when the settings are absent or the save failed.
  save: (patch: Partial<AppSettings>) => Promise<AppSettings | null>;
  // The same, rejecting with the save's own text.
  saveStrict: (patch: Partial<AppSettings>) => Promise<AppSettings>;
  toast: (text: string, kind?: ToastKind) => void;
  // An error toast with a failed command's own text.
  commandFailed: (reason: unknown) => void;
  // The panel's total scale: page zoom times interface scale.
  zoom: number;
  scaleMultiplier: number;
  layers: MutableRefObject<Partial<Record<EscapeLayer, () => void>>>;
}

export const DialogContext = createContext<DialogServices | null>(null);

export function useDialog(): DialogServices {
  const value = useContext(DialogContext);
  if (!value) throw new Error('useDialog must be used inside SettingsModal');
  return value;
}

export const reasonText = (reason: unknown): string => (reason instanceof Error ? reason.message : String(reason));

// Registers an open layer's close function for the dialog's Escape handling.
export function useEscapeLayer(layer: EscapeLayer, open: boolean, close: () => void): void {
  const { layers } = useDialog();
  useEffect(() => {
    if (!open) return undefined;
    const entries = layers.current;
    entries[layer] = close;
    return () => {
      if (entries[layer] === close) delete entries[layer];
    };
  }, [layers, layer, open, close]);
}
