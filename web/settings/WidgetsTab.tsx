// Widgets: one card per widget with a live preview at the chosen size; adding puts a new instance on
// the desktop grid.
import { useEffect, useRef, useState } from 'react';
import { Plus } from 'lucide-react';
import { DESKTOP_WIDGET_IDS, packWidgetLayout, WIDGET_SIZES, WidgetPreview, WIDGETS_LAYOUT_KEY } from '../desktop/widgetPreview';
import { readText, writeJson } from '../common/storage';
import { SettingRow } from './controls';
import { useDialog } from './dialogContext';
import { dialogLayoutOf, newWidgetEntry, previewScale, SIZE_CHOICES, WIDGET_CARDS, type LayoutEntry, type WidgetSize } from './widgetLayout';

export function WidgetsTab(props: { isOpen: boolean; reloadOn: readonly unknown[]; onRefreshWidgets: () => void }) {
  const { t, toast } = useDialog();
  const [sizes, setSizes] = useState<Record<string, WidgetSize>>({});
  const layout = useRef<LayoutEntry[]>(dialogLayoutOf(readText(WIDGETS_LAYOUT_KEY)));

  useEffect(() => {
    if (props.isOpen) layout.current = dialogLayoutOf(readText(WIDGETS_LAYOUT_KEY));
  }, [props.isOpen, ...props.reloadOn]);

  const add = (id: string, size: WidgetSize) => {
    const list = [...layout.current, newWidgetEntry(layout.current, id, size, Date.now())];
    const packed = packWidgetLayout(list, DESKTOP_WIDGET_IDS);
    layout.current = packed;
    writeJson(WIDGETS_LAYOUT_KEY, packed);
    props.onRefreshWidgets();
    toast(t('settings.widgets.added.toast'));
  };

  return (
    <div className="settings-tab settings-tab-widgets">
      <SettingRow label={t('settings.widgets.setting')} sub={t('settings.widgets.setting.sub')} />
      <div className="settings-widget-cards">
        {WIDGET_CARDS.map((card) => {
          const size = sizes[card.id] ?? 'large';
          const design = WIDGET_SIZES[size];
          const scale = previewScale(size);
          return (
            <div key={card.id} className="settings-widget-card" data-widget={card.id}>
              <div className="settings-widget-card-head">
                <span className="settings-widget-card-symbol" aria-hidden="true">
                  {card.symbol}
                </span>
                <span className="settings-widget-card-name">{card.name}</span>
                <button type="button" className="settings-icon-button" title="添加到桌面" aria-label="添加到桌面" onClick={() => add(card.id, size)}>
                  <Plus size={14} aria-hidden="true" />
                </button>
              </div>
              <div className="settings-widget-preview" aria-hidden="true">
                <div
                  className="settings-widget-preview-canvas"
                  // The widget at its design size, scaled to the box's width; it takes no input.
                  inert
                  style={{ width: design.width, height: design.height, transform: `scale(${scale}) translate(-50%, -50%)` }}
                >
                  <WidgetPreview id={card.id} size={size} />
                </div>
              </div>
              <div className="settings-widget-sizes" role="radiogroup" aria-label={card.name}>
                {SIZE_CHOICES.map((choice) => (
                  <button
                    key={choice.size}
                    type="button"
                    role="radio"
                    aria-checked={size === choice.size}
                    className={`settings-segment${size === choice.size ? ' is-active' : ''}`}
                    onClick={() => setSizes((current) => ({ ...current, [card.id]: choice.size }))}
                  >
                    {choice.label}
                  </button>
                ))}
              </div>
            </div>
          );
        })}
      </div>
    </div>
  );
}
