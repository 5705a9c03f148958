import { useMutation, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { statusPrefix, daemonInstallKey } from '../data/keys';
import { defaultModelArg, loadDefaultModel } from '../data/prefs';
import { daemonInstallQuery } from '../data/queries';
import type { StartOutcome } from '../data/records';
import { cliCommand, installInstructions, planExplanation, platformOf } from '../data/versions';
import { invoke } from '../host/core';
import { Button } from '../kit/Button';
import { CommandLine } from './CommandLine';
import { runtimeMissingText, startLabel, startView, type StartResult } from './startOutcome';
import { toneTextClass } from './tones';

/** Installs and/or starts the daemon where none answers, and says how it went. */
export function DaemonStartPanel() {
  const qc = useQueryClient();
  const install = useQuery(daemonInstallQuery());
  const [tried, setTried] = useState(false);
  const [last, setLast] = useState<StartResult | null>(null);
  const platform = platformOf();

  const start = useMutation({
    mutationFn: () => {
      const defaultModel = defaultModelArg(loadDefaultModel(), false);
      return invoke<StartOutcome>('start_daemon', defaultModel === undefined ? {} : { defaultModel });
    },
    onSuccess: (outcome) => setLast({ outcome }),
    onError: (error) => setLast({ error }),
    onSettled: () => {
      void qc.invalidateQueries({ queryKey: daemonInstallKey });
      void qc.invalidateQueries({ queryKey: statusPrefix });
    },
  });

  if (install.isPending) return null;

  const state = install.data;
  if (!state || state.plan === 'nothing') {
    const how = installInstructions(platform);
    return (
      <div className="flex max-w-lg flex-col gap-1.5">
        <p className="text-xs text-dim">No daemon is installed. Install it, then this screen connects by itself:</p>
        <CommandLine cmd={how.cmd} />
        <p className="text-xs text-night-600">{how.note}</p>
      </div>
    );
  }

  const running = start.isPending;
  const view = startView(running, running ? null : last);
  const explanation = !tried && state.plan !== 'use-installed' ? planExplanation(state) : null;

  return (
    <div className="flex max-w-lg flex-col gap-2">
      <div className="flex items-center gap-3">
        <Button
          kind="primary"
          disabled={running}
          onClick={() => {
            setTried(true);
            start.mutate();
          }}
        >
          {startLabel(state, running, tried)}
        </Button>
        {view.status && <span className={`text-xs ${toneTextClass(view.status.tone)}`}>{view.status.text}</span>}
      </div>
      {explanation && <p className="text-xs text-night-600">{explanation}</p>}
      {view.runtimeMissing && <p className="text-xs text-warn">{runtimeMissingText}</p>}
      {view.error !== null && <p className="selectable whitespace-pre-wrap text-xs text-bad">{view.error}</p>}
      {view.said !== null && (
        <details className="text-xs text-night-600">
          <summary className="cursor-pointer">What the daemon said</summary>
          <pre className="mono selectable mt-1 whitespace-pre-wrap break-words">{view.said}</pre>
        </details>
      )}
      <p className="text-xs text-night-600">Or from a terminal:</p>
      <CommandLine cmd={cliCommand(state, 'up', platform === 'windows')} />
    </div>
  );
}
