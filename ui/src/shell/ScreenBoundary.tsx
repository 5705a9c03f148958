import { Component, type ReactNode } from 'react';
import { Button } from '../kit/Button';
import { ErrorBox } from '../kit/ErrorBox';

export interface ScreenBoundaryProps {
  children?: ReactNode;
  /** Offered as a way out when the failing screen is not Home itself. */
  onHome?: () => void;
}

interface State {
  error: unknown;
  failed: boolean;
}

/**
 * Keeps a screen that fails while drawing from blanking the window: shows the
 * error with a retry and, when given, a way back to Home. The page root gives
 * each screen its own boundary, keyed by screen, so leaving the screen resets it.
 */
export class ScreenBoundary extends Component<ScreenBoundaryProps, State> {
  state: State = { error: null, failed: false };

  static getDerivedStateFromError(error: unknown): State {
    return { error, failed: true };
  }

  private retry = () => this.setState({ error: null, failed: false });

  render() {
    if (!this.state.failed) return this.props.children;
    return (
      <div className="p-6">
        <p className="mb-3 text-sm text-ink">This screen ran into a problem.</p>
        <ErrorBox error={this.state.error} />
        <div className="mt-3 flex gap-2">
          <Button onClick={this.retry}>Try again</Button>
          {this.props.onHome && (
            <Button kind="ghost" onClick={this.props.onHome}>
              Go to Home
            </Button>
          )}
        </div>
      </div>
    );
  }
}
