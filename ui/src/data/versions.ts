// Versions, release pages, the host's install plan in words, the daemon tool's
// command line, the platform and the daemon's background service.
import type { DaemonService, InstallState, UpdateInfo } from './records';
import { isPlainObject } from './records';
import { installScriptUrl, releaseHost } from './product';

export const daemonReleasesUrl = `https://${releaseHost}/corvane/vaned/releases`;
export const appReleasesUrl = `https://${releaseHost}/corvane/desktop/releases`;
export const brewUpgradeCommand = 'brew upgrade --cask corv';

function versionNumbers(v: string): number[] {
  let s = v.trim();
  if (s.startsWith('v')) s = s.slice(1);
  return s.split(/[.+-]/).map((piece) => {
    const m = /^\d+/.exec(piece);
    return m ? parseInt(m[0], 10) : 0;
  });
}

/** True when a is an older version than b; only the first three numbers count. */
export function isOlderVersion(a: unknown, b: unknown): boolean {
  if (typeof a !== 'string' || typeof b !== 'string') return false;
  const x = versionNumbers(a);
  const y = versionNumbers(b);
  for (let i = 0; i < 3; i++) {
    const p = x[i] ?? 0;
    const q = y[i] ?? 0;
    if (p !== q) return p < q;
  }
  return false;
}

export function isTrustedReleaseUrl(url: unknown): boolean {
  if (typeof url !== 'string') return false;
  let u: URL;
  try {
    u = new URL(url);
  } catch {
    return false;
  }
  return (
    u.protocol === 'https:' &&
    u.hostname === releaseHost &&
    u.port === '' &&
    u.username === '' &&
    u.password === '' &&
    u.pathname.startsWith('/corvane/')
  );
}

export function releaseUrlOr(url: unknown, fallback: string): string {
  return isTrustedReleaseUrl(url) ? (url as string) : fallback;
}

export interface AppUpdate {
  current: string;
  latest: string;
  url: string;
}

export function appUpdateFromStatus(
  update: UpdateInfo | null | undefined,
  appVersion: string | null | undefined,
): AppUpdate | null {
  if (!update || !appVersion) return null;
  const desktop: unknown = update.desktop;
  if (!isPlainObject(desktop)) return null;
  const latest = desktop.latest;
  if (typeof latest !== 'string' || latest === '' || !isOlderVersion(appVersion, latest)) return null;
  return { current: appVersion, latest, url: releaseUrlOr(desktop.url, appReleasesUrl) };
}

export function newerBundledVersion(
  install: InstallState | null | undefined,
  running: string | null | undefined,
): string | null {
  const bundled = install?.bundled_version;
  if (!bundled || !running || install?.installed?.source === 'brew') return null;
  return isOlderVersion(running, bundled) ? bundled : null;
}

// Install texts.

export function installSourceLabel(source: string | undefined): string | null {
  switch (source) {
    case 'bundled':
      return 'installed by the app';
    case 'brew':
      return 'Homebrew';
    case 'curl':
      return 'curl installer';
    case 'path':
      return 'on PATH';
    default:
      return null;
  }
}

export function startButtonLabel(install: Pick<InstallState, 'plan' | 'installed'>): string {
  switch (install.plan) {
    case 'install-bundled':
      return install.installed ? 'Install the bundled daemon & start' : 'Install & start';
    case 'brew-outdated':
      return 'Start the older one anyway';
    default:
      return 'Start the daemon';
  }
}

export function planExplanation(install: InstallState): string | null {
  const inst = install.installed;
  const v = inst?.version ? ` ${inst.version}` : '';
  switch (install.plan) {
    case 'install-bundled':
      return inst
        ? `Your ${installSourceLabel(inst.source)} install${v} is older than the bundled vaned ${install.bundled_version}. The app puts its copy in ${install.install_dir} and points the service at it; your files are left alone.`
        : `Installs vaned ${install.bundled_version} into ${install.install_dir} and starts it as a background service that keeps running when this window is closed.`;
    case 'brew-outdated':
      return `Your Homebrew vaned${v} is older than the bundled ${install.bundled_version}. The app never touches Homebrew's files — run brew upgrade --cask corv to update, or start the older one.`;
    case 'use-installed':
      return inst
        ? `Uses your existing install${v} (${installSourceLabel(inst.source)}): ${inst.corv}`
        : 'Uses the existing install.';
    case 'nothing':
      return 'This build carries no daemon and none is installed.';
    default:
      return null;
  }
}

/** A word a POSIX shell reads literally: bare when harmless, else in single quotes. */
export function posixQuote(word: string): string {
  if (word !== '' && /^[A-Za-z0-9_@%+=:,./-]+$/.test(word)) return word;
  return `'${word.replace(/'/g, `'\\''`)}'`;
}

/**
 * The command line that runs the daemon's tool with `sub`: the tool on PATH unless
 * the app's own copy is the active one. For PowerShell a path with white space goes
 * through the call operator; for a POSIX shell the path is quoted as a literal.
 */
export function cliCommand(
  install: Pick<InstallState, 'active_corv' | 'installed'> | null | undefined,
  sub: string,
  powerShell = false,
): string {
  const corv = install?.active_corv;
  if (!corv || (install?.installed && install.installed.source !== 'bundled')) return `corv ${sub}`;
  if (!powerShell) return `${posixQuote(corv)} ${sub}`;
  return /\s/.test(corv) ? `& "${corv}" ${sub}` : `${corv} ${sub}`;
}

export function isRuntimeMissing(output: string): boolean {
  const s = output.toLowerCase();
  return (
    s.includes('has no build for') || s.includes('no runtime binary available') || s.includes('runtime catalog')
  );
}

export type Platform = 'darwin' | 'windows' | 'linux';

export function platformOf(os?: string | null, userAgent: string = globalThis.navigator?.userAgent ?? ''): Platform {
  const lower = typeof os === 'string' ? os.toLowerCase() : '';
  if (lower === 'darwin' || lower === 'windows' || lower === 'linux') return lower;
  const ua = userAgent.toLowerCase();
  if (ua.includes('mac')) return 'darwin';
  if (ua.includes('win')) return 'windows';
  return 'linux';
}

export function installInstructions(platform: string): { cmd: string; note: string } {
  if (platform === 'darwin') {
    return {
      cmd: 'brew install corvane/tap/corv && corv up',
      note: `No Homebrew? curl -fsSL ${installScriptUrl} | sh`,
    };
  }
  if (platform === 'windows') {
    return {
      cmd: 'corv up',
      note: `Unzip vaned_<version>_windows_amd64.zip from ${daemonReleasesUrl.replace(/^https:\/\//, '')} into a folder on your PATH, then run this in PowerShell.`,
    };
  }
  return {
    cmd: `curl -fsSL ${installScriptUrl} | sh && corv up`,
    note: 'Or brew install corvane/tap/corv with Linuxbrew.',
  };
}

export function revealLabel(os?: string | null): string {
  return os === 'darwin' ? 'Show in Finder' : os === 'windows' ? 'Reveal in File Explorer' : 'Show in file manager';
}

export function openFolderLabel(os?: string | null): string {
  return os === 'darwin' ? 'Open in Finder' : os === 'windows' ? 'Open in File Explorer' : 'Open folder';
}

export function serviceLabel(service: Pick<DaemonService, 'kind' | 'name'> | null | undefined): string | null {
  switch (service?.kind) {
    case 'launchd':
      return `launchd LaunchAgent ${service.name}`;
    case 'systemd-user':
      return `systemd user unit ${service.name}`;
    case 'task-scheduler':
      return `Task Scheduler logon task "${service.name}"`;
    default:
      return null;
  }
}

export function serviceBehavior(service: Pick<DaemonService, 'kind'> | null | undefined): string | null {
  switch (service?.kind) {
    case 'launchd':
      return 'Starts when you log in and restarts if it crashes; Quit here leaves it serving.';
    case 'systemd-user':
      return 'Starts with your user session and restarts if it crashes; logs are in journalctl --user -u vaned.';
    case 'task-scheduler':
      return 'Runs in your session (so idle detection sees your keyboard and mouse), starts at logon, restarts if it crashes; "Stop" disables it until the next corv up.';
    default:
      return null;
  }
}
