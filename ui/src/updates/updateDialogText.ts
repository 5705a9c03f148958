// The update dialog's words: its title, its introduction and the progress line,
// chosen from the same facts the dialog renders from.
import type { InstallState, UpdateInfo } from '../data/records';
import { brewUpgradeCommand } from '../data/versions';
import { formatMegabytes, progressPercent, type DownloadProgress } from './appUpdate';
import type { AppFacts, UpdateDecision } from './updateDecision';

export interface DialogFacts {
  /** The daemon's update facts from its status; null without a status. */
  update: UpdateInfo | null;
  decision: UpdateDecision;
  install: InstallState | null | undefined;
  /** The application update the updater offers. */
  app: AppFacts | null;
  /** The version the application was just updated to. */
  postUpdate: string | null;
  daemonDown: boolean;
  /** A newer daemon this application carries. */
  bundled: string | null;
}

/** Whether a daemon update is part of the offer (with its facts at hand). */
export function daemonShown<T extends Pick<DialogFacts, 'update' | 'decision'>>(f: T): f is T & { update: UpdateInfo } {
  return f.decision.daemonShown && f.update !== null;
}

export function dialogTitle(f: DialogFacts): string {
  if (f.app) return `Update Corvane to ${f.app.latest}`;
  if (f.postUpdate) return `Corvane ${f.postUpdate} is installed`;
  if (f.decision.route === 'wait') return 'The mesh requires a newer daemon';
  if (daemonShown(f)) return `Update vaned to ${f.update.latest}`;
  return 'Updates';
}

export function dialogIntro(f: DialogFacts): string {
  if (f.app) {
    let text = `You have ${f.app.current}. The signed update is downloaded, verified, installed and Corvane restarts; chat and serving keep going until then. The daemon this version bundles is installed right after the restart.`;
    if (f.decision.critical && f.update) {
      const minimum = f.update.minimum ? ` (${f.update.minimum})` : '';
      text += ` This node's vaned ${f.update.current} is below the mesh minimum${minimum} and gets no work until the daemon is updated.`;
    }
    return text;
  }
  if (daemonShown(f)) {
    const u = f.update;
    return u.below_minimum
      ? `The mesh requires at least ${u.minimum || 'a newer vaned'}; this node runs ${u.current} and is drained until it updates.`
      : `This node runs ${u.current}. Chat keeps working during the update; serving pauses for a few seconds while the daemon restarts.`;
  }
  if (f.postUpdate) {
    if (f.bundled) return `Installing the bundled vaned ${f.bundled} and restarting the daemon.`;
    if (f.install?.installed?.source === 'brew') {
      return `vaned is installed with Homebrew, so the app leaves it alone — ${brewUpgradeCommand} when you are ready.`;
    }
    return f.daemonDown ? 'The daemon is not running.' : 'The daemon is already current.';
  }
  return 'Nothing to update.';
}

/** The line under the progress bar of an application update. */
export function progressText(progress: DownloadProgress): string {
  if (progress.done) return 'Installing… Corvane restarts in a moment.';
  const percent = progressPercent(progress);
  if (percent === null || progress.total === null) return `Downloading… ${formatMegabytes(progress.downloaded)}`;
  return `Downloading… ${percent}% of ${formatMegabytes(progress.total)}`;
}

export function updateFailedText(error: string, latest: string): string {
  return `Update failed: ${error}. You can also install ${latest} from the release page.`;
}

/** The first part of the "wait" route's explanation; "corv up" and "." follow. */
export function waitText(install: InstallState | null | undefined): string {
  const carried = install?.bundled_version
    ? ` This version of the app bundles vaned ${install.bundled_version}, which is not new enough, `
    : ' This build carries no daemon of its own, ';
  return (
    'This daemon was installed by the app and is updated with it.' +
    carried +
    'and the Corvane release that carries a newer one is not out yet. The app checks for it every five minutes and offers it here as soon as it exists; the daemon then follows by itself. To get back on the mesh sooner, install vaned by hand from its release page and run '
  );
}
