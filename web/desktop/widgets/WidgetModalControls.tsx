// Maximize/restore and close buttons of the widgets' full-screen modals.
import { Maximize2, Minimize2, X } from 'lucide-react';
import type { ReactNode } from 'react';
import './widgetFrame.css';

export interface WidgetModalControlsProps {
  className?: string;
  isMaximized?: boolean;
  onToggleMaximize?: () => void;
  onClose: () => void;
  maximizeLabel?: string;
  restoreLabel?: string;
  closeLabel?: string;
}

function IconButton(props: { tone: 'default' | 'danger'; label: string | undefined; onClick: () => void; children: ReactNode }) {
  return (
    <button
      type="button"
      className={`widget-modal-icon-btn widget-modal-icon-btn-${props.tone}`}
      aria-label={props.label}
      title={props.label}
      onClick={(event) => {
        event.stopPropagation();
        props.onClick();
      }}
    >
      {props.children}
    </button>
  );
}

export function WidgetModalControls({
  className = '',
  isMaximized = false,
  onToggleMaximize,
  onClose,
  maximizeLabel = '最大化窗口',
  restoreLabel = '还原窗口',
  closeLabel,
}: WidgetModalControlsProps) {
  return (
    <div className={className ? `widget-modal-controls ${className}` : 'widget-modal-controls'}>
      {onToggleMaximize && (
        <IconButton tone="default" label={isMaximized ? restoreLabel : maximizeLabel} onClick={onToggleMaximize}>
          {isMaximized ? <Minimize2 size={14} /> : <Maximize2 size={14} />}
        </IconButton>
      )}
      <IconButton tone="danger" label={closeLabel} onClick={onClose}>
        <X size={14} />
      </IconButton>
    </div>
  );
}
