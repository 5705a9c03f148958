// Stand-in until the Home screen is built.
import { EmptyState } from '../shell/kit/EmptyState';
import type { ScreenId } from '../shell/screens';
import type { DeepLinkPayload } from '../tray/useDeepLinkInvite';

export interface HomePageProps {
  onNavigate: (screen: ScreenId) => void;
  invite: DeepLinkPayload | null;
  onInviteDone: () => void;
}

export function HomePage({ invite }: HomePageProps) {
  return <EmptyState text="Home" sub={invite ? `Enrolment code ${invite.code}` : 'This screen is not built yet.'} />;
}
