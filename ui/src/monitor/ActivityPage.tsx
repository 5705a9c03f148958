// Stand-in until the Activity screen is built.
import { EmptyState } from '../shell/kit/EmptyState';

export function ActivityPage() {
  return <EmptyState text="Activity" sub="This screen is not built yet." />;
}
