// Stand-in until the Models screen is built.
import { EmptyState } from '../shell/kit/EmptyState';

export function ModelsPage() {
  return <EmptyState text="Models" sub="This screen is not built yet." />;
}
