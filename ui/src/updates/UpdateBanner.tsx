import { useEffect, useRef, useState } from 'react';
import { useStatus } from '../data/queries';
import { updateDialogEvent } from '../kit/screens';
import { Button } from '../kit/Button';
import { takeRelaunched } from './appUpdate';
import { useAdvertisedAppUpdate, useAppVersion } from './appVersion';
import { bannerVisible, type UpdateDecision } from './updateDecision';
import { UpdateDialog } from './UpdateDialog';
import { useUpdateDecision } from './useUpdateDecision';

/** Web storage key: the dismiss token of the offer the user dismissed. */
export const dismissedKey = 'corvane.update.dismissed';

export function readDismissed(): string | null {
  try {
    return globalThis.localStorage?.getItem(dismissedKey) ?? null;
  } catch {
    return null;
  }
}

function writeDismissed(token: string): void {
  try {
    globalThis.localStorage?.setItem(dismissedKey, token);
  } catch {
    // The offer stays hidden for this page life only.
  }
}

/**
 * The strip that says which update is waiting, with the dialog that carries it
 * out. The dialog also opens on the update-dialog event and by itself on the
 * first start after an application update.
 */
export function UpdateBanner() {
  const status = useStatus();
  const { decision, facts, app, install } = useUpdateDecision();
  const update = facts.daemon ?? null;
  const advertised = useAdvertisedAppUpdate(update);
  const appVersion = useAppVersion();
  const [stored, setStored] = useState(readDismissed);
  const [postUpdate, setPostUpdate] = useState<string | null>(null);
  const [open, setOpen] = useState(false);

  // The relaunch marker is taken once, when the running version is known.
  const taken = useRef(false);
  useEffect(() => {
    if (appVersion === undefined || taken.current) return;
    taken.current = true;
    const installed = takeRelaunched(appVersion);
    if (installed) {
      setPostUpdate(installed);
      setOpen(true);
    }
  }, [appVersion]);

  useEffect(() => {
    const onOpen = () => setOpen(true);
    window.addEventListener(updateDialogEvent, onOpen);
    return () => window.removeEventListener(updateDialogEvent, onOpen);
  }, []);

  const appToo =
    advertised && !app && decision.daemonShown && !decision.critical
      ? ` The app has an update too: ${advertised.latest}.`
      : '';
  // One shape whether the strip shows or not, so that the dialog keeps its state when the strip comes or goes.
  return (
    <>
      {bannerVisible(decision, stored) && (
        <BannerStrip
          decision={decision}
          appToo={appToo}
          onOpen={() => setOpen(true)}
          onDismiss={(token) => {
            writeDismissed(token);
            setStored(token);
          }}
        />
      )}
      {open && (
        <UpdateDialog
          update={update}
          decision={decision}
          install={install}
          desktop={advertised}
          app={app}
          postUpdate={postUpdate}
          daemonDown={status.isError}
          onClose={() => setOpen(false)}
        />
      )}
    </>
  );
}

interface BannerStripProps {
  decision: UpdateDecision;
  /** The sentence on a desktop release the daemon advertises, or the empty text. */
  appToo: string;
  onOpen: () => void;
  onDismiss: (token: string) => void;
}

function BannerStrip({ decision, appToo, onOpen, onDismiss }: BannerStripProps) {
  const { critical, dismissToken: token } = decision;
  return (
    <div
      role="region"
      aria-label="Update"
      className={`flex items-center gap-3 border-b px-4 py-2 text-sm ${
        critical ? 'border-bad/30 bg-bad/10' : 'border-accent/30 bg-accent/10'
      }`}
    >
      <p className="min-w-0 flex-1 text-ink">
        <span className={`font-medium ${critical ? 'text-bad' : 'text-accent'}`}>{decision.line}</span>
        {decision.note && ` ${decision.note}`}
        {appToo}
      </p>
      <Button kind={critical ? 'danger' : 'primary'} onClick={onOpen}>
        {decision.route === 'wait' ? 'What can I do?' : 'Update now'}
      </Button>
      {!critical && token && (
        <Button
          kind="ghost"
          aria-label="Dismiss until the next version"
          title="Dismiss until the next version"
          onClick={() => onDismiss(token)}
        >
          ×
        </Button>
      )}
    </div>
  );
}
