// Stand-in until the Earnings screen is built.
import { EmptyState } from '../shell/kit/EmptyState';

export function EarningsPage() {
  return <EmptyState text="Earnings" sub="This screen is not built yet." />;
}
