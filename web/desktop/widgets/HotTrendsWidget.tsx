// The trending-topics widget: today's list from the web API (cached for the day), its top entries on the
// card and the whole list in a full-screen modal. Remote titles and heat values are drawn as text only.
import { useEffect, useRef, useState } from 'react';
import { Zap } from 'lucide-react';
import { scheduleIdleTask } from '../desktopSurface';
import { WidgetModalControls } from './WidgetModalControls';
import { formatShortDateTime, normalizeWidgetSize, useBodyTheme, useWidgetModal, WidgetModal, widgetCardClassName, type WidgetSize } from './widgetFrame';
import { fetchTrendingList, type TrendingItem, type TrendingList } from './trending';

type Status = 'loading' | 'ready' | 'error';

const CARD_ROWS: Record<WidgetSize, number> = { small: 5, medium: 4, large: 8 };

function useTrendingList(): { status: Status; list: TrendingList | null } {
  const [status, setStatus] = useState<Status>('loading');
  const [list, setList] = useState<TrendingList | null>(null);
  const [reload, setReload] = useState(0);
  const statusRef = useRef(status);
  statusRef.current = status;

  useEffect(() => {
    const controller = new AbortController();
    setStatus('loading');
    const cancel = scheduleIdleTask(
      () => {
        fetchTrendingList('weibo', controller.signal).then(
          (fetched) => {
            if (controller.signal.aborted) return;
            setList(fetched);
            setStatus('ready');
          },
          () => {
            if (!controller.signal.aborted) setStatus('error');
          },
        );
      },
      reload === 0 ? 600 : 0,
      1500,
    );
    return () => {
      cancel();
      controller.abort();
    };
  }, [reload]);

  // The only retry: the page shows again after an error.
  useEffect(() => {
    const onVisibility = () => {
      if (document.visibilityState === 'visible' && statusRef.current === 'error') setReload((n) => n + 1);
    };
    document.addEventListener('visibilitychange', onVisibility);
    return () => document.removeEventListener('visibilitychange', onVisibility);
  }, []);

  return { status, list };
}

const heatText = (item: TrendingItem) => (item.heat === null ? null : String(item.heat));

function StatusText({ status, list }: { status: Status; list: TrendingList | null }) {
  if (status === 'loading') return <div className="hot-trends-status">热榜加载中...</div>;
  if (status === 'error') return <div className="hot-trends-status">热榜暂时不可用</div>;
  if (!list || list.items.length === 0) return <div className="hot-trends-status">暂无热榜数据</div>;
  return null;
}

function Rank({ index }: { index: number }) {
  return <span className={`hot-trends-rank${index < 3 ? ' is-hot' : ''}`}>{index + 1}.</span>;
}

export function HotTrendsWidget({ size = 'small' }: { size?: WidgetSize }) {
  const normalized = normalizeWidgetSize(size);
  const { status, list } = useTrendingList();
  const modal = useWidgetModal();
  const theme = useBodyTheme();
  const items = list?.items ?? [];
  const showList = status === 'ready' && items.length > 0;
  const first = items[0];

  return (
    <>
      <div className={widgetCardClassName('hot-trends-widget', normalized)} onClick={modal.open}>
        <div className="hot-trends-tabs" role="tablist" aria-label="热榜来源">
          <span className="hot-trends-tab is-active" role="tab" aria-selected="true">
            微博热榜
          </span>
        </div>
        {showList ? (
          <ol className="hot-trends-list">
            {items.slice(0, CARD_ROWS[normalized]).map((item, index) => (
              <li key={index} className="hot-trends-row">
                <Rank index={index} />
                <span className="hot-trends-title">{item.title}</span>
                {normalized !== 'small' && (
                  <span className={`hot-trends-heat${normalized === 'medium' ? ' is-medium' : ''}`}>{heatText(item) ?? ''}</span>
                )}
              </li>
            ))}
          </ol>
        ) : (
          <StatusText status={status} list={list} />
        )}
      </div>
      <WidgetModal
        modal={modal}
        overlayClassName="hot-trends-fullscreen-overlay"
        contentClassName="hot-trends-fullscreen-content"
        themeClassName={`hot-trends-${theme}`}
      >
        <header className="hot-trends-modal-header">
          <div className="hot-trends-modal-title">
            <Zap size={16} />
            <span>微博热榜</span>
          </div>
          <WidgetModalControls
            isMaximized={modal.isMaximized}
            onToggleMaximize={modal.toggleMaximize}
            onClose={modal.close}
            closeLabel="关闭热榜弹窗"
          />
        </header>
        <div className="hot-trends-modal-body">
          <section className="hot-trends-hero">
            <span className="hot-trends-chip">微博实时热度</span>
            <h2 className="hot-trends-headline">{first ? first.title : '正在同步热榜内容'}</h2>
            <p className="hot-trends-meta">
              <span>已更新 {formatShortDateTime(list?.updatedAt)}</span>
              {first && heatText(first) !== null && <span>热度 {heatText(first)}</span>}
            </p>
          </section>
          <section className="hot-trends-panel">
            <div className="hot-trends-panel-header">
              <span>榜单内容</span>
              <span>{items.length} 条</span>
            </div>
            {showList ? (
              <ol className="hot-trends-panel-list">
                {items.map((item, index) => (
                  <li key={index} className="hot-trends-panel-row">
                    <Rank index={index} />
                    <span className="hot-trends-title">{item.title}</span>
                    <span className="hot-trends-heat">{heatText(item) ?? '--'}</span>
                  </li>
                ))}
              </ol>
            ) : (
              <StatusText status={status} list={list} />
            )}
          </section>
        </div>
      </WidgetModal>
    </>
  );
}
