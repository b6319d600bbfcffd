// The clock widget: the split-flap tile, and a full-screen clock with seconds. One 1 s interval per
// instance, stopped while the document is hidden.
import { useI18n } from '../../common/i18n';
import { ClockTile, clockTexts, FlipCard, useClockTime } from '../../shared/clockFace';
import { WidgetModalControls } from './WidgetModalControls';
import { normalizeWidgetSize, useWidgetModal, WidgetModal, type WidgetSize } from './widgetFrame';

export interface ClockWidgetProps {
  size?: WidgetSize;
  openRequestToken?: number;
}

export function ClockWidget({ size = 'small', openRequestToken }: ClockWidgetProps) {
  const normalized = normalizeWidgetSize(size);
  const now = useClockTime();
  const modal = useWidgetModal(openRequestToken);
  const { t } = useI18n();
  const text = clockTexts(now, t);

  return (
    <>
      <ClockTile size={normalized} now={now} onClick={modal.open} />
      <WidgetModal modal={modal} overlayClassName="clock-fullscreen-overlay" contentClassName="clock-fullscreen-content">
        <WidgetModalControls
          className="clock-fullscreen-controls"
          isMaximized={modal.isMaximized}
          onToggleMaximize={modal.toggleMaximize}
          onClose={modal.close}
          closeLabel="关闭全屏时钟"
        />
        <div className="clock-fullscreen-cards">
          <FlipCard value={text.hours} ariaLabel="小时" />
          <FlipCard value={text.minutes} ariaLabel="分钟" />
          <FlipCard value={text.seconds} ariaLabel="秒" />
        </div>
        <div className="clock-fullscreen-date">
          <span>{text.date}</span>
          <span>{text.weekday}</span>
        </div>
      </WidgetModal>
    </>
  );
}
