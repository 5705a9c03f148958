// Stand-in until the Decide screen is built.
import { EmptyState } from '../shell/kit/EmptyState';
import type { ScreenId } from '../shell/screens';

export interface DecidePageProps {
  onNavigate: (screen: ScreenId) => void;
}

export function DecidePage(_props: DecidePageProps) {
  return <EmptyState text="Decide" sub="This screen is not built yet." />;
}
