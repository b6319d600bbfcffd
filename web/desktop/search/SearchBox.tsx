// The main surface's search box: the pill, its dropdown with the category tabs, the preparation panel
// while the index is first built, the full-screen view with paging and recommendations, and the
// context menu of a result row.
import { useCallback, useEffect, useRef, useState, type ChangeEvent, type CompositionEvent, type CSSProperties, type KeyboardEvent, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { FileText, Folder, Globe, Link, Monitor, Search, Sparkles, X } from 'lucide-react';
import {
  copyPathToClipboard,
  getSearchIndexStatus,
  openAiChatWindow,
  openOrFocusApp,
  openPath,
  openUrl,
  revealPath,
  runPathAsAdministrator,
} from '../../api';
import type { SearchIndexStatus } from '../../api';
import { appDisplayName, useI18n } from '../../common/i18n';
import type { SearchBoxProps } from './searchBoxProps';
import { DROPDOWN_ROWS, SEARCH_ENGINES, SEARCH_TABS, indexPreparing, type SearchSuggestion, type SearchTab } from './searchLogic';
import { useDesktopSearch } from './useDesktopSearch';
import './search.css';

const BLUR_CLOSE_MS = 120;
const FULLSCREEN_EXIT_MS = 350;
const MENU_WIDTH = 184;
const MENU_HEIGHT = 126;
const SENTINEL_MARGIN_PX = 160;

const formatCount = (n: number, locale: string) => new Intl.NumberFormat(locale === 'en' ? 'en-US' : 'zh-CN').format(n);

function RowIcon({ row }: { row: SearchSuggestion }) {
  if (row.icon) return <img className="search-row-icon-img" src={row.icon} alt="" draggable={false} />;
  const Icon = { file: FileText, folder: Folder, website: Link, web: Globe, ai: Sparkles }[row.iconKind as string] ?? Monitor;
  return <Icon size={18} aria-hidden="true" />;
}

function Loading({ status, full }: { status: SearchIndexStatus | null; full: boolean }) {
  const { t } = useI18n();
  if (indexPreparing(status)) {
    return (
      <div className="search-preparing" data-testid="search-preparing">
        <div className="search-preparing-title">{t('search.index.building.title')}</div>
        <div
          className="search-preparing-bar"
          role="progressbar"
          aria-label={t('search.index.building.progress')}
          aria-valuetext={t('search.index.building.message')}
        >
          <div className="search-preparing-slider" />
        </div>
        <div className="search-preparing-hint">{t('search.index.building.hint')}</div>
      </div>
    );
  }
  return <div className={`search-spinner ${full ? 'full' : 'compact'}`} role="status" aria-label="正在搜索" />;
}

interface TabsProps {
  tab: SearchTab;
  counts: Record<SearchTab, number>;
  onTab: (tab: SearchTab) => void;
}
function Tabs({ tab, counts, onTab }: TabsProps) {
  const { t, locale } = useI18n();
  return (
    <div className="search-tabs" role="tablist" aria-label={t('search.category.label')}>
      {SEARCH_TABS.map((id) => (
        <button
          key={id}
          type="button"
          role="tab"
          aria-selected={id === tab}
          className={`search-tab ${id === tab ? 'active' : ''}`}
          onMouseDown={(e) => e.preventDefault()}
          onClick={() => onTab(id)}
        >
          <span>{t(`search.category.${id}`)}</span>
          <span className="search-tab-count">{formatCount(counts[id], locale)}</span>
        </button>
      ))}
    </div>
  );
}

interface RowsProps {
  rows: SearchSuggestion[];
  selected: string | null;
  onSelect: (key: string) => void;
  onOpen: (row: SearchSuggestion) => void;
  onMenu: (row: SearchSuggestion, e: MouseEvent) => void;
}
function Rows({ rows, selected, onSelect, onOpen, onMenu }: RowsProps) {
  return (
    <ul className="search-rows" role="listbox">
      {rows.map((row) => (
        <li
          key={row.key}
          role="option"
          aria-selected={row.key === selected}
          className={`search-row ${row.key === selected ? 'selected' : ''}`}
          data-key={row.key}
          onMouseEnter={() => onSelect(row.key)}
          onClick={() => onOpen(row)}
          onContextMenu={(e) => {
            e.preventDefault();
            if (row.type === 'path') onMenu(row, e);
          }}
        >
          <span className="search-row-icon">
            <RowIcon row={row} />
          </span>
          <span className="search-row-body">
            <span className="search-row-text">{row.text}</span>
            {row.detail ? <span className="search-row-detail">{row.detail}</span> : null}
          </span>
          <span className="search-row-label">{row.label}</span>
        </li>
      ))}
    </ul>
  );
}

interface MenuState {
  row: SearchSuggestion;
  x: number;
  y: number;
}

export function SearchBox(props: SearchBoxProps) {
  const { t, locale } = useI18n();
  const { apps, desktopFiles, settings, saveSettings, dockVersion, fullscreenSearchToken, focusRequest } = props;
  const scale = props.scale || 1;
  const [text, setText] = useState('');
  const [committed, setCommitted] = useState('');
  const composing = useRef(false);
  const [open, setOpen] = useState(false);
  const [tab, setTab] = useState<SearchTab>('all');
  const [selected, setSelected] = useState<string | null>(null);
  const [fullscreen, setFullscreen] = useState(false);
  const [closingFullscreen, setClosingFullscreen] = useState(false);
  const [menu, setMenu] = useState<MenuState | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  const fullInputRef = useRef<HTMLInputElement>(null);
  const blurTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const resultsRef = useRef<HTMLDivElement>(null);
  const sentinelRef = useRef<HTMLDivElement>(null);

  const search = useDesktopSearch({
    query: committed,
    apps,
    desktopFiles,
    defaultSearchEngine: settings?.defaultSearchEngine,
    dockVersion,
    category: tab,
    expanded: fullscreen,
    t,
  });
  const rows = search.suggestions;
  const shown = fullscreen ? rows : rows.slice(0, DROPDOWN_ROWS);
  // No choice yet (a new query, rows still coming) means the first row: the first ArrowDown goes to the second.
  const current = shown.some((r) => r.key === selected) ? selected : (shown[0]?.key ?? null);

  useEffect(() => setSelected(null), [committed]);
  useEffect(() => setMenu(null), [committed, tab]);

  const closeFullscreen = useCallback(() => {
    setFullscreen((was) => {
      if (was) {
        setClosingFullscreen(true);
        setTimeout(() => setClosingFullscreen(false), FULLSCREEN_EXIT_MS);
      }
      return false;
    });
  }, []);
  const openFullscreen = useCallback(() => {
    setOpen(false);
    setFullscreen(true);
  }, []);
  const clearSearch = useCallback(() => {
    setText('');
    setCommitted('');
    setOpen(false);
    setMenu(null);
    closeFullscreen();
  }, [closeFullscreen]);

  const focusBox = useCallback(() => {
    inputRef.current?.focus();
    inputRef.current?.select();
  }, []);

  // Events meant for the box, one token per event.
  useEffect(() => {
    if (fullscreenSearchToken !== undefined) openFullscreen();
  }, [fullscreenSearchToken, openFullscreen]);
  useEffect(() => {
    if (!focusRequest) return;
    if (focusRequest.source === 'hotkey') {
      closeFullscreen();
      setOpen(true);
      const frame = requestAnimationFrame(focusBox);
      return () => cancelAnimationFrame(frame);
    }
    focusBox();
    const timers = [setTimeout(focusBox, 50), setTimeout(focusBox, 150)];
    return () => timers.forEach(clearTimeout);
  }, [focusRequest, focusBox, closeFullscreen]);

  useEffect(() => {
    if (!fullscreen) return;
    const select = () => {
      fullInputRef.current?.focus();
      fullInputRef.current?.select();
    };
    const frame = requestAnimationFrame(select);
    const timer = setTimeout(select, 80);
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [fullscreen]);

  // The context menu closes on any click, resize or scroll.
  useEffect(() => {
    if (!menu) return;
    const close = () => setMenu(null);
    const onKey = (e: globalThis.KeyboardEvent) => {
      if (e.key === 'Escape') {
        e.stopPropagation();
        e.preventDefault();
        close();
      }
    };
    window.addEventListener('click', close);
    window.addEventListener('resize', close);
    window.addEventListener('scroll', close, true);
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('click', close);
      window.removeEventListener('resize', close);
      window.removeEventListener('scroll', close, true);
      window.removeEventListener('keydown', onKey, true);
    };
  }, [menu]);

  // The sentinel below the full-screen rows asks for the next page as it comes near the bottom.
  const { hasMore, loadMore } = search;
  useEffect(() => {
    const sentinel = sentinelRef.current;
    if (!fullscreen || !hasMore || !sentinel || typeof IntersectionObserver === 'undefined') return;
    const observer = new IntersectionObserver((entries) => entries.some((e) => e.isIntersecting) && loadMore(), {
      root: resultsRef.current,
      rootMargin: `0px 0px ${SENTINEL_MARGIN_PX}px 0px`,
    });
    observer.observe(sentinel);
    return () => observer.disconnect();
  }, [fullscreen, hasMore, loadMore, rows.length]);

  const onInput = (value: string) => {
    setText(value);
    setOpen(true);
    setMenu(null);
    if (!composing.current) setCommitted(value);
  };

  const openRow = async (row: SearchSuggestion) => {
    try {
      if (row.type === 'path' && row.path) await openOrFocusApp(row.path, null);
      else if (row.type === 'url' && row.url) await openUrl(row.url);
      else if (row.type === 'ai') await openAiChatWindow(row.actionQuery ?? committed);
    } catch (error) {
      console.error(error);
    }
    clearSearch();
  };

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    if (composing.current || e.nativeEvent.isComposing || e.key === 'Process') return;
    if (e.key === 'Escape') {
      e.preventDefault();
      if (fullscreen) closeFullscreen();
      else {
        setOpen(false);
        (e.target as HTMLInputElement).blur();
      }
      return;
    }
    if (!shown.length) return;
    const at = Math.max(0, shown.findIndex((r) => r.key === current));
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      const next = e.key === 'ArrowDown' ? (at + 1) % shown.length : at === 0 ? shown.length - 1 : at - 1;
      setSelected(shown[next].key);
    } else if (e.key === 'Enter') {
      e.preventDefault();
      void openRow(shown[at]);
    }
  };

  const inputProps = (ref: typeof inputRef) => ({
    ref,
    value: text,
    onChange: (e: ChangeEvent<HTMLInputElement>) => onInput(e.target.value),
    onCompositionStart: () => {
      composing.current = true;
    },
    onCompositionEnd: (e: CompositionEvent<HTMLInputElement>) => {
      composing.current = false;
      setCommitted((e.target as HTMLInputElement).value);
    },
    onKeyDown,
    placeholder: t('search.placeholder'),
    spellCheck: false,
    autoComplete: 'off',
  });

  const openMenu = (row: SearchSuggestion, e: MouseEvent) => {
    const factor = Math.max(scale, 0.2);
    const w = MENU_WIDTH * factor;
    const h = MENU_HEIGHT * factor;
    const x = Math.min(Math.max(8, e.clientX), window.innerWidth - w - 8);
    const y = Math.min(Math.max(8, e.clientY), window.innerHeight - h - 8);
    setMenu({ row, x, y });
  };
  const runMenu = async (action: 'open' | 'reveal' | 'admin' | 'copy') => {
    const row = menu?.row;
    setMenu(null);
    if (!row?.path) return;
    const run = { open: openPath, reveal: revealPath, admin: runPathAsAdministrator, copy: copyPathToClipboard }[action];
    if (action !== 'copy') clearSearch();
    try {
      await run(row.path);
    } catch (error) {
      console.error(error);
    }
  };

  const saveEngine = async (id: string) => {
    if (!settings) return;
    try {
      await saveSettings((s) => ({ ...s, defaultSearchEngine: id }));
    } catch (error) {
      console.error(error);
    }
  };

  const activeCount = search.categoryCounts[tab];
  const dropdownVisible = open && committed.trim() !== '' && !fullscreen;
  const results = (full: boolean) => {
    const list = full ? rows : shown;
    if (search.isSearchingFiles && list.length === 0) return <Loading status={search.indexStatus} full={full} />;
    if (list.length === 0) return <div className="search-empty">{t('search.no_results')}</div>;
    return <Rows rows={list} selected={current} onSelect={setSelected} onOpen={(r) => void openRow(r)} onMenu={openMenu} />;
  };

  const engineSetting = typeof settings?.defaultSearchEngine === 'string' ? settings.defaultSearchEngine : '';
  const activeEngine = (engineSetting || 'Baidu').toLowerCase();
  const panelStyle: CSSProperties = { zoom: scale };

  return (
    <>
      <div
        className="search-box"
        onMouseDown={(e) => {
          if (e.target !== inputRef.current) e.preventDefault();
        }}
        onClick={() => {
          inputRef.current?.focus();
          void getSearchIndexStatus().catch(() => {});
        }}
      >
        <Search className="search-box-icon" size={20} aria-hidden="true" />
        <input
          {...inputProps(inputRef)}
          className="search-box-input"
          onFocus={() => {
            clearTimeout(blurTimer.current);
            setOpen(true);
          }}
          onBlur={() => {
            blurTimer.current = setTimeout(() => setOpen(false), BLUR_CLOSE_MS);
          }}
        />
      </div>
      {dropdownVisible ? (
        <div className="search-dropdown" onMouseDown={(e) => e.preventDefault()}>
          <Tabs tab={tab} counts={search.categoryCounts} onTab={setTab} />
          {results(false)}
          {!search.isSearchingFiles && activeCount > shown.length ? (
            <button type="button" className="search-show-all" onClick={openFullscreen}>
              {t('search.show_all')} {formatCount(activeCount, locale)}
            </button>
          ) : null}
        </div>
      ) : null}
      {fullscreen || closingFullscreen
        ? createPortal(
            <div className={`search-overlay ${fullscreen ? 'open' : 'closing'}`} onClick={closeFullscreen}>
              <div className="search-panel" style={panelStyle} role="dialog" aria-label={t('search.title')} onClick={(e) => e.stopPropagation()}>
                <div className="search-panel-head">
                  <span className="search-panel-title">{t('search.title')}</span>
                  <button type="button" className="search-panel-close" aria-label="关闭搜索" onClick={closeFullscreen}>
                    <X size={18} />
                  </button>
                </div>
                <div className="search-panel-input">
                  <Search size={18} aria-hidden="true" />
                  <input {...inputProps(fullInputRef)} className="search-panel-field" />
                  {text ? (
                    <button
                      type="button"
                      className="search-panel-clear"
                      aria-label="清除内容"
                      onMouseDown={(e) => e.preventDefault()}
                      onClick={() => {
                        onInput('');
                        fullInputRef.current?.focus();
                      }}
                    >
                      <X size={14} />
                    </button>
                  ) : null}
                </div>
                {committed.trim() ? <Tabs tab={tab} counts={search.categoryCounts} onTab={setTab} /> : null}
                <div className="search-panel-results" ref={resultsRef}>
                  {committed.trim() ? (
                    <>
                      {results(true)}
                      {search.hasMore && rows.length > 0 ? (
                        <div className="search-sentinel" ref={sentinelRef} data-testid="search-sentinel">
                          {search.isLoadingMore ? <Loading status={search.indexStatus} full={false} /> : null}
                        </div>
                      ) : null}
                    </>
                  ) : (
                    <div className="search-recommend">
                      <div className="search-recommend-title">{t('search.recommend.apps')}</div>
                      {apps.length ? (
                        <div className="search-recommend-apps">
                          {apps.slice(0, 8).map((a) => (
                            <button
                              key={a.path}
                              type="button"
                              className="search-recommend-app"
                              onClick={() => {
                                void openPath(a.path).catch((error) => console.error(error));
                                closeFullscreen();
                              }}
                            >
                              {a.icon ? <img src={a.icon} alt="" /> : <Monitor size={28} />}
                              <span>{appDisplayName(t, a.name, a.path)}</span>
                            </button>
                          ))}
                        </div>
                      ) : (
                        <div className="search-empty">暂无可用应用</div>
                      )}
                      <div className="search-recommend-title">{t('search.recommend.engines')}</div>
                      <div className="search-engines">
                        {SEARCH_ENGINES.map((engine) => (
                          <button
                            key={engine.id}
                            type="button"
                            className={`search-engine ${engine.id.toLowerCase() === activeEngine ? 'active' : ''}`}
                            aria-pressed={engine.id.toLowerCase() === activeEngine}
                            onClick={() => void saveEngine(engine.id)}
                          >
                            {t(engine.nameKey)}
                          </button>
                        ))}
                      </div>
                    </div>
                  )}
                </div>
              </div>
            </div>,
            document.body,
          )
        : null}
      {menu
        ? createPortal(
            <div
              className="search-context-menu"
              role="menu"
              style={{ left: menu.x, top: menu.y, width: MENU_WIDTH * Math.max(scale, 0.2), minHeight: MENU_HEIGHT * Math.max(scale, 0.2) }}
              onClick={(e) => e.stopPropagation()}
            >
              <button type="button" role="menuitem" onClick={() => void runMenu('open')}>
                {t('search.context.open')}
              </button>
              <button type="button" role="menuitem" onClick={() => void runMenu('reveal')}>
                {t('search.context.reveal')}
              </button>
              {menu.row.iconKind === 'app' ? (
                <button type="button" role="menuitem" onClick={() => void runMenu('admin')}>
                  {t('search.context.runAdmin')}
                </button>
              ) : (
                <button type="button" role="menuitem" onClick={() => void runMenu('copy')}>
                  {t('search.context.copy')}
                </button>
              )}
            </div>,
            document.body,
          )
        : null}
    </>
  );
}
