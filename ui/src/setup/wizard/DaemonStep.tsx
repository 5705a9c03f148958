// Finds or installs the daemon and starts it; moves on by itself once it answers,
// however it was started.
import { useMutation, useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { defaultModelArg, loadDefaultModel } from '../../data/prefs';
import { daemonInstallQuery, useStatus } from '../../data/queries';
import type { StartOutcome } from '../../data/records';
import { installInstructions, isRuntimeMissing, planExplanation, platformOf, startButtonLabel } from '../../data/versions';
import { invoke } from '../../host/core';
import { Button } from '../../kit/Button';
import { ErrorBox } from '../../kit/ErrorBox';
import { Spinner } from '../../kit/Spinner';
import { InstallCommand } from './InstallCommand';
import { installPollMs, outputOfferMs, useAdvanceWhen } from './timing';
import { WizardStep } from './WizardStep';

const Code = ({ children }: { children: string }) => <code className="mono text-ink">{children}</code>;

export function DaemonStep({ onNext }: { onNext: () => void }) {
  const status = useStatus();
  const running = status.isSuccess;
  const install = useQuery({
    ...daemonInstallQuery(),
    enabled: !running,
    refetchInterval: installPollMs,
    retry: 3,
  });
  const [clickedAt, setClickedAt] = useState<number | null>(null);
  const start = useMutation({
    mutationFn: () => invoke<StartOutcome>('start_daemon', { defaultModel: defaultModelArg(loadDefaultModel(), true) }),
  });
  useAdvanceWhen(running, onNext);

  const outcome = start.data;
  const output = typeof outcome?.output === 'string' ? outcome.output : '';
  const runtimeMissing = !!outcome && outcome.ok !== true && isRuntimeMissing(output);
  const waiting = clickedAt !== null && !running && !runtimeMissing && !start.isError;
  const platform = platformOf(status.data?.hardware?.os);
  const how = installInstructions(platform);
  const state = install.data;
  const startable = !!state && state.plan !== 'nothing';

  // The tool's output is offered a while after the click, when the daemon still does not answer.
  const [offerDue, setOfferDue] = useState(false);
  useEffect(() => {
    setOfferDue(false);
    if (clickedAt === null) return;
    const timer = setTimeout(() => setOfferDue(true), Math.max(0, clickedAt + outputOfferMs - Date.now()));
    return () => clearTimeout(timer);
  }, [clickedAt]);
  const showOutput = !!outcome && !running && clickedAt !== null && (runtimeMissing || offerDue);

  const onStart = () => {
    setClickedAt(Date.now());
    start.mutate();
  };

  let main;
  if (running) {
    main = (
      <p className="text-sm text-good">
        ✓<span> Running — v{status.data?.version}</span>
      </p>
    );
  } else if (runtimeMissing) {
    main = (
      <div className="flex flex-col gap-1.5 text-sm">
        <p className="text-warn">Installed, but nothing to run models with yet.</p>
        <p className="text-dim">
          No llama-server build is published for your platform yet, so the daemon refused to install a service that
          would only crash-loop. Serving and chat start the moment a build lands — come back to this step, or run{' '}
          <Code>corv up</Code> later. The binaries are in place at{' '}
          <code className="mono selectable break-all text-ink">{outcome?.corv}</code>.
        </p>
      </div>
    );
  } else if (waiting) {
    main = (
      <div className="flex flex-col gap-1.5 text-sm">
        <p className="flex items-center gap-2 text-ink">
          <Spinner />
          {start.isPending && state?.plan === 'install-bundled' ? 'Installing…' : 'Starting…'}
        </p>
        <p className="text-dim">The daemon answers within a few seconds. Nothing downloads until you pick a model on the next step.</p>
      </div>
    );
  } else if (startable) {
    main = (
      <div className="flex flex-col items-start gap-1.5">
        <Button kind="primary" disabled={start.isPending} onClick={onStart}>
          {start.isPending ? 'Starting…' : startButtonLabel(state)}
        </Button>
        <p className="text-xs text-dim">{planExplanation(state)}</p>
      </div>
    );
  } else if (install.isPending) {
    main = (
      <p className="flex items-center gap-2 text-sm text-dim">
        <Spinner /> Looking for an install…
      </p>
    );
  } else {
    main = (
      <div className="flex flex-col gap-2">
        <p className="text-sm text-dim">Install it, then come back — this step advances by itself:</p>
        <InstallCommand cmd={how.cmd} note={how.note} />
      </div>
    );
  }

  return (
    <WizardStep title="The daemon">
      <p className="text-sm text-dim">vaned runs your models and serves the mesh. It keeps working when this window is closed.</p>
      {main}
      {startable && !running && !waiting && (
        <details className="text-sm">
          <summary className="cursor-pointer text-dim">I use the CLI</summary>
          <div className="mt-2 flex flex-col gap-2">
            <p className="text-dim">
              Install it your own way and run <Code>corv up</Code>; the app adopts whatever is newest and this step
              advances by itself.
            </p>
            <InstallCommand cmd={how.cmd} note={how.note} />
          </div>
        </details>
      )}
      {platform === 'windows' && (
        <p className="text-xs text-dim">
          On Windows the daemon runs as a per-user Task Scheduler task named <Code>vaned</Code> — in your session,
          starting at logon. Builds aren't signed yet, so SmartScreen may warn the first time: choose "More info" → "Run
          anyway".
        </p>
      )}
      {start.isError && <ErrorBox error={start.error} />}
      {showOutput && (
        <details className="text-sm">
          <summary className="cursor-pointer text-dim">corv up output</summary>
          <pre className="mono selectable mt-2 whitespace-pre-wrap break-words rounded-lg bg-night-950 p-3 text-xs text-ink">
            {output}
          </pre>
        </details>
      )}
    </WizardStep>
  );
}
