// The main surface's search box: the pill, its dropdown with the category tabs, the preparation panel
// while the index is first built, the full-screen view with paging and recommendations, and the
// context menu of a result row.
import { useEffect, useLayoutEffect, useMemo, useRef, useSyncExternalStore, type ChangeEvent, type CompositionEvent, type CSSProperties, type KeyboardEvent, type MouseEvent } from 'react';
import { createPortal } from 'react-dom';
import { FileText, Folder, Globe, Link, Monitor, Search, Sparkles, X } from 'lucide-react';
import * as api from '../../api';
import type { SearchIndexStatus } from '../../api';
import { appDisplayName, useI18n } from '../../common/i18n';
import { systemClock } from '../../common/clock';
import type { SearchBoxProps } from './searchBoxProps';
import { createSearchBox, currentKey, MENU_HEIGHT, MENU_WIDTH, stillListed } from './searchBoxControl';
import { DROPDOWN_ROWS, SEARCH_ENGINES, SEARCH_TABS, indexPreparing, type SearchSuggestion, type SearchTab } from './searchLogic';
import { useDesktopSearch } from './useDesktopSearch';
import './search.css';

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

// Scrolls the nearest scrolling box around `el` the least that shows it whole. Measured on screen and
// turned into the box's own pixels, so a zoomed panel scrolls by the right amount.
function keepInView(el: HTMLElement) {
  let box = el.parentElement;
  while (box && !(box.scrollHeight > box.clientHeight && /(auto|scroll)/.test(getComputedStyle(box).overflowY))) box = box.parentElement;
  if (!box || box.offsetHeight === 0) return;
  const outer = box.getBoundingClientRect();
  const inner = el.getBoundingClientRect();
  const factor = outer.height / box.offsetHeight || 1;
  if (inner.top < outer.top) box.scrollTop -= (outer.top - inner.top) / factor;
  else if (inner.bottom > outer.bottom) box.scrollTop += (inner.bottom - outer.bottom) / factor;
}

interface RowsProps {
  rows: SearchSuggestion[];
  selected: string | null;
  // The selection moved by the keys: its row is brought into view.
  reveal: boolean;
  onSelect: (key: string) => void;
  onOpen: (row: SearchSuggestion) => void;
  onMenu: (row: SearchSuggestion, e: MouseEvent) => void;
}
function Rows({ rows, selected, reveal, onSelect, onOpen, onMenu }: RowsProps) {
  const list = useRef<HTMLUListElement>(null);
  useLayoutEffect(() => {
    if (!reveal || selected === null) return;
    const row = [...(list.current?.children ?? [])].find((li) => (li as HTMLElement).dataset.key === selected);
    if (row) keepInView(row as HTMLElement);
  }, [reveal, selected]);
  return (
    <ul ref={list} className="search-rows" role="listbox">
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

export function SearchBox(props: SearchBoxProps) {
  const { t, locale } = useI18n();
  const { apps, desktopFiles, settings, saveSettings, dockVersion, fullscreenSearchToken, focusRequest } = props;
  const scale = props.scale || 1;
  const inputRef = useRef<HTMLInputElement>(null);
  const fullInputRef = useRef<HTMLInputElement>(null);
  const resultsRef = useRef<HTMLDivElement>(null);
  const sentinelRef = useRef<HTMLDivElement>(null);
  const box = useMemo(() => {
    const select = (ref: typeof inputRef) => () => {
      ref.current?.focus();
      ref.current?.select();
    };
    return createSearchBox(
      {
        openOrFocusApp: (path, target) => api.openOrFocusApp(path, target),
        openUrl: (url) => api.openUrl(url),
        openAiChatWindow: (query) => api.openAiChatWindow(query),
        openPath: (path) => api.openPath(path),
        revealPath: (path) => api.revealPath(path),
        runPathAsAdministrator: (path) => api.runPathAsAdministrator(path),
        copyPathToClipboard: (path) => api.copyPathToClipboard(path),
        focusBox: select(inputRef),
        selectFull: select(fullInputRef),
        frame: (cb) => {
          const frame = requestAnimationFrame(() => cb());
          return () => cancelAnimationFrame(frame);
        },
        exists: (path) => stillListed(path, (folder) => api.scanDirectory(folder)),
      },
      systemClock,
    );
  }, []);
  useEffect(() => () => box.dispose(), [box]);
  const { text, committed, open, tab, selected, keyed, fullscreen, closingFullscreen, menu, gone, goneNotice } = useSyncExternalStore(
    box.subscribe,
    box.view,
  );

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
  // A new answer that holds a gone path again has it looked for again.
  useEffect(() => {
    const hidden = box.view().gone;
    const again = search.suggestions.flatMap((r) => (r.type === 'path' && r.path && hidden.includes(r.path) ? [r.path] : []));
    if (again.length) void box.recheck(again);
  }, [search.suggestions, box]);
  const rows = useMemo(
    () => (gone.length ? search.suggestions.filter((r) => !(r.type === 'path' && r.path && gone.includes(r.path))) : search.suggestions),
    [search.suggestions, gone],
  );
  const shown = fullscreen ? rows : rows.slice(0, DROPDOWN_ROWS);
  const current = currentKey(shown, selected);

  // Events meant for the box, one token per event.
  useEffect(() => {
    if (fullscreenSearchToken !== undefined) box.fullscreenRequested();
  }, [fullscreenSearchToken, box]);
  useEffect(() => (focusRequest ? box.focusRequested(focusRequest.source) : undefined), [focusRequest, box]);
  useEffect(() => box.fullscreenDrawn(), [fullscreen, box]);

  // The context menu closes on any click, resize or scroll.
  useEffect(() => {
    if (!menu) return;
    const close = () => box.closeMenu();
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
  }, [menu, box]);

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

  const onKeyDown = (e: KeyboardEvent<HTMLInputElement>) => {
    const target = e.target as HTMLInputElement;
    if (box.key(e.key, e.nativeEvent.isComposing, shown, () => target.blur())) e.preventDefault();
  };

  const inputProps = (ref: typeof inputRef) => ({
    ref,
    value: text,
    onChange: (e: ChangeEvent<HTMLInputElement>) => box.input(e.target.value),
    onCompositionStart: () => box.compositionStart(),
    onCompositionEnd: (e: CompositionEvent<HTMLInputElement>) => box.compositionEnd((e.target as HTMLInputElement).value),
    onKeyDown,
    placeholder: t('search.placeholder'),
    spellCheck: false,
    autoComplete: 'off',
  });

  const openMenu = (row: SearchSuggestion, e: MouseEvent) =>
    box.openMenu(row, e.clientX, e.clientY, { width: window.innerWidth, height: window.innerHeight }, scale);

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
    const notice = goneNotice ? (
      <div className="search-gone" role="status">
        {t('search.result.gone')}
      </div>
    ) : null;
    if (search.isSearchingFiles && list.length === 0) return <Loading status={search.indexStatus} full={full} />;
    if (list.length === 0)
      return (
        <>
          {notice}
          <div className="search-empty">{t('search.no_results')}</div>
        </>
      );
    return (
      <>
        {notice}
        <Rows rows={list} selected={current} reveal={keyed} onSelect={box.select} onOpen={(r) => void box.openRow(r)} onMenu={openMenu} />
      </>
    );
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
          void api.getSearchIndexStatus().catch(() => {});
        }}
      >
        <Search className="search-box-icon" size={20} aria-hidden="true" />
        <input
          {...inputProps(inputRef)}
          className="search-box-input"
          onFocus={box.focused}
          onBlur={box.blurred}
        />
      </div>
      {dropdownVisible ? (
        <div className="search-dropdown" onMouseDown={(e) => e.preventDefault()}>
          <Tabs tab={tab} counts={search.categoryCounts} onTab={box.setTab} />
          {results(false)}
          {!search.isSearchingFiles && activeCount > shown.length ? (
            <button type="button" className="search-show-all" onClick={box.openFullscreen}>
              {t('search.show_all')} {formatCount(activeCount, locale)}
            </button>
          ) : null}
        </div>
      ) : null}
      {fullscreen || closingFullscreen
        ? createPortal(
            <div className={`search-overlay ${fullscreen ? 'open' : 'closing'}`} onClick={box.closeFullscreen}>
              <div className="search-panel" style={panelStyle} role="dialog" aria-label={t('search.title')} onClick={(e) => e.stopPropagation()}>
                <div className="search-panel-head">
                  <span className="search-panel-title">{t('search.title')}</span>
                  <button type="button" className="search-panel-close" aria-label="关闭搜索" onClick={box.closeFullscreen}>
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
                        box.input('');
                        fullInputRef.current?.focus();
                      }}
                    >
                      <X size={14} />
                    </button>
                  ) : null}
                </div>
                {committed.trim() ? <Tabs tab={tab} counts={search.categoryCounts} onTab={box.setTab} /> : null}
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
                              onClick={() => box.openApp(a.path)}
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
              <button type="button" role="menuitem" onClick={() => void box.runMenu('open')}>
                {t('search.context.open')}
              </button>
              <button type="button" role="menuitem" onClick={() => void box.runMenu('reveal')}>
                {t('search.context.reveal')}
              </button>
              {menu.row.iconKind === 'app' ? (
                <button type="button" role="menuitem" onClick={() => void box.runMenu('admin')}>
                  {t('search.context.runAdmin')}
                </button>
              ) : (
                <button type="button" role="menuitem" onClick={() => void box.runMenu('copy')}>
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
