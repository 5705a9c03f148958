import type { StartOutcome } from '../data/records';
import { Button } from '../kit/Button';

export interface BundledUpgradeProps {
  /** The version of the daemon this application carries. */
  bundled: string;
  result: StartOutcome | null;
  error: string | null;
  busy: boolean;
  /** The upgrade runs by itself (after an application update): no offer, no button while it runs. */
  auto: boolean;
  onUpgrade: () => void;
}

/** Offers and reports installing the daemon this application carries over the current one. */
export function BundledUpgrade({ bundled, result, error, busy, auto, onUpgrade }: BundledUpgradeProps) {
  return (
    <div className="flex flex-col gap-2 text-sm">
      {!auto && (
        <p className="text-dim">
          This app bundles vaned {bundled}. Install it over the current daemon and restart the service — your models,
          keys and settings stay where they are.
        </p>
      )}
      {result ? (
        result.ok ? (
          <p className="text-good">
            Installed and restarted from <span className="mono selectable break-all">{result.corv}</span>.
          </p>
        ) : (
          <p className="text-warn">
            Installed; the daemon is still coming up — corv up's wait ran out. The banner clears when it answers.
          </p>
        )
      ) : (
        busy && <p className="text-dim">Installing vaned {bundled} and restarting the daemon…</p>
      )}
      {error !== null && <p className="selectable whitespace-pre-wrap break-words text-bad">{error}</p>}
      {!result && !(auto && busy) && (
        <div>
          <Button kind="primary" disabled={busy} onClick={onUpgrade}>
            {busy ? 'Installing…' : `Install bundled vaned ${bundled} & restart`}
          </Button>
        </div>
      )}
    </div>
  );
}
