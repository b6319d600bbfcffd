// The dialog's small controls: switch, setting row, drop-down and toast.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { Check, ChevronDown, CircleCheck, TriangleAlert } from 'lucide-react';
import type { Translate } from '../common/i18n';
import { shownOption, type Option } from './settingsRecord';

export function Switch(props: {
  checked: boolean;
  onChange: () => void;
  disabled?: boolean;
  busy?: boolean;
  label: string;
}) {
  const inactive = props.disabled || props.busy;
  return (
    <button
      type="button"
      role="switch"
      aria-checked={props.checked}
      aria-label={props.label}
      aria-busy={props.busy || undefined}
      disabled={inactive}
      className={`settings-switch${props.checked ? ' is-on' : ''}${props.busy ? ' is-busy' : ''}`}
      onClick={() => {
        if (!inactive) props.onChange();
      }}
    >
      <span className="settings-switch-knob" />
    </button>
  );
}

export function SettingRow(props: {
  label: string;
  sub?: string;
  children?: ReactNode;
  disabled?: boolean;
  busy?: boolean;
  indent?: boolean;
  className?: string;
}) {
  const classes = ['settings-row'];
  if (props.disabled) classes.push('is-disabled');
  if (props.busy) classes.push('is-busy');
  if (props.indent) classes.push('is-indented');
  if (props.className) classes.push(props.className);
  return (
    <div className={classes.join(' ')}>
      <div className="settings-row-text">
        <div className="settings-row-label">{props.label}</div>
        {props.sub ? <div className="settings-row-sub">{props.sub}</div> : null}
      </div>
      <div className="settings-row-control">{props.children}</div>
    </div>
  );
}

// A row holding one switch, labelled by the row's text.
export function SwitchRow(props: {
  label: string;
  sub?: string;
  checked: boolean;
  onChange: () => void;
  disabled?: boolean;
  busy?: boolean;
  indent?: boolean;
}) {
  return (
    <SettingRow label={props.label} sub={props.sub} disabled={props.disabled} busy={props.busy} indent={props.indent}>
      <Switch checked={props.checked} onChange={props.onChange} disabled={props.disabled} busy={props.busy} label={props.label} />
    </SettingRow>
  );
}

const optionText = (option: Option, t: Translate) => (option.fixed ? option.label : t(option.label));

interface ListPlace {
  left: number;
  top: number;
  width: number;
  zoom: number;
}

// Shows the current option (or the first); its list opens 4 px below, above everything, as wide as the
// control and scaled like the panel; it follows resizing and scrolling and closes on a choice or on a
// press outside.
export function Dropdown(props: {
  options: readonly Option[];
  value: unknown;
  onChange: (value: string) => void;
  t: Translate;
  label: string;
  // The panel's total scale (page zoom times interface scale).
  zoom: number;
}) {
  const { options, value, onChange, t, zoom } = props;
  const [open, setOpen] = useState(false);
  const [place, setPlace] = useState<ListPlace | null>(null);
  const control = useRef<HTMLButtonElement>(null);
  const list = useRef<HTMLDivElement>(null);

  const measure = useCallback(() => {
    const rect = control.current?.getBoundingClientRect();
    if (!rect) return;
    const z = zoom > 0 ? zoom : 1;
    setPlace({ left: rect.left, top: rect.bottom + 4, width: rect.width / z, zoom: z });
  }, [zoom]);

  useLayoutEffect(() => {
    if (open) measure();
  }, [open, measure]);

  useEffect(() => {
    if (!open) return undefined;
    const onPress = (event: PointerEvent) => {
      const target = event.target as Node | null;
      if (target && (control.current?.contains(target) || list.current?.contains(target))) return;
      setOpen(false);
    };
    window.addEventListener('resize', measure);
    window.addEventListener('scroll', measure, true);
    document.addEventListener('pointerdown', onPress, true);
    return () => {
      window.removeEventListener('resize', measure);
      window.removeEventListener('scroll', measure, true);
      document.removeEventListener('pointerdown', onPress, true);
    };
  }, [open, measure]);

  const current = shownOption(options, value);
  return (
    <>
      <button
        ref={control}
        type="button"
        className={`settings-dropdown${open ? ' is-open' : ''}`}
        aria-haspopup="listbox"
        aria-expanded={open}
        aria-label={props.label}
        onClick={() => setOpen((was) => !was)}
      >
        <span className="settings-dropdown-value">{optionText(current, t)}</span>
        <ChevronDown size={14} aria-hidden="true" />
      </button>
      {open && place
        ? createPortal(
            <div
              ref={list}
              role="listbox"
              className="settings-dropdown-list"
              style={{ left: place.left, top: place.top, width: place.width, transform: `scale(${place.zoom})` }}
            >
              {options.map((option) => (
                <div
                  key={option.value}
                  role="option"
                  aria-selected={option.value === current.value}
                  className={`settings-dropdown-option${option.value === current.value ? ' is-selected' : ''}`}
                  onClick={() => {
                    setOpen(false);
                    onChange(option.value);
                  }}
                >
                  <span>{optionText(option, t)}</span>
                  {option.value === current.value ? <Check size={14} aria-hidden="true" /> : null}
                </div>
              ))}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}

export type ToastKind = 'normal' | 'error';
export interface ToastMessage {
  id: number;
  text: string;
  kind: ToastKind;
}

export const TOAST_MS: Readonly<Record<ToastKind, number>> = { normal: 1500, error: 3500 };

// One toast at a time; a new one replaces the current one.
export function useToast(): { toast: ToastMessage | null; show: (text: string, kind?: ToastKind) => void } {
  const [toast, setToast] = useState<ToastMessage | null>(null);
  const next = useRef(0);
  useEffect(() => {
    if (!toast) return undefined;
    const timer = setTimeout(() => setToast((current) => (current?.id === toast.id ? null : current)), TOAST_MS[toast.kind]);
    return () => clearTimeout(timer);
  }, [toast]);
  const show = useCallback((text: string, kind: ToastKind = 'normal') => {
    next.current += 1;
    setToast({ id: next.current, text, kind });
  }, []);
  return { toast, show };
}

export function Toast({ toast }: { toast: ToastMessage | null }) {
  if (!toast) return null;
  const error = toast.kind === 'error';
  return (
    <div key={toast.id} className={`settings-toast${error ? ' is-error' : ''}`} role={error ? 'alert' : 'status'}>
      {error ? <TriangleAlert size={16} aria-hidden="true" /> : <CircleCheck size={16} color="#52C41A" aria-hidden="true" />}
      <span>{toast.text}</span>
    </div>
  );
}
