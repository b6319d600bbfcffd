// Appearance: wallpaper, theme mode, layout, glass opacity (live on the page, saved on release) and the
// interface scale (local storage only).
import type { KeyboardEvent } from 'react';
import { Check } from 'lucide-react';
import { normalizeWallpaperId, wallpaperOptions } from '../shared/wallpaper';
import { SettingRow } from './controls';
import { useDialog } from './dialogContext';
import { percentText } from './slider';

// Fixed labels, Chinese in every language.
const MODES = [
  { value: 'system', label: '跟随系统' },
  { value: 'light', label: '亮色' },
  { value: 'dark', label: '暗色' },
] as const;

const LAYOUTS = [
  { value: 'office', title: 'settings.appearance.mode_office', sub: 'settings.appearance.mode_office_sub', tiles: 20 },
  { value: 'apps', title: 'settings.appearance.mode_apps', sub: 'settings.appearance.mode_apps_sub', tiles: 30 },
] as const;

const RELEASE_KEYS = new Set(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End', 'PageUp', 'PageDown']);

export function applyGlassOpacity(value: number): void {
  const style = document.documentElement.style;
  style.setProperty('--glass-opacity', '1');
  style.setProperty('--workbench-opacity', String(value));
}

function RangeSlider(props: {
  label: string;
  min: number;
  max: number;
  step: number;
  value: number;
  onInput: (value: number) => void;
  onRelease: () => void;
}) {
  const release = props.onRelease;
  return (
    <div className="settings-range">
      <input
        type="range"
        aria-label={props.label}
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onChange={(event) => props.onInput(Number(event.currentTarget.value))}
        onMouseUp={release}
        onTouchEnd={release}
        onKeyUp={(event: KeyboardEvent) => {
          if (RELEASE_KEYS.has(event.key)) release();
        }}
      />
      <span className="settings-range-value">{percentText(props.value)}</span>
    </div>
  );
}

function LayoutSketch({ tiles }: { tiles: number }) {
  return (
    <div className="settings-layout-sketch" aria-hidden="true">
      <div className="sketch-side">
        <span className="sketch-weather" />
        <span className="sketch-news" />
      </div>
      <div className="sketch-main">
        <div className="sketch-tiles">
          {Array.from({ length: tiles }, (_, i) => (
            <span key={i} />
          ))}
        </div>
        <span className="sketch-files" />
      </div>
      <span className="sketch-dock" />
    </div>
  );
}

export interface AppearanceTabProps {
  glassOpacity: number;
  setGlassOpacity: (value: number) => void;
  interfaceScale: number;
  setInterfaceScale: (value: number) => void;
  commitInterfaceScale: () => void;
}

export function AppearanceTab(props: AppearanceTabProps) {
  const { t, shown, save } = useDialog();
  const selectedWallpaper = normalizeWallpaperId(shown.wallpaper || 'mist');
  const mode = shown.desktopMode || 'office';

  return (
    <div className="settings-tab settings-tab-appearance">
      <div className="settings-section">
        <div className="settings-row-label">{t('settings.appearance.theme')}</div>
        <div className="settings-row-sub">选择壁纸风格，每款均有独立深浅版本，随外观模式自动切换</div>
        <div className="settings-wallpapers">
          {wallpaperOptions.map((option) => (
            <button
              key={option.id}
              type="button"
              className={`settings-wallpaper-card ${option.className}${option.id === selectedWallpaper ? ' is-selected' : ''}`}
              aria-pressed={option.id === selectedWallpaper}
              onClick={() => void save({ wallpaper: option.id })}
            >
              <span className="settings-wallpaper-images">
                <img src={`/${option.dark}`} alt="" draggable={false} />
                <img src={`/${option.light}`} alt="" draggable={false} />
              </span>
              <span className="settings-wallpaper-title">{option.title}</span>
              {option.id === selectedWallpaper ? (
                <span className="settings-wallpaper-check">
                  <Check size={12} aria-hidden="true" />
                </span>
              ) : null}
            </button>
          ))}
        </div>
      </div>

      <SettingRow label={t('settings.appearance.mode')}>
        <div className="settings-segments" role="radiogroup" aria-label={t('settings.appearance.mode')}>
          {MODES.map((segment) => (
            <button
              key={segment.value}
              type="button"
              role="radio"
              aria-checked={shown.theme === segment.value}
              className={`settings-segment${shown.theme === segment.value ? ' is-active' : ''}`}
              onClick={() => void save({ theme: segment.value })}
            >
              {segment.label}
            </button>
          ))}
        </div>
      </SettingRow>

      <div className="settings-section">
        <div className="settings-row-label">{t('settings.appearance.desktop_mode')}</div>
        <div className="settings-layouts">
          {LAYOUTS.map((layout) => (
            <button
              key={layout.value}
              type="button"
              className={`settings-layout-card${mode === layout.value ? ' is-selected' : ''}`}
              aria-pressed={mode === layout.value}
              onClick={() => void save({ desktopMode: layout.value })}
            >
              <LayoutSketch tiles={layout.tiles} />
              <span className="settings-layout-title">{t(layout.title)}</span>
              <span className="settings-layout-sub">{t(layout.sub)}</span>
            </button>
          ))}
        </div>
      </div>

      <SettingRow label={t('settings.appearance.opacity')} sub={t('settings.appearance.opacity.sub')}>
        <RangeSlider
          label={t('settings.appearance.opacity')}
          min={0}
          max={1}
          step={0.01}
          value={props.glassOpacity}
          onInput={(value) => {
            props.setGlassOpacity(value);
            applyGlassOpacity(value);
          }}
          onRelease={() => void save({ opacity: props.glassOpacity })}
        />
      </SettingRow>

      <SettingRow label={t('settings.appearance.scale')} sub={t('settings.appearance.scale.sub')}>
        <RangeSlider
          label={t('settings.appearance.scale')}
          min={0.2}
          max={1.5}
          step={0.05}
          value={props.interfaceScale}
          onInput={props.setInterfaceScale}
          onRelease={props.commitInterfaceScale}
        />
      </SettingRow>
    </div>
  );
}
