// The page root: the onboarding gate, the current screen, and what runs
// whatever the screen shows (event stream, enrolment links, tray, About).
import { useCallback, useEffect, useState } from 'react';
import { ChatPage } from '../chat/ChatPage';
import { useEventStream } from '../data/eventStream';
import { DecidePage } from '../models/DecidePage';
import { ModelsPage } from '../models/ModelsPage';
import { ActivityPage } from '../monitor/ActivityPage';
import { EarningsPage } from '../monitor/EarningsPage';
import { HomePage } from '../monitor/HomePage';
import { SettingsPage } from '../settings/SettingsPage';
import { SetupWizard } from '../setup/SetupWizard';
import { UpdateBanner } from '../updates/UpdateBanner';
import { TrayController } from '../tray/TrayController';
import { useDeepLinkInvite, type DeepLinkPayload } from '../data/useDeepLinkInvite';
import { AboutDialog } from './AboutDialog';
import { DragStrip, StripWordmark } from './DragStrip';
import { ScreenBoundary } from './ScreenBoundary';
import { aboutEvent, navigateEvent, toScreen, type ScreenId } from '../kit/screens';
import { Sidebar, SidebarFallback } from './Sidebar';
import { FrameBoundary } from '../kit/FrameBoundary';
import { WhileShown } from './WhileShown';

/** Web storage key: "1" once the first-run wizard is done. */
export const onboardedKey = 'corvane.onboarded';

// A storage that cannot be read counts as not onboarded.
function readOnboarded(): boolean {
  try {
    return globalThis.localStorage?.getItem(onboardedKey) === '1';
  } catch {
    return false;
  }
}

// A refused write keeps the state in memory for this page life.
function writeOnboarded(): void {
  try {
    globalThis.localStorage?.setItem(onboardedKey, '1');
  } catch {
    // nothing to keep it in
  }
}

export function App() {
  useEventStream();
  const [invite, clearInvite] = useDeepLinkInvite();
  const [screen, setScreen] = useState<ScreenId>('home');
  const [onboarded, setOnboarded] = useState(readOnboarded);
  const [aboutOpen, setAboutOpen] = useState(false);

  useEffect(() => {
    if (invite && onboarded) setScreen('home');
  }, [invite, onboarded]);

  useEffect(() => {
    const onNavigate = (e: Event) => {
      const target = toScreen((e as CustomEvent<unknown>).detail);
      if (onboarded && target) setScreen(target);
    };
    const onAbout = () => setAboutOpen(true);
    window.addEventListener(navigateEvent, onNavigate);
    window.addEventListener(aboutEvent, onAbout);
    return () => {
      window.removeEventListener(navigateEvent, onNavigate);
      window.removeEventListener(aboutEvent, onAbout);
    };
  }, [onboarded]);

  const finishSetup = useCallback(() => {
    writeOnboarded();
    setOnboarded(true);
    setScreen('chat');
  }, []);
  const closeAbout = useCallback(() => setAboutOpen(false), []);

  return (
    <>
      <FrameBoundary>
        <TrayController />
      </FrameBoundary>
      {onboarded ? (
        <MainFrame screen={screen} onNavigate={setScreen} invite={invite} onInviteDone={clearInvite} />
      ) : (
        <WizardFrame invite={invite} onInviteDone={clearInvite} onDone={finishSetup} />
      )}
      <FrameBoundary>
        <AboutDialog open={aboutOpen} onClose={closeAbout} />
      </FrameBoundary>
    </>
  );
}

interface InviteProps {
  invite: DeepLinkPayload | null;
  onInviteDone: () => void;
}

interface ScreenProps extends InviteProps {
  screen: ScreenId;
  onNavigate: (screen: ScreenId) => void;
}

function MainFrame({ screen, onNavigate, ...inviteProps }: ScreenProps) {
  return (
    <div className="flex h-full">
      <FrameBoundary fallback={<SidebarFallback screen={screen} onNavigate={onNavigate} />}>
        <WhileShown>
          <Sidebar screen={screen} onNavigate={onNavigate} />
        </WhileShown>
      </FrameBoundary>
      <div className="flex min-w-0 flex-1 flex-col bg-bg">
        <DragStrip className="border-b border-line" />
        <FrameBoundary>
          <UpdateBanner />
        </FrameBoundary>
        <main className="min-h-0 flex-1 overflow-auto">
          <ScreenBoundary key={screen} onHome={screen === 'home' ? undefined : () => onNavigate('home')}>
            <WhileShown>
              <CurrentScreen screen={screen} onNavigate={onNavigate} {...inviteProps} />
            </WhileShown>
          </ScreenBoundary>
        </main>
      </div>
    </div>
  );
}

function CurrentScreen({ screen, onNavigate, invite, onInviteDone }: ScreenProps) {
  switch (screen) {
    case 'home':
      return <HomePage onNavigate={onNavigate} invite={invite} onInviteDone={onInviteDone} />;
    case 'chat':
      return <ChatPage />;
    case 'decide':
      return <DecidePage onNavigate={onNavigate} />;
    case 'models':
      return <ModelsPage />;
    case 'earnings':
      return <EarningsPage />;
    case 'logs':
      return <ActivityPage />;
    case 'settings':
      return <SettingsPage />;
  }
}

function WizardFrame({ onDone, ...inviteProps }: InviteProps & { onDone: () => void }) {
  return (
    <div className="flex h-full flex-col">
      <DragStrip className="border-b border-line bg-night-950">
        <StripWordmark className="h-5" />
      </DragStrip>
      <div className="min-h-0 flex-1">
        <SetupWizard onDone={onDone} {...inviteProps} />
      </div>
    </div>
  );
}
