// The to-do widget: open items by priority on the card, and a manager with lists, search, an add form
// with date, time and priority, editing and a finished section. One copy of the list per page, written
// at once after each change and read again when another page writes the key.
import { useEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { Calendar, Check, ChevronDown, ChevronRight, Clock, Ellipsis, ListPlus, Pencil, Search, SquareCheck, Trash2, X } from 'lucide-react';
import { WidgetModalControls } from './WidgetModalControls';
import { normalizeWidgetSize, useBodyTheme, useWidgetModal, WidgetModal, widgetCardClassName, type BodyTheme, type WidgetSize } from './widgetFrame';
import { useSharedStore } from './sharedStore';
import { localDateKey } from '../../common/localDate';
import {
  buildMonthGrid,
  DEFAULT_TODO_COLOR,
  formatTodoDay,
  newTodoId,
  sortTodos,
  TODO_COLORS,
  TODO_STORAGE_KEY,
  todoStore,
  todoText,
  weekdayName,
  type TodoItem,
} from './todo';

export interface TodoWidgetProps {
  size?: WidgetSize;
  openRequestToken?: number;
}

// Another page of the origin wrote the list: read it again.
function useStorageReload(): void {
  useEffect(() => {
    const onStorage = (event: StorageEvent) => {
      if (event.key === TODO_STORAGE_KEY || event.key === null) todoStore.reload();
    };
    window.addEventListener('storage', onStorage);
    return () => window.removeEventListener('storage', onStorage);
  }, []);
}

const Dot = ({ color, size }: { color: string; size: number }) => (
  <span className="todo-dot" style={{ background: color, width: size, height: size }} />
);

export function TodoWidget({ size = 'small', openRequestToken }: TodoWidgetProps) {
  const normalized = normalizeWidgetSize(size);
  const [todos, setTodos] = useSharedStore(todoStore);
  useStorageReload();
  const modal = useWidgetModal(openRequestToken);
  const theme = useBodyTheme();
  const today = localDateKey(new Date());
  const open = sortTodos(todos.filter((item) => !item.done));

  return (
    <>
      <div className={widgetCardClassName('todo-widget', normalized)} onClick={modal.open}>
        {normalized === 'small' && (
          <>
            <div className="todo-card-head">
              <SquareCheck size={13} color="#10ac84" />
              <span>待办 ({open.length})</span>
            </div>
            {open.length === 0 ? (
              <div className="todo-card-empty">已完成所有待办 🎉</div>
            ) : (
              <ul className="todo-card-list">
                {open.slice(0, 3).map((item) => (
                  <li key={item.id}>
                    <Dot color={item.color} size={5} />
                    <span className="todo-card-text">{todoText(item)}</span>
                  </li>
                ))}
              </ul>
            )}
          </>
        )}
        {normalized === 'medium' && (
          <div className="todo-card-medium">
            <div className="todo-card-summary">
              <span className="todo-card-iconbox">
                <SquareCheck size={18} />
              </span>
              <span className="todo-card-today-count">{open.filter((item) => item.date === today).length}</span>
              <span className="todo-card-today-label">今天待办</span>
              <span className="todo-card-total">共 {open.length} 项未完成</span>
            </div>
            {open.length === 0 ? (
              <div className="todo-card-empty">暂无待办事项</div>
            ) : (
              <ul className="todo-card-list">
                {open.slice(0, 4).map((item) => (
                  <li key={item.id}>
                    <Dot color={item.color} size={6} />
                    <span className="todo-card-text">{todoText(item)}</span>
                  </li>
                ))}
              </ul>
            )}
          </div>
        )}
        {normalized === 'large' && (
          <>
            <div className="todo-card-head is-large">
              <SquareCheck size={16} color="#0076E5" />
              <span>待办事项</span>
            </div>
            <div className="todo-card-divider" />
            {open.length === 0 ? (
              <div className="todo-card-empty">没有需要提醒的事项</div>
            ) : (
              <ul className="todo-card-list is-large">
                {open.slice(0, 6).map((item) => (
                  <li key={item.id}>
                    <Dot color={item.color} size={10} />
                    <span className="todo-card-when">
                      {formatTodoDay(item.date, today)} {item.time}
                    </span>
                    <span className="todo-card-text">{todoText(item)}</span>
                  </li>
                ))}
              </ul>
            )}
          </>
        )}
      </div>
      {modal.shouldRender && (
        <TodoModal isOpen={modal.isOpen} isClosing={modal.isExiting} onClose={modal.close} todos={todos} setTodos={setTodos} theme={theme} />
      )}
    </>
  );
}

type Filter = 'today' | 'all' | 'pending';
const FILTER_TITLES: Record<Filter, string> = { today: '今天', all: '所有', pending: '待办事项' };

export interface TodoModalProps {
  isOpen: boolean;
  isClosing: boolean;
  onClose: () => void;
  todos: TodoItem[];
  setTodos: (todos: TodoItem[]) => void;
  theme: BodyTheme;
}

interface Editing {
  id: string;
  text: string;
  date: string;
  time: string;
}

export function TodoModal({ isClosing, onClose, todos, setTodos, theme }: TodoModalProps) {
  const now = new Date();
  const today = localDateKey(now);
  const [filter, setFilter] = useState<Filter>('today');
  const [search, setSearch] = useState('');
  const [isMaximized, setMaximized] = useState(false);
  const [finishedOpen, setFinishedOpen] = useState(true);
  const [priorityFor, setPriorityFor] = useState<string | null>(null);
  const [editing, setEditing] = useState<Editing | null>(null);
  const [newText, setNewText] = useState('');
  const [newColor, setNewColor] = useState<string>(DEFAULT_TODO_COLOR);
  const [newTime, setNewTime] = useState('10:00');
  const [newDate, setNewDate] = useState(today);
  const [dateOpen, setDateOpen] = useState(false);
  const [calYear, setCalYear] = useState(now.getFullYear());
  const [calMonth, setCalMonth] = useState(now.getMonth());

  // While a priority popover is open, a click anywhere else closes it.
  useEffect(() => {
    if (priorityFor === null) return undefined;
    const onClick = (event: MouseEvent) => {
      if (!(event.target as Element | null)?.closest?.('.todo-priority-popover, .todo-row-priority')) setPriorityFor(null);
    };
    document.addEventListener('click', onClick, true);
    return () => document.removeEventListener('click', onClick, true);
  }, [priorityFor]);

  const update = (next: TodoItem[]) => setTodos(next);
  const patch = (id: string, change: Partial<TodoItem>) => update(todos.map((item) => (item.id === id ? { ...item, ...change } : item)));

  const displayed = useMemo(() => {
    const query = search.trim() ? search.toLowerCase() : '';
    return sortTodos(
      todos.filter(
        (item) =>
          !(filter === 'today' && item.date !== today) &&
          !(filter === 'pending' && item.done) &&
          (!query || todoText(item).toLowerCase().includes(query)),
      ),
    );
  }, [todos, filter, search, today]);
  const openItems = displayed.filter((item) => !item.done);
  const finished = displayed.filter((item) => item.done);

  const add = () => {
    const text = newText.trim();
    if (!text) return;
    const item: TodoItem = {
      id: newTodoId(todos),
      text,
      done: false,
      date: newDate,
      time: newTime || '12:00',
      color: newColor,
      createdAt: new Date().toISOString(),
    };
    update([item, ...todos]);
    setNewText('');
    if (newDate !== today && filter === 'today') setFilter('all');
    setNewDate(today);
    setDateOpen(false);
  };

  const saveEdit = () => {
    if (!editing) return;
    const text = editing.text.trim();
    if (text) {
      const old = todos.find((item) => item.id === editing.id);
      patch(editing.id, { text, date: editing.date || old?.date || '', time: editing.time || old?.time || '' });
    }
    setEditing(null);
  };

  const row = (item: TodoItem, done: boolean) => {
    if (editing?.id === item.id) {
      const onKey = (event: KeyboardEvent) => {
        if (event.key === 'Enter') {
          event.preventDefault();
          event.stopPropagation();
          saveEdit();
        } else if (event.key === 'Escape') {
          event.preventDefault();
          event.stopPropagation();
          event.nativeEvent.stopImmediatePropagation();
          setEditing(null);
        }
      };
      return (
        <li key={item.id} className="todo-row is-editing">
          <input
            className="todo-edit-text"
            aria-label="编辑待办事项"
            autoFocus
            value={editing.text}
            onChange={(event) => setEditing({ ...editing, text: event.target.value })}
            onKeyDown={onKey}
          />
          <input type="date" aria-label="修改待办日期" value={editing.date} onChange={(event) => setEditing({ ...editing, date: event.target.value })} />
          <input type="time" aria-label="修改待办时间" value={editing.time} onChange={(event) => setEditing({ ...editing, time: event.target.value })} />
          <button type="button" className="todo-row-btn" title="保存修改" aria-label="保存修改" onClick={saveEdit}>
            <Check size={14} />
          </button>
          <button type="button" className="todo-row-btn" title="取消修改" aria-label="取消修改" onClick={() => setEditing(null)}>
            <X size={14} />
          </button>
        </li>
      );
    }
    return (
      <li key={item.id} className={`todo-row${done ? ' is-done' : ''}`}>
        <button
          type="button"
          className={`todo-check${done ? ' is-checked' : ''}`}
          style={done ? undefined : { borderColor: item.color }}
          aria-label={todoText(item)}
          onClick={() => patch(item.id, { done: !done })}
        >
          {done && <Check size={10} color="#fff" />}
        </button>
        <div className="todo-row-main">
          <span className="todo-row-text">{todoText(item)}</span>
          <span className="todo-row-when">
            <Calendar size={11} />
            {formatTodoDay(item.date, today)} {item.time}
          </span>
        </div>
        <div className="todo-row-actions">
          {priorityFor === item.id && (
            <div className="todo-priority-popover">
              <span>优先级</span>
              {TODO_COLORS.map((color) => (
                <button
                  key={color}
                  type="button"
                  className={`todo-color-dot${item.color === color ? ' is-chosen' : ''}`}
                  style={{ background: color }}
                  aria-label={color}
                  onClick={() => {
                    patch(item.id, { color });
                    setPriorityFor(null);
                  }}
                />
              ))}
            </div>
          )}
          <button
            type="button"
            className="todo-row-btn"
            title="编辑待办事项"
            aria-label="编辑待办事项"
            onClick={() => {
              setPriorityFor(null);
              setDateOpen(false);
              setEditing({ id: item.id, text: todoText(item), date: item.date, time: item.time });
            }}
          >
            <Pencil size={13} />
          </button>
          {!done && (
            <button type="button" className="todo-row-btn todo-row-priority" title="修改优先级" onClick={() => setPriorityFor(priorityFor === item.id ? null : item.id)}>
              <Ellipsis size={13} />
            </button>
          )}
          <button type="button" className="todo-row-btn" aria-label="删除" onClick={() => update(todos.filter((i) => i.id !== item.id))}>
            <Trash2 size={13} />
          </button>
        </div>
      </li>
    );
  };

  const counts = {
    today: todos.filter((item) => !item.done && item.date === today).length,
    all: todos.length,
    pending: todos.filter((item) => !item.done).length,
  };
  const entries: Array<[Filter, string, typeof Calendar]> = [
    ['today', '#0076E5', Calendar],
    ['all', '#808084', SquareCheck],
    ['pending', '#00C000', ListPlus],
  ];

  return (
    <WidgetModal
      modal={{ shouldRender: true, isExiting: isClosing, isMaximized, close: onClose }}
      overlayClassName="todo-modal-overlay"
      contentClassName="todo-modal-container"
      themeClassName={`todo-theme-${theme}`}
      onEscape={() => {
        if (dateOpen) {
          setDateOpen(false);
          return true;
        }
        if (priorityFor !== null) {
          setPriorityFor(null);
          return true;
        }
        return false;
      }}
    >
      <aside className="todo-sidebar">
        <label className="todo-search">
          <Search size={13} />
          <input placeholder="Search" value={search} onChange={(event) => setSearch(event.target.value)} />
        </label>
        <ul className="todo-filters">
          {entries.map(([id, color, Icon]) => (
            <li key={id}>
              <button type="button" className={`todo-filter${filter === id ? ' active' : ''}`} onClick={() => setFilter(id)}>
                <span className="todo-filter-icon" style={{ background: color }}>
                  <Icon size={12} color="#fff" />
                </span>
                <span className="todo-filter-title">{FILTER_TITLES[id]}</span>
                <span className="todo-filter-count">{counts[id]}</span>
              </button>
            </li>
          ))}
        </ul>
      </aside>
      <section className="todo-content">
        <header className="todo-content-header">
          <div>
            <h2 className="todo-content-title">{FILTER_TITLES[filter]}</h2>
            <div className="todo-content-date">
              {today} {weekdayName(now)}
            </div>
          </div>
          <WidgetModalControls isMaximized={isMaximized} onToggleMaximize={() => setMaximized((v) => !v)} onClose={onClose} closeLabel="关闭提醒弹窗" />
        </header>
        <div className="todo-add">
          <div className="todo-add-row">
            <input
              className="todo-add-text"
              placeholder="请输入代办事项"
              value={newText}
              onChange={(event) => setNewText(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') {
                  event.preventDefault();
                  add();
                }
              }}
            />
            <div className="todo-date-anchor">
              <button type="button" className="todo-date-button" onClick={() => setDateOpen((v) => !v)}>
                <Calendar size={13} />
                {formatTodoDay(newDate, today)}
              </button>
              {dateOpen && (
                <TodoDatePopover
                  selectedDate={newDate}
                  onSelectDate={(date) => {
                    setNewDate(date);
                    setDateOpen(false);
                  }}
                  selectedTime={newTime}
                  onSelectTime={setNewTime}
                  calYear={calYear}
                  setCalYear={setCalYear}
                  calMonth={calMonth}
                  setCalMonth={setCalMonth}
                  theme={theme}
                />
              )}
            </div>
            <button type="button" className="todo-add-button" onClick={add}>
              添加
            </button>
          </div>
          <div className="todo-add-priority">
            <span>优先级:</span>
            {TODO_COLORS.map((color) => (
              <button
                key={color}
                type="button"
                className={`todo-color-dot${newColor === color ? ' is-chosen' : ''}`}
                style={{ background: color }}
                aria-label={color}
                onClick={() => setNewColor(color)}
              />
            ))}
          </div>
        </div>
        <div className="todo-list-area">
          {displayed.length === 0 ? (
            <div className="todo-list-empty">暂无待办事项</div>
          ) : (
            <>
              <ul className="todo-list">{openItems.map((item) => row(item, false))}</ul>
              {finished.length > 0 && (
                <div className="todo-finished">
                  <button type="button" className="todo-finished-head" onClick={() => setFinishedOpen((v) => !v)}>
                    {finishedOpen ? <ChevronDown size={14} /> : <ChevronRight size={14} />}
                    <span>已完成 {finished.length}</span>
                  </button>
                  {finishedOpen && <ul className="todo-list">{finished.map((item) => row(item, true))}</ul>}
                </div>
              )}
            </>
          )}
        </div>
      </section>
    </WidgetModal>
  );
}

export interface TodoDatePopoverProps {
  selectedDate: string;
  onSelectDate: (date: string) => void;
  selectedTime: string;
  onSelectTime: (time: string) => void;
  calYear: number;
  setCalYear: (year: number) => void;
  calMonth: number;
  setCalMonth: (month: number) => void;
  theme: BodyTheme;
}

export function TodoDatePopover(props: TodoDatePopoverProps) {
  const { calYear, calMonth, setCalYear, setCalMonth } = props;
  const today = localDateKey(new Date());
  const cells = buildMonthGrid(calYear, calMonth);
  const ref = useRef<HTMLDivElement>(null);
  const stepMonth = (delta: number) => {
    const next = calMonth + delta;
    setCalYear(calYear + Math.floor(next / 12));
    setCalMonth(((next % 12) + 12) % 12);
  };
  return (
    <div ref={ref} className={`todo-date-popover todo-date-popover-${props.theme}`}>
      <div className="todo-date-popover-head">
        <button type="button" title="上一年" onClick={() => setCalYear(calYear - 1)}>
          {'<<'}
        </button>
        <button type="button" title="上个月" onClick={() => stepMonth(-1)}>
          {'<'}
        </button>
        <span className="todo-date-popover-title">
          {calYear}年 {calMonth + 1}月
        </span>
        <button type="button" title="下个月" onClick={() => stepMonth(1)}>
          {'>'}
        </button>
        <button type="button" title="下一年" onClick={() => setCalYear(calYear + 1)}>
          {'>>'}
        </button>
      </div>
      <div className="todo-date-popover-weekdays">
        {['日', '一', '二', '三', '四', '五', '六'].map((d) => (
          <span key={d}>{d}</span>
        ))}
      </div>
      <div className="todo-date-popover-grid">
        {cells.map((cell) => (
          <button
            key={cell.date}
            type="button"
            className={['todo-date-cell', cell.isCurrentMonth ? '' : 'not-current', cell.date === props.selectedDate ? 'selected' : '', cell.date === today ? 'today' : '']
              .filter(Boolean)
              .join(' ')}
            onClick={() => props.onSelectDate(cell.date)}
          >
            {cell.day}
          </button>
        ))}
      </div>
      <label className="todo-date-popover-time">
        <Clock size={13} />
        <span>提醒时间</span>
        <input type="time" value={props.selectedTime} onChange={(event) => props.onSelectTime(event.target.value)} />
      </label>
    </div>
  );
}
