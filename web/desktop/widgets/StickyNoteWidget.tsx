// The sticky-note widget: notes by title and time on the card, a full-screen editor with the list and
// the selected note. The notes are one copy per page, saved 260 ms after the last change.
import { useEffect, useRef, useState } from 'react';
import { Copy, Plus, Square, StickyNote as StickyNoteIcon, Trash2, X } from 'lucide-react';
import { useI18n } from '../../common/i18n';
import { DeleteConfirmDialog, formatShortDateTime, normalizeWidgetSize, useBodyTheme, useWidgetModal, WidgetModal, widgetCardClassName, type WidgetSize } from './widgetFrame';
import { useSharedStore } from './sharedStore';
import { createStickyNote, selectionAfterDelete, shownContent, shownTitle, stickyNoteStore, type StickyNote } from './stickyNote';

export interface StickyNoteWidgetProps {
  size?: WidgetSize;
  openRequestToken?: number;
}

export function StickyNoteWidget({ size = 'small', openRequestToken }: StickyNoteWidgetProps) {
  const { t } = useI18n();
  const normalized = normalizeWidgetSize(size);
  const [notes, setNotes] = useSharedStore(stickyNoteStore);
  const [selectedId, setSelectedId] = useState<string | null>(() => notes[0]?.id ?? null);
  const [pendingDeleteId, setPendingDeleteId] = useState<string | null>(null);
  // A note just added takes the typing in its title (its placeholder title selected, to be typed over),
  // so the keys never reach the add button again.
  const [typingInto, setTypingInto] = useState<string | null>(null);
  const titleInput = useRef<HTMLInputElement>(null);
  const theme = useBodyTheme();
  const selectFirst = () => setSelectedId(stickyNoteStore.get()[0]?.id ?? null);
  const modal = useWidgetModal(openRequestToken, undefined, selectFirst);

  const active = notes.find((n) => n.id === selectedId) ?? notes[0] ?? null;
  const pendingDelete = notes.find((n) => n.id === pendingDeleteId) ?? null;
  const shown = normalized === 'large' ? notes : notes.slice(0, 2);

  const edit = (patch: Partial<Pick<StickyNote, 'title' | 'content'>>) => {
    if (!active) return;
    const updatedAt = new Date().toISOString();
    setNotes((list) => list.map((n) => (n.id === active.id ? { ...n, ...patch, updatedAt } : n)));
  };
  const add = () => {
    const note = createStickyNote();
    setNotes((list) => [note, ...list]);
    setSelectedId(note.id);
    setTypingInto(note.id);
  };
  useEffect(() => {
    if (typingInto === null || active?.id !== typingInto || !titleInput.current) return;
    titleInput.current.focus();
    titleInput.current.select();
    setTypingInto(null);
  }, [typingInto, active?.id]);
  const confirmDelete = (note: StickyNote) => {
    const list = stickyNoteStore.get();
    const index = list.findIndex((n) => n.id === note.id);
    const remaining = list.filter((n) => n.id !== note.id);
    setNotes(remaining);
    setPendingDeleteId(null);
    setSelectedId(selectionAfterDelete(remaining, index, note.id === active?.id, selectedId));
  };

  return (
    <>
      <div
        className={widgetCardClassName('sticky-note-widget', normalized)}
        onClick={() => {
          selectFirst();
          modal.open();
        }}
      >
        <div className="sticky-note-card-head">
          <StickyNoteIcon size={15} />
          <span className="sticky-note-card-title">便签</span>
          <span className="sticky-note-card-count">{notes.length}</span>
        </div>
        <div className="sticky-note-card-list">
          {shown.map((note) => (
            <button
              key={note.id}
              type="button"
              className="sticky-note-card-item"
              onClick={(event) => {
                event.stopPropagation();
                setSelectedId(note.id);
                modal.open();
              }}
            >
              <span className="sticky-note-card-item-line">
                <span className="sticky-note-card-item-title">{shownTitle(note)}</span>
                <span className="sticky-note-card-item-time">{formatShortDateTime(note.updatedAt)}</span>
              </span>
              {normalized === 'large' && <span className="sticky-note-card-item-content">{shownContent(note)}</span>}
            </button>
          ))}
        </div>
      </div>
      <WidgetModal
        modal={modal}
        overlayClassName="sticky-note-fullscreen-overlay"
        contentClassName="sticky-note-fullscreen-content"
        themeClassName={`sticky-note-${theme}`}
        onEscape={() => {
          if (pendingDeleteId === null) return false;
          setPendingDeleteId(null);
          return true;
        }}
      >
        <header className="sticky-note-modal-header">
          <div className="sticky-note-modal-title">
            <StickyNoteIcon size={16} />
            <span>便签</span>
          </div>
          <div className="sticky-note-modal-controls">
            <button
              type="button"
              className="sticky-note-modal-btn"
              aria-label={modal.isMaximized ? '还原窗口' : '最大化窗口'}
              onClick={modal.toggleMaximize}
            >
              {modal.isMaximized ? <Copy size={14} /> : <Square size={14} />}
            </button>
            <button type="button" className="sticky-note-modal-btn is-close" aria-label="关闭便签" onClick={modal.close}>
              <X size={14} />
            </button>
          </div>
        </header>
        <div className="sticky-note-workspace">
          <aside className="sticky-note-sidebar">
            <div className="sticky-note-sidebar-head">
              <div>
                <div className="sticky-note-sidebar-title">全部便签</div>
                <div className="sticky-note-sidebar-count">{notes.length} 条记录</div>
              </div>
              <button type="button" className="sticky-note-add" aria-label={t('stickyNote.add')} onClick={add}>
                <Plus size={14} />
                <span>新增</span>
              </button>
            </div>
            {notes.length === 0 ? (
              <div className="sticky-note-sidebar-empty">{t('stickyNote.empty')}</div>
            ) : (
              <ul className="sticky-note-sidebar-list">
                {notes.map((note) => (
                  <li key={note.id} className={`sticky-note-sidebar-row${note.id === active?.id ? ' is-active' : ''}`}>
                    <button type="button" className="sticky-note-sidebar-main" onClick={() => setSelectedId(note.id)}>
                      <span className="sticky-note-sidebar-row-title">{shownTitle(note)}</span>
                      <span className="sticky-note-sidebar-row-content">{shownContent(note)}</span>
                      <span className="sticky-note-sidebar-row-time">{formatShortDateTime(note.updatedAt)}</span>
                    </button>
                    <button
                      type="button"
                      className="sticky-note-sidebar-delete"
                      aria-label={`${t('settings.btn.delete')} ${shownTitle(note)}`}
                      onClick={() => setPendingDeleteId(note.id)}
                    >
                      <Trash2 size={13} />
                    </button>
                  </li>
                ))}
              </ul>
            )}
          </aside>
          <section className="sticky-note-editor">
            {active ? (
              <>
                <input
                  ref={titleInput}
                  className="sticky-note-editor-title"
                  placeholder="便签标题"
                  aria-label="便签标题"
                  value={active.title}
                  onChange={(event) => edit({ title: event.target.value })}
                />
                <textarea
                  className="sticky-note-editor-content"
                  placeholder="写下想法、待办或临时记录..."
                  aria-label="便签内容"
                  value={active.content}
                  onChange={(event) => edit({ content: event.target.value })}
                />
                <footer className="sticky-note-editor-footer">
                  <span>自动保存</span>
                  <span>{formatShortDateTime(active.updatedAt)}</span>
                </footer>
              </>
            ) : (
              <div className="sticky-note-editor-empty">
                <StickyNoteIcon size={28} />
                <span>{t('stickyNote.empty')}</span>
                <button type="button" className="sticky-note-add" onClick={add}>
                  <Plus size={14} />
                  <span>{t('stickyNote.add')}</span>
                </button>
              </div>
            )}
          </section>
        </div>
        <DeleteConfirmDialog
          entry={pendingDelete}
          entryName={shownTitle}
          title={t('stickyNote.delete.title')}
          message={(name) => t('stickyNote.delete.message', { name })}
          confirmLabel={t('stickyNote.delete.confirm')}
          cancelLabel={t('btn.cancel')}
          onCancel={() => setPendingDeleteId(null)}
          onConfirm={confirmDelete}
        />
      </WidgetModal>
    </>
  );
}
