import { useQueryClient } from '@tanstack/react-query';
import { useCallback, useEffect, useRef, useState, type ReactNode } from 'react';
import { daemonInstallKey, statusPrefix } from '../data/keys';
import { defaultModelArg, loadDefaultModel } from '../data/prefs';
import type { InstallState, StartOutcome, UpdateInfo } from '../data/records';
import {
  appReleasesUrl,
  brewUpgradeCommand,
  daemonReleasesUrl,
  newerBundledVersion,
  releaseUrlOr,
} from '../data/versions';
import { invoke } from '../host/core';
import { relaunch } from '../host/process';
import { openUrl } from '../host/opener';
import { DaemonStartPanel } from '../monitor/DaemonStartPanel';
import { Button } from '../kit/Button';
import { CopyButton } from '../kit/CopyButton';
import { errorMessage } from '../kit/ErrorBox';
import { ModalFrame } from '../kit/ModalFrame';
import { usePulse } from '../kit/motion';
import {
  initialProgress,
  installAppUpdate,
  installedRestartText,
  progressPercent,
  type AppUpdate,
  type DownloadProgress,
} from './appUpdate';
import type { AdvertisedAppUpdate } from './appVersion';
import { BundledUpgrade } from './BundledUpgrade';
import type { UpdateDecision } from './updateDecision';
import {
  daemonShown as isDaemonShown,
  dialogIntro,
  dialogTitle,
  progressText,
  updateFailedText,
  waitText,
  type DialogFacts,
} from './updateDialogText';

export interface UpdateDialogProps {
  /** The daemon's update facts from its status; null without a status. */
  update: UpdateInfo | null;
  decision: UpdateDecision;
  install: InstallState | null | undefined;
  /** The newer desktop release the daemon's status names. */
  desktop: AdvertisedAppUpdate | null;
  /** The application update the updater offers. */
  app: AppUpdate | null;
  /** The version the application was just updated to (the first start after the update). */
  postUpdate: string | null;
  daemonDown: boolean;
  onClose: () => void;
}

function open(url: string): void {
  openUrl(url).catch(() => {
    // The opener's failure leaves nothing to show: the link is in the dialog's words.
  });
}

/** A command to type in a terminal, with a copy button. */
function CommandBox({ command }: { command: string }) {
  return (
    <div className="flex items-center gap-2 rounded-lg border border-line bg-night-950 px-3 py-1.5">
      <code className="mono selectable min-w-0 flex-1 break-all text-xs text-ink">{command}</code>
      <CopyButton text={command} />
    </div>
  );
}

const Code = ({ children }: { children: ReactNode }) => <code className="mono text-ink">{children}</code>;

function ProgressBar({ progress }: { progress: DownloadProgress }) {
  const percent = progressPercent(progress);
  const pulse = usePulse<HTMLDivElement>(percent === null);
  return (
    <div
      role="progressbar"
      aria-label="Update download"
      aria-valuemin={0}
      aria-valuemax={100}
      aria-valuenow={percent ?? undefined}
      className="h-1.5 overflow-hidden rounded-full bg-line"
    >
      {percent === null ? (
        <div ref={pulse} className="h-full w-1/3 rounded-full bg-accent" />
      ) : (
        <div className="h-full rounded-full bg-accent transition-[width]" style={{ width: `${percent}%` }} />
      )}
    </div>
  );
}

/** The update the banner offers, explained and carried out: by route, or after an application update. */
export function UpdateDialog({ update, decision, install, desktop, app, postUpdate, daemonDown, onClose }: UpdateDialogProps) {
  const queryClient = useQueryClient();

  // The daemon upgrade.
  const [result, setResult] = useState<StartOutcome | null>(null);
  const [upgradeError, setUpgradeError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const autoRan = useRef(false);

  // The application update.
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [installError, setInstallError] = useState<string | null>(null);
  const [installing, setInstalling] = useState(false);
  // The update is in place but the restart failed: the next start finishes it.
  const [restartError, setRestartError] = useState<string | null>(null);

  // The decision drops a newer shipped daemon when it offers nothing (the daemon is
  // down, or does not know the newer release); after an application update the
  // daemon it carries is installed all the same.
  const running = update?.current || install?.installed?.version || null;
  const bundled = decision.bundled ?? (postUpdate ? newerBundledVersion(install, running) : null);
  const facts: DialogFacts = {
    update,
    decision,
    install,
    app: app ? { current: app.current, latest: app.latest } : null,
    postUpdate,
    daemonDown,
    bundled,
  };
  const daemonShown = isDaemonShown(facts);
  const downloading = progress !== null;

  const upgrade = useCallback(async () => {
    setBusy(true);
    setUpgradeError(null);
    const defaultModel = defaultModelArg(loadDefaultModel(), false);
    try {
      setResult(await invoke<StartOutcome>('upgrade_daemon', defaultModel === undefined ? {} : { defaultModel }));
    } catch (err) {
      setUpgradeError(errorMessage(err));
    }
    setBusy(false);
    void queryClient.invalidateQueries({ queryKey: daemonInstallKey });
    void queryClient.invalidateQueries({ queryKey: statusPrefix });
  }, [queryClient]);

  const autoUpgrade = postUpdate !== null && !app && bundled !== null && install !== undefined;
  useEffect(() => {
    if (!autoUpgrade || autoRan.current) return;
    autoRan.current = true;
    void upgrade();
  }, [autoUpgrade, upgrade]);

  const updateApp = async () => {
    if (!app) return;
    setInstallError(null);
    setRestartError(null);
    setProgress({ ...initialProgress });
    const outcome = await installAppUpdate(app, { onProgress: setProgress, onInstalling: () => setInstalling(true) });
    if (outcome.kind === 'restarting') return;
    setInstalling(false);
    setProgress(null);
    if (outcome.kind === 'failed') setInstallError(outcome.error);
    else setRestartError(outcome.error);
  };

  const restart = () => {
    setRestartError(null);
    relaunch().catch((err: unknown) => setRestartError(errorMessage(err)));
  };

  const close = () => {
    if (!downloading) onClose();
  };

  const daemonPage = releaseUrlOr(update?.url, daemonReleasesUrl);
  const brew = install?.installed?.source === 'brew';

  let body: ReactNode = null;
  if (app) {
    body = (
      <>
        {progress && (
          <div className="flex flex-col gap-1.5">
            <ProgressBar progress={progress} />
            <p className="text-xs text-dim">{progressText(progress)}</p>
          </div>
        )}
        {installError !== null && (
          <p className="selectable whitespace-pre-wrap break-words text-bad">{updateFailedText(installError, app.latest)}</p>
        )}
        {restartError !== null && (
          <p className="selectable whitespace-pre-wrap break-words text-warn">
            {installedRestartText(app.latest, restartError)}
          </p>
        )}
      </>
    );
  } else if (update && daemonShown) {
    if (install === undefined) {
      body = <p className="text-dim">Looking for how vaned was installed…</p>;
    } else if (decision.route === 'brew') {
      body = (
        <div className="flex flex-col gap-2">
          <p>Installed with Homebrew — run this in a terminal:</p>
          <CommandBox command={brewUpgradeCommand} />
          <p>Then restart the service so launchd picks up the new binary:</p>
          <CommandBox command="corv down && corv up" />
        </div>
      );
    } else if (decision.bundled) {
      body = (
        <BundledUpgrade
          bundled={decision.bundled}
          result={result}
          error={upgradeError}
          busy={busy}
          auto={postUpdate !== null}
          onUpgrade={() => void upgrade()}
        />
      );
    } else if (decision.route === 'wait') {
      body = (
        <p className="text-dim">
          {waitText(install)}
          <Code>corv up</Code>.
        </p>
      );
    } else {
      body = (
        <p className="text-dim">
          Install vaned {update.latest} from its release page, then run <Code>corv up</Code>.
        </p>
      );
    }
  } else if (postUpdate && bundled) {
    body = (
      <BundledUpgrade
        bundled={bundled}
        result={result}
        error={upgradeError}
        busy={busy}
        auto
        onUpgrade={() => void upgrade()}
      />
    );
  } else if (postUpdate && !brew && daemonDown) {
    body = <DaemonStartPanel />;
  }

  const advertised = !app ? desktop : null;

  return (
    <ModalFrame role="dialog" labelledBy="update-dialog-title" onDismiss={close} boxClass="w-[540px] p-5">
      <h2 id="update-dialog-title" className="text-base font-semibold text-ink">
        {dialogTitle(facts)}
      </h2>
      <p className="mt-2 text-sm text-dim">{dialogIntro(facts)}</p>
      {body && <div className="mt-4 flex flex-col gap-3 text-sm text-ink">{body}</div>}
      {advertised && (
        <p className="mt-4 border-t border-line pt-3 text-sm text-dim">
          Corvane app {advertised.latest} is also available (you have {advertised.current}).
        </p>
      )}
      <div className="mt-5 flex flex-wrap justify-end gap-2">
        <Button disabled={downloading} onClick={close}>
          {postUpdate && !app ? 'Done' : 'Later'}
        </Button>
        {advertised && <Button onClick={() => open(advertised.url)}>App release page</Button>}
        {app ? (
          <>
            {installError !== null && <Button onClick={() => open(desktop?.url ?? appReleasesUrl)}>Release page</Button>}
            {restartError !== null ? (
              <Button kind="primary" onClick={restart}>
                Restart Corvane
              </Button>
            ) : (
              <Button kind="primary" disabled={downloading} onClick={() => void updateApp()}>
                {installing ? 'Installing…' : downloading ? 'Downloading…' : 'Update & restart'}
              </Button>
            )}
          </>
        ) : (
          daemonShown &&
          (decision.route === 'wait' ? (
            <Button onClick={() => open(daemonPage)}>vaned release page</Button>
          ) : (
            <Button kind="primary" onClick={() => open(daemonPage)}>
              Open release page
            </Button>
          ))
        )}
      </div>
    </ModalFrame>
  );
}
