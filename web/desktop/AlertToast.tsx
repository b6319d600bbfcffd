// A corner alert of the main surface: an icon and title, its lines, and a dismiss button.
import { AlertCircle, X } from 'lucide-react';
import type { ReactNode } from 'react';

export function AlertToast(props: { className?: string; title: string; dismissLabel: string; onDismiss: () => void; children: ReactNode }) {
  return (
    <div className={`update-error-toast${props.className ? ` ${props.className}` : ''}`} role="alert">
      <div className="update-error-toast-title">
        <AlertCircle size={16} />
        <span>{props.title}</span>
      </div>
      {props.children}
      <button type="button" className="update-error-toast-dismiss" title={props.dismissLabel} aria-label={props.dismissLabel} onClick={props.onDismiss}>
        <X size={14} />
      </button>
    </div>
  );
}
