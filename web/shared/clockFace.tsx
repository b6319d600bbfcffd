// The split-flap clock face: hours and minutes on a tile, the cards of the full-screen clock, the
// texts and the time that drives them (a 1 s interval per useClockTime, stopped while the document is
// hidden).
// The desktop's clock widget and the dock's clock icon draw it.
import { useEffect, useState } from 'react';
import { translate, useI18n, type Translate } from '../common/i18n';
import './clock.css';

export const FLIP_MS = 620;
const two = (n: number) => String(n).padStart(2, '0');

// The weekday's text is the table's (周日 to 周六, Sun to Sat), indexed from Sunday.
export function clockTexts(now: Date, t: Translate = (key) => translate('zh', key)) {
  return {
    hours: two(now.getHours()),
    minutes: two(now.getMinutes()),
    seconds: two(now.getSeconds()),
    date: `${now.getFullYear()}.${two(now.getMonth() + 1)}.${two(now.getDate())}`,
    weekday: t(`countdown.weekday.${now.getDay()}`),
  };
}

// The current time, replaced every second while the page is visible.
export function useClockTime(): Date {
  const [now, setNow] = useState(() => new Date());
  useEffect(() => {
    let interval: ReturnType<typeof setInterval> | undefined;
    const stop = () => {
      if (interval !== undefined) clearInterval(interval);
      interval = undefined;
    };
    const start = () => {
      stop();
      interval = setInterval(() => setNow(new Date()), 1000);
    };
    const onVisibility = () => {
      if (document.hidden) {
        stop();
        return;
      }
      setNow(new Date());
      start();
    };
    setNow(new Date());
    if (!document.hidden) start();
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      stop();
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, []);
  return now;
}

interface Flip {
  previous: string;
  next: string;
}

// A new value flips from the settled one; a value that comes before the flip has settled restarts the
// flip from the settled value, so a skipped value is never shown.
export function FlipCard({ value, size = 'regular', ariaLabel }: { value: string; size?: 'regular' | 'full'; ariaLabel?: string }) {
  const [settled, setSettled] = useState(value);
  const [flip, setFlip] = useState<Flip | null>(null);

  useEffect(() => {
    if (value === settled) {
      setFlip(null);
      return undefined;
    }
    setFlip({ previous: settled, next: value });
    const timer = setTimeout(() => {
      setSettled(value);
      setFlip(null);
    }, FLIP_MS);
    return () => clearTimeout(timer);
  }, [value, settled]);

  const top = flip ? flip.next : settled;
  const bottom = flip ? flip.previous : settled;
  const half = (className: string, text: string) => (
    <div className={className}>
      <span className="flip-text">{text}</span>
    </div>
  );
  return (
    <div className={`flip-card flip-card-${size}${flip ? ' is-flipping' : ''}`} role="img" aria-label={ariaLabel} data-value={settled}>
      <div className="flip-full-face" aria-hidden="true">
        {half('flip-static-top', top)}
        {half('flip-static-bottom', bottom)}
        {flip && (
          <div key={`${flip.previous}>${flip.next}`} className="flip-leaves">
            {half('flip-leaf flip-leaf-top', flip.previous)}
            {half('flip-leaf flip-leaf-bottom', flip.next)}
          </div>
        )}
        <div className="flip-hinge" />
      </div>
    </div>
  );
}

export type ClockTileSize = 'small' | 'medium' | 'large';

// The tile of each size at `now`: the time on one card (small) or on two, with the date below (large).
export function ClockTile({ size, now, onClick }: { size: ClockTileSize; now: Date; onClick?: () => void }) {
  const { t } = useI18n();
  const { hours, minutes, date, weekday } = clockTexts(now, t);
  return (
    <div className={`clock-widget clock-${size}`} onClick={onClick}>
      {size === 'small' ? (
        <FlipCard value={`${hours}:${minutes}`} size="full" ariaLabel="时间" />
      ) : (
        <div className="clock-cards">
          <FlipCard value={hours} ariaLabel="小时" />
          <FlipCard value={minutes} ariaLabel="分钟" />
        </div>
      )}
      {size === 'large' && (
        <div className="clock-date-row">
          <span>{date}</span>
          <span>{weekday}</span>
        </div>
      )}
    </div>
  );
}
