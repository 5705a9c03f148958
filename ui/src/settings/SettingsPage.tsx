// Stand-in until the Settings screen is built.
import { EmptyState } from '../shell/kit/EmptyState';

export function SettingsPage() {
  return <EmptyState text="Settings" sub="This screen is not built yet." />;
}
