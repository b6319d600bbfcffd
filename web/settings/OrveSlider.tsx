// The dialog's own slider: pointer dragging with snapping, keys, ticks, a value bubble while dragging.
import { useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { fractionOf, tickPositions, valueAtPointer, valueForKey, type SliderRange } from './slider';

export interface OrveSliderProps {
  min: number;
  max: number;
  step?: number;
  value: number;
  onChange: (value: number) => void;
  onSave: (value: number) => void;
  ticks?: number;
  showValue?: boolean;
  format?: (value: number) => string;
  label: string;
}

export function OrveSlider(props: OrveSliderProps) {
  const range: SliderRange = { min: props.min, max: props.max, step: props.step ?? 1 };
  const track = useRef<HTMLDivElement>(null);
  const last = useRef(props.value);
  const [dragging, setDragging] = useState(false);
  const format = props.format ?? String;
  const fill = fractionOf(props.value, range) * 100;

  const take = (clientX: number) => {
    const rect = track.current?.getBoundingClientRect();
    if (!rect) return;
    const value = valueAtPointer(clientX, rect, range);
    if (value !== last.current) {
      last.current = value;
      props.onChange(value);
    }
  };

  const onPointerDown = (event: PointerEvent<HTMLDivElement>) => {
    if (event.button !== 0) return;
    event.preventDefault();
    try {
      event.currentTarget.setPointerCapture(event.pointerId);
    } catch {
      // a pointer the browser does not track (synthetic input) still drags within the control
    }
    event.currentTarget.focus();
    last.current = props.value;
    setDragging(true);
    take(event.clientX);
  };
  const onPointerMove = (event: PointerEvent<HTMLDivElement>) => {
    if (dragging) take(event.clientX);
  };
  const finish = (event: PointerEvent<HTMLDivElement>) => {
    if (!dragging) return;
    if (event.currentTarget.hasPointerCapture?.(event.pointerId)) event.currentTarget.releasePointerCapture(event.pointerId);
    setDragging(false);
    props.onSave(last.current);
  };
  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    const value = valueForKey(event.key, props.value, range);
    if (value === null) return;
    event.preventDefault();
    last.current = value;
    props.onChange(value);
    props.onSave(value);
  };

  return (
    <div
      className={`orve-slider-container${dragging ? ' is-dragging' : ''}`}
      role="slider"
      tabIndex={0}
      aria-label={props.label}
      aria-valuemin={props.min}
      aria-valuemax={props.max}
      aria-valuenow={props.value}
      aria-valuetext={format(props.value)}
      onPointerDown={onPointerDown}
      onPointerMove={onPointerMove}
      onPointerUp={finish}
      onPointerCancel={finish}
      onKeyDown={onKeyDown}
    >
      <div ref={track} className="orve-slider-track">
        <div className="orve-slider-fill" style={{ width: `${fill}%` }} />
        <div className="orve-slider-ticks">
          {tickPositions(props.ticks ?? 5).map((at) => (
            <span key={at} className={`orve-slider-tick${at <= fill ? ' orve-slider-tick-filled' : ''}`} style={{ left: `${at}%` }} />
          ))}
        </div>
        <div className="orve-slider-thumb" style={{ left: `${fill}%` }}>
          {dragging && props.showValue !== false ? <div className="orve-slider-value-tooltip">{format(props.value)}</div> : null}
        </div>
      </div>
    </div>
  );
}
