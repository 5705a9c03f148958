import { Component, type ReactNode } from 'react';

/** How long a failed part of the frame stays down before it is drawn again. */
export const frameRetryMs = 5000;

export interface FrameBoundaryProps {
  children?: ReactNode;
  /** Shown in the part's place while it is down; nothing when not given. */
  fallback?: ReactNode;
}

interface State {
  failed: boolean;
}

/**
 * Keeps a part of the frame that fails while drawing (sidebar, update banner,
 * tray controller, a dialog) from taking the rest of the window with it. The
 * fallback stands in for the part, which is drawn again `frameRetryMs` later,
 * so that it comes back once what it reads is sound again.
 */
export class FrameBoundary extends Component<FrameBoundaryProps, State> {
  state: State = { failed: false };
  private retry: ReturnType<typeof setTimeout> | undefined;

  static getDerivedStateFromError(): State {
    return { failed: true };
  }

  componentDidCatch() {
    clearTimeout(this.retry);
    this.retry = setTimeout(() => this.setState({ failed: false }), frameRetryMs);
  }

  componentWillUnmount() {
    clearTimeout(this.retry);
  }

  render() {
    return this.state.failed ? (this.props.fallback ?? null) : this.props.children;
  }
}
