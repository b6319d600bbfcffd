// The main window's title bar: the drag region on the left and, scaled with the canvas from the top
// right corner, feedback (with its QR card while hovered), settings, appearance, minimize,
// maximize/restore and close (which hides the window).
import { ClipboardCheck, Copy, Minus, Settings, Shirt, Square, X } from 'lucide-react';
import { useCallback, useEffect, useState } from 'react';
import { DRAG_REGION_ATTRIBUTE, getCurrentWindow, hideMainWindow, isInShell, minimizeMainWindow } from '../api';
import { useI18n } from '../common/i18n';
import { groupQrcode } from '../common/assets/images';

export interface TitleBarProps {
  scale: number;
  onOpenSettings: (tab: 'general' | 'appearance') => void;
}

export function TitleBar({ scale, onOpenSettings }: TitleBarProps) {
  const { t } = useI18n();
  const [maximized, setMaximized] = useState(false);
  const [qrShown, setQrShown] = useState(false);

  const readMaximized = useCallback(async () => {
    if (!isInShell()) return;
    try {
      setMaximized(await getCurrentWindow().isMaximized());
    } catch (error) {
      console.warn('[titlebar] 读取最大化状态失败:', error);
    }
  }, []);

  useEffect(() => {
    void readMaximized();
    if (!isInShell()) return;
    let off: (() => void) | null = null;
    let live = true;
    getCurrentWindow()
      .onResized(() => void readMaximized())
      .then((unlisten) => (live ? (off = unlisten) : unlisten()))
      .catch(() => {});
    return () => {
      live = false;
      off?.();
    };
  }, [readMaximized]);

  const warnOnFailure = (what: string, p: Promise<unknown>) => p.catch((error: unknown) => console.warn(`[titlebar] ${what}失败:`, error));
  const qrTitle = t('settings.about.qrcode');
  const attributes = { [DRAG_REGION_ATTRIBUTE]: '' };
  return (
    <div className="titlebar">
      <div className="titlebar-drag" {...attributes} />
      <div className="titlebar-buttons" style={{ transform: `scale(${scale})` }}>
        <div className="titlebar-feedback" onMouseEnter={() => setQrShown(true)} onMouseLeave={() => setQrShown(false)}>
          <button type="button" className="titlebar-button" title={qrTitle === 'settings.about.qrcode' ? '客服与反馈' : qrTitle}>
            <ClipboardCheck size={14} />
          </button>
          {qrShown && (
            <div className="titlebar-qr-card" role="tooltip">
              <div className="titlebar-qr-heading">加入用户交流群，反馈需求、体验最新版本</div>
              <img src={groupQrcode} width={232} height={232} alt="客服与反馈二维码" draggable={false} />
              <div className="titlebar-qr-hint">请使用微信扫码加入</div>
            </div>
          )}
        </div>
        <button type="button" className="titlebar-button" title={t('settings.title')} onClick={() => onOpenSettings('general')}>
          <Settings size={14} />
        </button>
        <button type="button" className="titlebar-button" title={t('settings.tab.appearance')} onClick={() => onOpenSettings('appearance')}>
          <Shirt size={14} />
        </button>
        <button type="button" className="titlebar-button" title={t('titlebar.minimize')} onClick={() => void warnOnFailure('最小化', minimizeMainWindow())}>
          <Minus size={14} />
        </button>
        <button
          type="button"
          className="titlebar-button"
          title={maximized ? t('titlebar.restore') : t('titlebar.maximize')}
          onClick={() =>
            void warnOnFailure(
              '最大化',
              getCurrentWindow()
                .toggleMaximize()
                .then(() => readMaximized()),
            )
          }
        >
          {maximized ? <Copy size={14} /> : <Square size={14} />}
        </button>
        <button type="button" className="titlebar-button titlebar-close" title={t('titlebar.close')} onClick={() => void warnOnFailure('隐藏窗口', hideMainWindow())}>
          <X size={14} />
        </button>
      </div>
    </div>
  );
}
