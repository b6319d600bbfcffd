// The countdown widget: the nearest events on its card and a manager modal to add, edit and delete them.
import { useEffect, useMemo, useRef, useState, type CSSProperties, type FormEvent } from 'react';
import { CalendarRange, Check, Plus, Trash2 } from 'lucide-react';
import { useI18n } from '../../common/i18n';
import { WidgetModalControls } from './WidgetModalControls';
import { DeleteConfirmDialog, useBodyTheme, useWidgetModal, WidgetModal, widgetCardClassName, normalizeWidgetSize, type BodyTheme, type WidgetSize } from './widgetFrame';
import { useSharedStore } from './sharedStore';
import { localDateKey } from '../../common/localDate';
import { useToday } from '../../common/useToday';
import {
  buildCountdownEntries,
  colorOf,
  COUNTDOWN_COLORS,
  COUNTDOWN_REPEATS,
  countdownStore,
  daysUntil,
  isValidDateString,
  newCountdownId,
  nextCountdownDate,
  type CountdownItem,
  type CountdownSettings,
} from './countdown';

export function CountdownWidget({ size = 'small' }: { size?: WidgetSize }) {
  const { t } = useI18n();
  const [settings, setSettings] = useSharedStore(countdownStore);
  // The card's "today" moves on 1 s after each local midnight.
  const today = useToday(1000);
  const theme = useBodyTheme();
  const modal = useWidgetModal();
  const entries = useMemo(() => buildCountdownEntries(settings, today), [settings, today]);
  const normalized = normalizeWidgetSize(size);
  const shown = normalized === 'large' ? entries : entries.slice(0, 2);

  return (
    <>
      <div className={widgetCardClassName('countdown-widget', normalized)} onClick={modal.open}>
        <div className="countdown-card-header">
          <CalendarRange size={normalized === 'small' ? 13 : 14} />
          <span className="countdown-card-title">{t('countdown.title')}</span>
          <button
            type="button"
            className="countdown-card-add"
            aria-label={t('countdown.add')}
            onClick={(event) => {
              event.stopPropagation();
              modal.open();
            }}
          >
            <Plus size={13} />
          </button>
        </div>
        {shown.length === 0 ? (
          <div className="countdown-card-empty">{t('countdown.modal.empty')}</div>
        ) : (
          <ul className="countdown-card-list">
            {shown.map((entry) => {
              const color = colorOf(entry.color);
              return (
                <li key={entry.id} className="countdown-card-row">
                  <span className="countdown-card-name">{entry.title}</span>
                  <span className="countdown-card-state">{t(entry.isPassed ? 'countdown.state.passed' : 'countdown.state.remaining')}</span>
                  <span
                    className="countdown-badge"
                    style={{ '--countdown-badge-primary': color.primary, '--countdown-badge-secondary': color.secondary } as CSSProperties}
                  >
                    <span className="countdown-badge-number">{entry.days}</span>
                    <span className="countdown-badge-unit">{t('countdown.day.unit')}</span>
                  </span>
                </li>
              );
            })}
          </ul>
        )}
      </div>
      {modal.shouldRender && (
        <CountdownManagerModal settings={settings} onChange={setSettings} onClose={modal.close} theme={theme} isClosing={modal.isExiting} />
      )}
    </>
  );
}

export interface CountdownManagerModalProps {
  settings: CountdownSettings;
  onChange: (settings: CountdownSettings) => void;
  onClose: () => void;
  theme: BodyTheme;
  isClosing: boolean;
}

const blankItem = (): CountdownItem => ({ id: newCountdownId(), name: '', date: localDateKey(new Date()), repeat: 'none', color: 'blue' });

export function CountdownManagerModal({ settings, onChange, onClose, theme, isClosing }: CountdownManagerModalProps) {
  const { t } = useI18n();
  const first = settings.items[0];
  const [isMaximized, setMaximized] = useState(false);
  const [selectedId, setSelectedId] = useState<string | null>(first?.id ?? null);
  const [addMode, setAddMode] = useState(!first);
  const [working, setWorking] = useState<CountdownItem>(() => (first ? { ...first } : blankItem()));
  const [pendingDeleteId, setPendingDeleteId] = useState<string | null>(null);
  const [notice, setNotice] = useState(false);
  const noticeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(noticeTimer.current), []);

  const now = new Date();
  const entries = useMemo(() => buildCountdownEntries(settings, new Date()), [settings]);
  const pendingDelete = settings.items.find((item) => item.id === pendingDeleteId) ?? null;

  const startNew = () => {
    setWorking(blankItem());
    setSelectedId(null);
    setAddMode(true);
  };
  const select = (item: CountdownItem) => {
    setWorking({ ...item });
    setSelectedId(item.id);
    setAddMode(false);
  };

  const validDate = isValidDateString(working.date);
  const canSave = working.name.trim() !== '' && validDate;
  const preview = validDate ? nextCountdownDate(working, now) : null;
  const previewDays = preview ? daysUntil(preview, now) : 0;

  const save = (event?: FormEvent) => {
    event?.preventDefault();
    const name = working.name.trim();
    if (!name || !isValidDateString(working.date)) return;
    const saved = { ...working, name };
    const items = addMode ? [...settings.items, saved] : settings.items.map((item) => (item.id === saved.id ? saved : item));
    onChange({ items });
    setWorking(saved);
    setSelectedId(saved.id);
    setAddMode(false);
    setNotice(true);
    clearTimeout(noticeTimer.current);
    noticeTimer.current = setTimeout(() => setNotice(false), 1800);
  };

  const confirmDelete = (item: CountdownItem) => {
    const items = settings.items.filter((i) => i.id !== item.id);
    onChange({ items });
    setPendingDeleteId(null);
    if (item.id === selectedId) {
      if (items[0]) select(items[0]);
      else startNew();
    }
  };

  return (
    <WidgetModal
      modal={{ shouldRender: true, isExiting: isClosing, isMaximized, close: onClose }}
      overlayClassName="countdown-modal-overlay"
      contentClassName="countdown-modal"
      themeClassName={`countdown-modal-${theme}`}
      isolateEvents
      onEscape={() => {
        if (pendingDeleteId === null) return false;
        setPendingDeleteId(null);
        return true;
      }}
    >
      <header className="countdown-modal-header">
        <div className="countdown-modal-title">
          <CalendarRange size={16} />
          <span>{t('countdown.title')}</span>
        </div>
        <div className="countdown-modal-actions">
          <button type="button" className={`countdown-modal-add${addMode ? ' is-active' : ''}`} onClick={startNew}>
            <Plus size={14} />
            <span className="countdown-modal-add-label">{t('countdown.modal.add')}</span>
          </button>
          <WidgetModalControls
            isMaximized={isMaximized}
            onToggleMaximize={() => setMaximized((v) => !v)}
            onClose={onClose}
            closeLabel={t('countdown.modal.close')}
          />
        </div>
      </header>
      {notice && (
        <div className="countdown-save-notice" role="status" aria-live="polite">
          <Check size={14} />
          <span>{t('countdown.modal.saveSuccess')}</span>
        </div>
      )}
      <div className="countdown-modal-body">
        <section className="countdown-list-panel">
          <h3 className="countdown-list-heading">
            {t('countdown.modal.myCountdowns')}
            <span className="countdown-list-count">{settings.items.length}</span>
          </h3>
          {entries.length === 0 ? (
            <div className="countdown-list-empty">{t('countdown.modal.empty')}</div>
          ) : (
            <ul className="countdown-list">
              {entries.map((entry) => {
                const item = settings.items.find((i) => i.id === entry.id)!;
                return (
                  <li key={entry.id} className={`countdown-list-row${entry.id === selectedId ? ' is-active' : ''}`}>
                    <button type="button" className="countdown-list-main" onClick={() => select(item)}>
                      <span className="countdown-list-dot" style={{ background: colorOf(entry.color).swatch }} />
                      <span className="countdown-list-text">
                        <span className="countdown-list-name">{entry.title}</span>
                        <span className="countdown-list-meta">
                          {entry.nextDate} · {t(`countdown.repeat.${entry.repeat}`)}
                        </span>
                      </span>
                      <span className="countdown-list-days">
                        {entry.isPassed ? t('countdown.state.passed') : ''}
                        {entry.days}
                        {t('countdown.day.unit')}
                      </span>
                    </button>
                    <button
                      type="button"
                      className="countdown-list-delete"
                      aria-label={`${t('settings.btn.delete')} ${entry.title}`}
                      onClick={() => setPendingDeleteId(entry.id)}
                    >
                      <Trash2 size={13} />
                    </button>
                  </li>
                );
              })}
            </ul>
          )}
        </section>
        <form className="countdown-editor" onSubmit={save}>
          <div className="countdown-editor-heading">
            <h3>{t(addMode ? 'countdown.modal.addTitle' : 'countdown.modal.editTitle')}</h3>
            {addMode && <span className="countdown-editor-tag">{t('countdown.modal.newTag')}</span>}
          </div>
          <p className="countdown-editor-hint">{t('countdown.modal.editHint')}</p>
          <label className="countdown-field">
            <span>{t('countdown.modal.itemName')}</span>
            <input
              type="text"
              maxLength={24}
              value={working.name}
              placeholder={t('countdown.modal.itemNamePlaceholder')}
              onChange={(event) => setWorking({ ...working, name: event.target.value })}
            />
          </label>
          <label className="countdown-field">
            <span>{t('countdown.modal.itemDate')}</span>
            <input type="date" value={working.date} onChange={(event) => setWorking({ ...working, date: event.target.value })} />
          </label>
          <fieldset className="countdown-field countdown-repeat">
            <legend>{t('countdown.modal.repeat')}</legend>
            <div className="countdown-repeat-buttons">
              {COUNTDOWN_REPEATS.map((repeat) => (
                <button
                  key={repeat}
                  type="button"
                  className={working.repeat === repeat ? 'is-active' : ''}
                  onClick={() => setWorking({ ...working, repeat })}
                >
                  {t(`countdown.repeat.${repeat}`)}
                </button>
              ))}
            </div>
          </fieldset>
          <div className="countdown-field">
            <span>{t('countdown.modal.itemColor')}</span>
            <div className="countdown-swatches" role="radiogroup" aria-label={t('countdown.modal.itemColor')}>
              {COUNTDOWN_COLORS.map((color) => (
                <button
                  key={color.id}
                  type="button"
                  role="radio"
                  aria-checked={working.color === color.id}
                  aria-label={t(`countdown.color.${color.id}`)}
                  className={`countdown-swatch${working.color === color.id ? ' is-selected' : ''}`}
                  style={{ background: color.swatch }}
                  onClick={() => setWorking({ ...working, color: color.id })}
                />
              ))}
            </div>
          </div>
          <div className="countdown-preview">
            <span className="countdown-preview-label">{t('countdown.modal.nextOccurrence')}</span>
            <span className="countdown-preview-date">{preview ? localDateKey(preview) : '--'}</span>
            <span className="countdown-preview-days">
              {preview
                ? `${t(previewDays < 0 ? 'countdown.state.passed' : 'countdown.state.remaining')} ${Math.abs(previewDays)} ${t('countdown.day.unit')}`
                : '--'}
            </span>
          </div>
          <button type="submit" className="countdown-save" disabled={!canSave}>
            {t('countdown.modal.save')}
          </button>
        </form>
      </div>
      <DeleteConfirmDialog
        entry={pendingDelete}
        entryName={(item) => item.name}
        title={t('countdown.delete.title')}
        message={(name) => t('countdown.delete.message', { name })}
        confirmLabel={t('countdown.delete.confirm')}
        cancelLabel={t('btn.cancel')}
        onCancel={() => setPendingDeleteId(null)}
        onConfirm={confirmDelete}
      />
    </WidgetModal>
  );
}
