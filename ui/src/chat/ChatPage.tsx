// Stand-in until the Chat screen is built.
import { EmptyState } from '../shell/kit/EmptyState';

export function ChatPage() {
  return <EmptyState text="Chat" sub="This screen is not built yet." />;
}
