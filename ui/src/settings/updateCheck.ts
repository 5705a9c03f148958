// The Settings screen's daemon update check: the request, and the texts of the Updates row.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { NotSupportedError } from '../data/client';
import { useConn } from '../data/connection';
import { formatAgo } from '../data/format';
import { statusKey, statusPrefix } from '../data/keys';
import type { NodeStatus, UpdateInfo } from '../data/records';
import type { Tone } from '../data/texts';
import { errorMessage } from '../kit/ErrorBox';

export const olderDaemonCheckText = "This daemon can't check for updates yet — update vaned by hand once.";

/** The line under the Updates row after a successful check, and its colour. */
export function checkAnswerLine(answer: UpdateInfo, daemonShown: boolean): { text: string; tone: Tone } {
  if (answer.below_minimum) {
    return { text: `vaned ${answer.current} is below the mesh minimum (${answer.minimum}) — see the banner.`, tone: 'bad' };
  }
  if (answer.available) {
    return {
      text: daemonShown
        ? `vaned ${answer.latest} is available — see the banner at the top.`
        : `You're up to date: this app runs vaned ${answer.current}, and newer daemons arrive with app updates.`,
      tone: 'accent',
    };
  }
  return { text: `You're on the latest vaned (${answer.current}).`, tone: 'good' };
}

/** The line after a failed check. */
export function checkErrorText(error: unknown): string {
  return error instanceof NotSupportedError ? olderDaemonCheckText : errorMessage(error);
}

/** The Updates row's description: the daemon's and the app's versions, and when the daemon last checked. */
export function updatesDescription(
  status: Pick<NodeStatus, 'version'> | null | undefined,
  appVersion: string | null,
  shown: Pick<UpdateInfo, 'checked_at'> | null | undefined,
  now?: number,
): string {
  let text = `vaned ${status?.version || '—'}`;
  if (appVersion) text += ` · Corvane app ${appVersion}`;
  if (shown?.checked_at) text += ` · last checked ${formatAgo(shown.checked_at, now)}`;
  return text;
}

/**
 * "Check for updates": asks the daemon, keeps its answer for this visit and
 * puts it into the cached status so every reader of the update sees it.
 */
export function useUpdateCheck() {
  const { api } = useConn();
  const qc = useQueryClient();
  const [answer, setAnswer] = useState<UpdateInfo | null>(null);
  const check = useMutation({
    mutationFn: () => api.checkUpdate(),
    onSuccess: (info) => {
      setAnswer(info);
      qc.setQueryData<NodeStatus>(statusKey(api.baseUrl, api.token), (old) => (old ? { ...old, update: info } : old));
      void qc.invalidateQueries({ queryKey: statusPrefix });
    },
  });
  return {
    run: () => check.mutate(),
    running: check.isPending,
    error: check.isError ? check.error : null,
    answer,
  };
}
