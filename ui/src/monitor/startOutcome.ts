// What the daemon start panel says about a start: the button's label, the status
// beside it, the runtime warning, the host's error and the tool's output.
import type { InstallState, StartOutcome } from '../data/records';
import type { Tone } from '../data/texts';
import { isRuntimeMissing, startButtonLabel } from '../data/versions';

/** The settled result of the last start request. */
export type StartResult = { outcome: StartOutcome } | { error: unknown };

export interface StartView {
  status: { text: string; tone: Tone } | null;
  /** No runtime to run models with: the daemon refused to start. */
  runtimeMissing: boolean;
  /** The host's failure text, shown unchanged. */
  error: string | null;
  /** The tool's trimmed output, offered as "What the daemon said". */
  said: string | null;
}

export const startingText = 'This takes a few seconds.';
export const startedText = 'Started. Connecting…';
export const comingUpText = 'Still coming up. This screen connects when it answers.';
export const runtimeMissingText =
  'Nothing to run models with yet: no llama-server build is published for this platform, so the daemon refused to start a service that would only crash.';

export function startLabel(install: Pick<InstallState, 'plan' | 'installed'>, running: boolean, tried: boolean): string {
  if (running) return 'Starting…';
  if (tried) return 'Try again';
  return startButtonLabel(install);
}

export function errorText(error: unknown): string {
  return error instanceof Error ? error.message : String(error);
}

export function startView(running: boolean, last: StartResult | null): StartView {
  const view: StartView = { status: null, runtimeMissing: false, error: null, said: null };
  if (running) {
    view.status = { text: startingText, tone: 'dim' };
    return view;
  }
  if (!last) return view;
  if ('error' in last) {
    view.error = errorText(last.error);
    return view;
  }
  const { outcome } = last;
  if (outcome.ok === true) {
    view.status = { text: startedText, tone: 'good' };
    return view;
  }
  const output = typeof outcome.output === 'string' ? outcome.output : '';
  view.runtimeMissing = isRuntimeMissing(output);
  if (!view.runtimeMissing) view.status = { text: comingUpText, tone: 'warn' };
  const said = output.trim();
  view.said = said === '' ? null : said;
  return view;
}
