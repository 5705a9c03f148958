import { useEffect, useRef, useState } from 'react';
import { copyright, websiteHost, websiteUrl } from '../data/product';
import { useStatus } from '../data/queries';
import { getVersion } from '../host/app';
import { openUrl } from '../host/opener';
import { lockupUrl } from '../kit/images';
import { Button } from '../kit/Button';
import { ModalFrame } from '../kit/ModalFrame';

export interface AboutDialogProps {
  open: boolean;
  onClose: () => void;
}

/** The application's and the daemon's versions, the product site and the legal line. */
export function AboutDialog({ open, onClose }: AboutDialogProps) {
  const appVersion = useAppVersion(open);
  const status = useStatus();
  const daemonVersion = status.isError ? undefined : status.data?.version;
  if (!open) return null;
  return (
    <ModalFrame role="dialog" labelledBy="about-title" onDismiss={onClose} boxClass="w-[360px] p-6 text-center">
      <h2 id="about-title" className="sr-only">
        About Corvane
      </h2>
      <img src={lockupUrl} alt="" draggable={false} className="mx-auto h-7 w-auto" />
      <p className="mt-3 text-sm text-dim">Run models on your own hardware. Serve the mesh while you sleep.</p>
      <div className="selectable mono mt-4 space-y-1 text-xs tabular-nums text-dim">
        <div>Corvane {appVersion ?? '—'}</div>
        <div>vaned {typeof daemonVersion === 'string' && daemonVersion !== '' ? daemonVersion : 'not running'}</div>
      </div>
      <button
        type="button"
        onClick={() => void openUrl(websiteUrl).catch(() => {})}
        className="mt-4 text-sm text-accent hover:underline"
      >
        {websiteHost}
      </button>
      <p className="mt-4 text-[11px] text-night-600">{copyright}. All rights reserved.</p>
      <div className="mt-5">
        <Button onClick={onClose} className="min-w-[80px]">
          OK
        </Button>
      </div>
    </ModalFrame>
  );
}

// Asked when the dialog opens and none is held; a failure leaves none, so the next opening asks again.
function useAppVersion(open: boolean): string | null {
  const [version, setVersion] = useState<string | null>(null);
  const asking = useRef(false);
  useEffect(() => {
    if (!open || version !== null || asking.current) return;
    asking.current = true;
    getVersion()
      .then(
        (v) => {
          if (typeof v === 'string' && v !== '') setVersion(v);
        },
        () => {},
      )
      .finally(() => (asking.current = false));
  }, [open, version]);
  return version;
}
