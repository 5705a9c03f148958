// Stand-in until the first-run wizard is built: one way through the gate.
import { Button } from '../shell/kit/Button';
import { EmptyState } from '../shell/kit/EmptyState';
import type { DeepLinkPayload } from '../tray/useDeepLinkInvite';

export interface SetupWizardProps {
  onDone: () => void;
  invite: DeepLinkPayload | null;
  onInviteDone: () => void;
}

export function SetupWizard({ onDone, invite }: SetupWizardProps) {
  return (
    <div className="flex h-full flex-col items-center justify-center">
      <EmptyState text="Setup" sub={invite ? `Enrolment code ${invite.code}` : 'The first-run wizard is not built yet.'} />
      <Button kind="ghost" onClick={onDone}>
        skip setup — I know what I'm doing
      </Button>
    </div>
  );
}
