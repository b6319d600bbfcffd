// The top of every window's React tree: the view's root inside a boundary that, when the view throws
// or cannot be loaded, shows a short text instead of an empty window and logs the cause. Widgets keep
// their own boundaries inside.
import { Component, createElement, type ComponentType, type ErrorInfo, type ReactNode } from 'react';
import { createRoot } from 'react-dom/client';
import { translate } from '../common/i18n';

// No settings are read before the view runs, so the program's default language is used.
const FAILURE_LOCALE = 'zh';

export function ViewFailure() {
  return (
    <div className="view-failure" role="alert">
      {translate(FAILURE_LOCALE, 'app.viewFailed')}
    </div>
  );
}

export class ViewErrorBoundary extends Component<{ view: string; children?: ReactNode }, { failed: boolean }> {
  state = { failed: false };

  static getDerivedStateFromError(): { failed: boolean } {
    return { failed: true };
  }

  componentDidCatch(error: unknown, info: ErrorInfo): void {
    console.error(`view ${this.props.view} failed`, error, info.componentStack);
  }

  render(): ReactNode {
    return this.state.failed ? <ViewFailure /> : this.props.children;
  }
}

export function renderView(element: HTMLElement, view: string, Root: ComponentType): void {
  createRoot(element).render(createElement(ViewErrorBoundary, { view }, createElement(Root)));
}

// The view could not even start (its module failed to load): the same text, in a root of its own.
export function renderStartFailure(element: HTMLElement, error: unknown): void {
  console.error('unable to start the view', error);
  createRoot(element).render(createElement(ViewFailure));
}
