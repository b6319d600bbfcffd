// The calendar widget: today with its lunar date on the tiles (with a month grid on the larger ones),
// and a full-screen calendar with month and year steppers, the selected day's details and its almanac.
import { useEffect, useState } from 'react';
import { Calendar, CalendarDays, ChevronLeft, ChevronRight } from 'lucide-react';
import { useI18n } from '../../common/i18n';
import { loadPageModule } from '../loadPageModule';
import { WidgetModalControls } from './WidgetModalControls';
import { normalizeWidgetSize, useBodyTheme, useWidgetModal, WidgetModal, type WidgetSize } from './widgetFrame';
import {
  buildCalendarMonth,
  dayOfYear,
  FULLSCREEN_DAYS,
  isoWeekNumber,
  lunarText,
  MONTH_NAMES,
  TILE_HEADER_DAYS,
  TILE_WEEKDAYS,
  zodiacSignOf,
} from './calendar';
import { localDateKey } from '../../common/localDate';
import { useToday } from '../../common/useToday';
import './calendar.css';

export interface DayAlmanac {
  yi: string[];
  ji: string[];
}

const EMPTY_ALMANAC: DayAlmanac = { yi: [], ji: [] };

// The lunar-calendar library, loaded once per page when a full-screen view first needs it.
let library: Promise<typeof import('lunar-javascript')> | null = null;
export async function almanacOf(date: Date): Promise<DayAlmanac> {
  library ??= loadPageModule(() => import('lunar-javascript'));
  const { Solar } = await library;
  const lunar = Solar.fromYmd(date.getFullYear(), date.getMonth() + 1, date.getDate()).getLunar();
  const texts = (list: unknown) => (Array.isArray(list) ? list.filter((x): x is string => typeof x === 'string') : []);
  return { yi: texts(lunar.getDayYi()), ji: texts(lunar.getDayJi()) };
}

const two = (n: number) => String(n).padStart(2, '0');
const firstOfMonth = (date: Date) => new Date(date.getFullYear(), date.getMonth(), 1);
const addMonths = (month: Date, delta: number) => new Date(month.getFullYear(), month.getMonth() + delta, 1);
const sameDay = (a: Date, b: Date) => localDateKey(a) === localDateKey(b);

// The fixed Chinese day names; in English the tables' (Sun to Sat), in the same order.
const EN_DAYS = ['sun', 'mon', 'tue', 'wed', 'thu', 'fri', 'sat'];
function useDayNames(names: readonly string[]): readonly string[] {
  const { locale, t } = useI18n();
  if (locale !== 'en') return names;
  const mondayFirst = names !== TILE_WEEKDAYS;
  return names.map((_, i) => t(`week.${EN_DAYS[mondayFirst ? (i + 1) % 7 : i]}`));
}

// The fixed Chinese month names; in English the tables'. A year and month read "2026 十二月" on the
// tile; the full-screen view's "2026年 十二月" is "2026 December" in English.
function useMonthNames() {
  const { locale, t } = useI18n();
  const name = (month: Date) => (locale === 'en' ? t(`month.${month.getMonth()}`) : MONTH_NAMES[month.getMonth()]);
  const withYear = (month: Date) => `${month.getFullYear()}${locale === 'en' ? '' : '年'} ${name(month)}`;
  return { name, withYear };
}

function WeekPill({ date, names, active }: { date: Date; names: readonly string[]; active: boolean }) {
  const index = names === TILE_WEEKDAYS ? date.getDay() : (date.getDay() + 6) % 7;
  const shown = useDayNames(names);
  return <span className={`calendar-week-pill${active ? '' : ' calendar-week-pill-sel'}`}>{shown[index]}</span>;
}

function TodayBlock({ today }: { today: Date }) {
  return (
    <div className="calendar-today-block">
      <div className="calendar-today-month">
        {today.getFullYear()}/{two(today.getMonth() + 1)}
      </div>
      <div className="calendar-today-line">
        <span className="calendar-today-day">{today.getDate()}</span>
        <WeekPill date={today} names={TILE_WEEKDAYS} active />
      </div>
      <div className="calendar-today-lunar">{lunarText(today)}</div>
    </div>
  );
}

export interface CalendarWidgetProps {
  size?: WidgetSize;
  openRequestToken?: number;
}

export function CalendarWidget({ size = 'small', openRequestToken }: CalendarWidgetProps) {
  const normalized = normalizeWidgetSize(size);
  // Turns over at midnight with the clock.
  const today = useToday();
  const theme = useBodyTheme();
  const tileHeader = useDayNames(TILE_HEADER_DAYS);
  const months = useMonthNames();
  const [shownMonth, setShownMonth] = useState(() => firstOfMonth(new Date()));
  const [selected, setSelected] = useState(() => new Date());
  const [tileMonth, setTileMonth] = useState(() => firstOfMonth(new Date()));
  const reset = () => {
    setShownMonth(firstOfMonth(new Date()));
    setSelected(new Date());
  };
  const modal = useWidgetModal(openRequestToken, undefined, reset);
  const open = () => {
    reset();
    modal.open();
  };

  useEffect(() => {
    if (!modal.shouldRender) setShownMonth(firstOfMonth(new Date()));
  }, [modal.shouldRender]);

  const themeClass = theme === 'light' ? 'cal-light' : 'cal-dark';
  return (
    <>
      <div className={`calendar-widget calendar-${normalized} ${themeClass}`} onClick={open}>
        {normalized === 'small' && <TodayBlock today={today} />}
        {normalized === 'medium' && (
          <div className="calendar-medium-layout">
            <TodayBlock today={today} />
            <div className="calendar-mini-grid">
              {buildCalendarMonth(today.getFullYear(), today.getMonth(), today).map((cell, i) => (
                <span key={i} className={`calendar-mini-cell${cell.isCurrentMonth ? '' : ' is-other'}${cell.isToday ? ' is-today' : ''}`}>
                  {cell.day}
                </span>
              ))}
            </div>
          </div>
        )}
        {normalized === 'large' && (
          <div className="calendar-large-layout">
            <div className="calendar-large-header" onClick={(event) => event.stopPropagation()}>
              <button type="button" className="calendar-step" aria-label="上一月" onClick={() => setTileMonth(addMonths(tileMonth, -1))}>
                <ChevronLeft size={14} />
              </button>
              <span className="calendar-large-badge">
                {tileMonth.getFullYear()} {months.name(tileMonth)}
              </span>
              <button type="button" className="calendar-step" aria-label="下一月" onClick={() => setTileMonth(addMonths(tileMonth, 1))}>
                <ChevronRight size={14} />
              </button>
            </div>
            <div className="calendar-large-weekdays">
              {tileHeader.map((d) => (
                <span key={d}>{d}</span>
              ))}
            </div>
            <div className="calendar-large-divider" />
            <div className="calendar-large-grid">
              {buildCalendarMonth(tileMonth.getFullYear(), tileMonth.getMonth(), today).map((cell, i) => (
                <span key={i} className={`calendar-large-cell${cell.isCurrentMonth ? '' : ' is-other'}${cell.isToday ? ' is-today' : ''}`}>
                  <span className="calendar-large-day">{cell.day}</span>
                  <span className="calendar-large-lunar">{cell.lunar}</span>
                </span>
              ))}
            </div>
          </div>
        )}
      </div>
      <WidgetModal modal={modal} overlayClassName="calendar-fullscreen-overlay" contentClassName={`calendar-fullscreen-content ${themeClass}`}>
        <CalendarFullscreen
          today={today}
          shownMonth={shownMonth}
          setShownMonth={setShownMonth}
          selected={selected}
          setSelected={setSelected}
          isMaximized={modal.isMaximized}
          onToggleMaximize={modal.toggleMaximize}
          onClose={modal.close}
        />
      </WidgetModal>
    </>
  );
}

interface FullscreenProps {
  today: Date;
  shownMonth: Date;
  setShownMonth: (month: Date) => void;
  selected: Date;
  setSelected: (day: Date) => void;
  isMaximized: boolean;
  onToggleMaximize: () => void;
  onClose: () => void;
}

function CalendarFullscreen({ today, shownMonth, setShownMonth, selected, setSelected, isMaximized, onToggleMaximize, onClose }: FullscreenProps) {
  const fullscreenHeader = useDayNames(FULLSCREEN_DAYS);
  const months = useMonthNames();
  const [almanac, setAlmanac] = useState<DayAlmanac>(EMPTY_ALMANAC);
  const selectedKey = localDateKey(selected);

  // Mounted while the view is drawn: each selected day first empties the lists, then fills them unless
  // the view closed or another day was selected meanwhile.
  useEffect(() => {
    let current = true;
    setAlmanac(EMPTY_ALMANAC);
    almanacOf(selected).then(
      (result) => {
        if (current) setAlmanac(result);
      },
      () => {},
    );
    return () => {
      current = false;
    };
  }, [selectedKey]);

  const isTodaySelected = sameDay(selected, today);
  const cells = buildCalendarMonth(shownMonth.getFullYear(), shownMonth.getMonth(), today);
  return (
    <>
      <header className="calendar-fs-titlebar">
        <div className="calendar-fs-title">
          <CalendarDays size={16} />
          <span>日历</span>
        </div>
        <WidgetModalControls isMaximized={isMaximized} onToggleMaximize={onToggleMaximize} onClose={onClose} closeLabel="关闭全屏日历" />
      </header>
      <div className="calendar-fs-body">
        <aside className="calendar-fs-left">
          <div className="calendar-fs-ym">{months.withYear(selected)}</div>
          <div className="calendar-fs-day">{selected.getDate()}</div>
          <WeekPill date={selected} names={FULLSCREEN_DAYS} active={isTodaySelected} />
          <div className="calendar-fs-lunar">{lunarText(selected)}</div>
          <div className="calendar-fs-info">
            <Calendar size={16} />
            <div>
              <div>{selected.getFullYear()}年</div>
              <div>
                第 {isoWeekNumber(selected)} 周 · 第 {dayOfYear(selected)} 天
              </div>
              <div>{zodiacSignOf(selected)}</div>
            </div>
          </div>
          {almanac.yi.length > 0 && (
            <div className="calendar-fs-almanac">
              <span className="calendar-fs-tag is-yi">宜</span>
              <span>{almanac.yi.join('，')}</span>
            </div>
          )}
          {almanac.ji.length > 0 && (
            <div className="calendar-fs-almanac">
              <span className="calendar-fs-tag is-ji">忌</span>
              <span>{almanac.ji.join('，')}</span>
            </div>
          )}
        </aside>
        <section className="calendar-fs-right">
          <div className="calendar-fs-header">
            <span className="calendar-fs-shown">
              {shownMonth.getFullYear()}  {months.name(shownMonth)}
            </span>
            <div className="calendar-fs-steppers">
              <div className="calendar-fs-stepper">
                <button type="button" aria-label="上一年" onClick={() => setShownMonth(addMonths(shownMonth, -12))}>
                  <ChevronLeft size={14} />
                </button>
                <span>{shownMonth.getFullYear()}</span>
                <button type="button" aria-label="下一年" onClick={() => setShownMonth(addMonths(shownMonth, 12))}>
                  <ChevronRight size={14} />
                </button>
              </div>
              <div className="calendar-fs-stepper">
                <button type="button" aria-label="上一月" onClick={() => setShownMonth(addMonths(shownMonth, -1))}>
                  <ChevronLeft size={14} />
                </button>
                <span>{months.name(shownMonth)}</span>
                <button type="button" aria-label="下一月" onClick={() => setShownMonth(addMonths(shownMonth, 1))}>
                  <ChevronRight size={14} />
                </button>
              </div>
              <button type="button" className="calendar-fs-today" onClick={() => setShownMonth(firstOfMonth(new Date()))}>
                今天
              </button>
            </div>
          </div>
          <div className="calendar-fs-weekdays">
            {fullscreenHeader.map((d, i) => (
              <span key={d} className={i >= 5 ? 'is-weekend' : ''}>
                {d}
              </span>
            ))}
          </div>
          <div className={`calendar-fs-grid rows-${cells.length / 7}`}>
            {cells.map((cell, i) => {
              const classes = ['cal-fs-cell'];
              if (!cell.isCurrentMonth) classes.push('cal-fs-other');
              if (cell.isToday) classes.push('cal-fs-today');
              if (i % 7 >= 5) classes.push('cal-fs-weekend');
              if (!isTodaySelected && sameDay(cell.date, selected)) classes.push('cal-fs-selected');
              return (
                <button key={i} type="button" className={classes.join(' ')} onClick={() => setSelected(cell.date)}>
                  <span className="cal-fs-day">{cell.day}</span>
                  <span className="cal-fs-lunar">{cell.lunar}</span>
                </button>
              );
            })}
          </div>
        </section>
      </div>
    </>
  );
}
