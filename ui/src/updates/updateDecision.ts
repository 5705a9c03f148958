// The one decision about which update to offer, read by the banner, the dialog,
// the tray and Settings alike.
import type { InstallState, UpdateInfo } from '../data/records';
import { newerBundledVersion } from '../data/versions';

export interface AppFacts {
  current: string;
  latest: string;
}

export interface UpdateFacts {
  /** The daemon's update facts; null or absent without a status. */
  daemon?: UpdateInfo | null;
  /** An application update the feed offers, or null. */
  app: AppFacts | null;
  /** The host's install state; null when asking failed, undefined until answered. */
  install?: InstallState | null;
  /** The daemon version that runs now. */
  running: string | null;
}

export type UpdateRoute = 'app' | 'brew' | 'bundled' | 'wait' | 'release-page';

export interface UpdateDecision {
  show: boolean;
  critical: boolean;
  daemonShown: boolean;
  appShown: boolean;
  line: string;
  note: string | null;
  route: UpdateRoute | null;
  bundled: string | null;
  dismissToken: string | null;
  trayItem: string | null;
  fastAppCheck: boolean;
}

export const noUpdate: Readonly<UpdateDecision> = Object.freeze({
  show: false,
  critical: false,
  daemonShown: false,
  appShown: false,
  line: '',
  note: null,
  route: null,
  bundled: null,
  dismissToken: null,
  trayItem: null,
  fastAppCheck: false,
});

export type InstallKind = 'unknown' | 'own' | 'managed' | 'brew';

/** How the daemon was installed, as far as updating it goes. */
export function installKind(install: InstallState | null | undefined): InstallKind {
  if (install === undefined) return 'unknown';
  if (install === null) return 'own';
  const source = install.installed?.source;
  if (!install.installed || source === 'bundled') return 'managed';
  return source === 'brew' ? 'brew' : 'own';
}

export function decideUpdate(facts: UpdateFacts): UpdateDecision {
  const daemon = facts.daemon ?? null;
  const app = facts.app;
  const critical = daemon?.below_minimum === true;
  const daemonRelevant = daemon !== null && (daemon.available === true || critical);
  const kind = installKind(facts.install);
  const bundled = newerBundledVersion(facts.install, facts.running ?? daemon?.current ?? null);
  // The app's own daemon that nothing the app carries can replace.
  const stuck = kind === 'managed' && bundled === null;
  const daemonShown = daemonRelevant && (critical || (kind !== 'unknown' && !stuck));
  const appShown = app !== null;
  if (!daemonShown && !appShown) return { ...noUpdate };

  const route: UpdateRoute = app
    ? 'app'
    : kind === 'brew'
      ? 'brew'
      : bundled
        ? 'bundled'
        : kind === 'managed'
          ? 'wait'
          : 'release-page';
  const appLine = app ? `Corvane ${app.latest} is available (you have ${app.current}).` : '';

  if (critical && daemon) {
    let note: string;
    if (route === 'wait') {
      note =
        'The mesh is not sending this node work. The Corvane release that carries a newer daemon is not out yet; the app checks for it every few minutes.';
    } else if (stuck && app) {
      note = `The mesh is not sending this node work until the daemon is updated. ${appLine}`;
    } else {
      note = `The mesh is not sending this node work until it updates${daemon.latest ? ` — ${daemon.latest} is available` : ''}.`;
    }
    return {
      show: true,
      critical: true,
      daemonShown: true,
      appShown,
      line: daemon.minimum
        ? `vaned ${daemon.current} is below the mesh minimum (${daemon.minimum}).`
        : `vaned ${daemon.current} is below the mesh minimum.`,
      note,
      route,
      bundled,
      dismissToken: null,
      trayItem: 'Update now (below mesh minimum)…',
      fastAppCheck: route === 'wait',
    };
  }

  const lines: string[] = [];
  const tokens: string[] = [];
  if (daemonShown && daemon) {
    lines.push(`vaned ${daemon.latest} is available (you have ${daemon.current}).`);
    tokens.push(`vaned:${daemon.latest}`);
  }
  if (app) {
    lines.push(appLine);
    tokens.push(`app:${app.latest}`);
  }
  return {
    show: true,
    critical: false,
    daemonShown,
    appShown,
    line: lines.join(' '),
    note: null,
    route,
    bundled,
    dismissToken: tokens.join('|'),
    trayItem: daemonShown && daemon ? `Update to vaned ${daemon.latest}…` : `Update Corvane to ${app?.latest}…`,
    fastAppCheck: false,
  };
}

/** Whether the banner shows: a critical offer always, an ordinary one until dismissed. */
export function bannerVisible(decision: UpdateDecision, storedToken: string | null): boolean {
  return decision.show && (decision.critical || storedToken !== decision.dismissToken);
}

/** The notification after a manual update check. */
export function updateCheckNotice(decision: UpdateDecision, facts: UpdateFacts): { title: string; body: string } {
  const daemon = facts.daemon ?? null;
  if (decision.critical && daemon) {
    return {
      title: `vaned ${daemon.current} is below the mesh minimum`,
      body:
        decision.route === 'wait'
          ? 'The app release that carries a newer daemon is not out yet. Open Corvane for the options.'
          : 'Open Corvane for the update steps.',
    };
  }
  if (decision.appShown && facts.app) {
    return {
      title: `Corvane ${facts.app.latest} is available`,
      body:
        decision.daemonShown && daemon
          ? `Also vaned ${daemon.latest}. Open Corvane to update and restart.`
          : 'Open Corvane to update and restart.',
    };
  }
  if (decision.daemonShown && daemon) {
    return { title: `vaned ${daemon.latest} is available`, body: 'Open Corvane for the update steps.' };
  }
  if (daemon && installKind(facts.install) === 'managed') {
    return {
      title: "You're up to date",
      body: `Corvane is current and runs vaned ${daemon.current}. Newer daemons arrive with app updates.`,
    };
  }
  if (daemon) return { title: `You're on the latest vaned (${daemon.current})`, body: 'The app is current too.' };
  return { title: "You're up to date", body: '' };
}
