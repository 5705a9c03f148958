import { execFileSync } from 'node:child_process';
import { describe, expect, it } from 'vitest';
import type { InstallState } from '../../src/data/records';
import {
  appReleasesUrl,
  appUpdateFromStatus,
  cliCommand,
  daemonReleasesUrl,
  installInstructions,
  isOlderVersion,
  isRuntimeMissing,
  isTrustedReleaseUrl,
  newerBundledVersion,
  planExplanation,
  platformOf,
  posixQuote,
  releaseUrlOr,
  revealLabel,
  serviceBehavior,
  serviceLabel,
  startButtonLabel,
} from '../../src/data/versions';

function state(over: Partial<InstallState> = {}): InstallState {
  return { bundled_version: '0.9.10', installed: null, plan: 'install-bundled', install_dir: '/home/u/.corvane/bin', active_corv: null, ...over };
}
const installation = (source: string, version: string | null = '0.8.0', corv = '/usr/local/bin/corv') => ({ corv, vaned: null, version, source });

describe('versions and releases', () => {
  it.each([
    ['0.8.0', '0.8.1', true],
    ['0.8.1', '0.8.1', false],
    ['v0.10.0', '0.9.9', false],
    ['1.2.3-rc1', '1.2.3', false],
    ['1.2', '1.2.1', true],
    [' v1.2.3+build7 ', '1.2.4', true],
    ['1.2.3.9', '1.2.3', false],
    ['x.1', '0.1', false],
    [undefined, '1.0.0', false],
    ['1.0.0', null, false],
  ])('isOlderVersion(%o, %o) is %o', (a, b, older) => {
    expect(isOlderVersion(a, b)).toBe(older);
  });

  it('trusts only https release pages of the product on the release host', () => {
    expect(isTrustedReleaseUrl(`${daemonReleasesUrl}/tag/v1`)).toBe(true);
    for (const bad of [
      daemonReleasesUrl.replace('https:', 'http:'),
      daemonReleasesUrl.replace('git.corvane.example', 'evil.example'),
      daemonReleasesUrl.replace('https://', 'https://user@'),
      daemonReleasesUrl.replace('https://', 'https://u:p@'),
      daemonReleasesUrl.replace('/corvane/', '/other/'),
      daemonReleasesUrl.replace('git.corvane.example', 'git.corvane.example.evil.example'),
      'not a url',
      42,
    ]) {
      expect(isTrustedReleaseUrl(bad), String(bad)).toBe(false);
      expect(releaseUrlOr(bad, 'fallback')).toBe('fallback');
    }
  });

  it('announces an application update only when the daemon knows a newer one', () => {
    const update = { available: false, current: '0.9.10', latest: '0.9.10' };
    expect(appUpdateFromStatus({ ...update, desktop: { latest: '0.2.22' } }, '0.2.22')).toBeNull();
    expect(appUpdateFromStatus({ ...update, desktop: { latest: '' } }, '0.2.0')).toBeNull();
    expect(appUpdateFromStatus(update, '0.2.0')).toBeNull();
    expect(appUpdateFromStatus({ ...update, desktop: { latest: '0.3.0', url: 'http://x' } }, '0.2.22')).toEqual({
      current: '0.2.22',
      latest: '0.3.0',
      url: appReleasesUrl,
    });
  });

  it('offers the bundled daemon only when it is newer and not over Homebrew', () => {
    expect(newerBundledVersion(state({ installed: installation('curl') }), '0.9.0')).toBe('0.9.10');
    expect(newerBundledVersion(state({ installed: installation('brew') }), '0.1.0')).toBeNull();
    expect(newerBundledVersion(state(), '0.9.10')).toBeNull();
    expect(newerBundledVersion(state({ bundled_version: null }), '0.1.0')).toBeNull();
    expect(newerBundledVersion(state(), undefined)).toBeNull();
  });
});

describe('install texts', () => {
  it('labels the start button and explains each plan', () => {
    expect(startButtonLabel(state())).toBe('Install & start');
    expect(startButtonLabel(state({ installed: installation('curl') }))).toBe('Install the bundled daemon & start');
    expect(startButtonLabel(state({ plan: 'brew-outdated' }))).toBe('Start the older one anyway');
    expect(startButtonLabel(state({ plan: 'use-installed' }))).toBe('Start the daemon');

    expect(planExplanation(state({ installed: installation('curl') }))).toBe(
      'Your curl installer install 0.8.0 is older than the bundled vaned 0.9.10. The app puts its copy in /home/u/.corvane/bin and points the service at it; your files are left alone.',
    );
    expect(planExplanation(state())).toBe(
      'Installs vaned 0.9.10 into /home/u/.corvane/bin and starts it as a background service that keeps running when this window is closed.',
    );
    expect(planExplanation(state({ plan: 'brew-outdated', installed: installation('brew', null) }))).toBe(
      "Your Homebrew vaned is older than the bundled 0.9.10. The app never touches Homebrew's files — run brew upgrade --cask corv to update, or start the older one.",
    );
    expect(planExplanation(state({ plan: 'use-installed', installed: installation('path', '1.0.0', '/opt/corv') }))).toBe(
      'Uses your existing install 1.0.0 (on PATH): /opt/corv',
    );
    expect(planExplanation(state({ plan: 'use-installed' }))).toBe('Uses the existing install.');
    expect(planExplanation(state({ plan: 'nothing' }))).toBe('This build carries no daemon and none is installed.');
    expect(planExplanation(state({ plan: 'later' }))).toBeNull();
  });

  it('writes the tool\'s command line for the shell', () => {
    const own = (path: string) => state({ active_corv: path, installed: installation('bundled', '0.9.10', path) });
    expect(cliCommand(state(), 'up')).toBe('corv up');
    expect(cliCommand(state({ active_corv: '/x/corv', installed: installation('brew') }), 'up')).toBe('corv up');
    expect(cliCommand(own('/home/u/.corvane/bin/corv'), 'up')).toBe('/home/u/.corvane/bin/corv up');
    expect(cliCommand(own('/home/u/My Apps/corv'), 'up')).toBe("'/home/u/My Apps/corv' up");
    expect(cliCommand(own('C:\\Program Files\\corv.exe'), 'up', true)).toBe('& "C:\\Program Files\\corv.exe" up');
    expect(cliCommand(own('C:\\bin\\corv.exe'), 'up', true)).toBe('C:\\bin\\corv.exe up');
  });

  it('quotes paths so that a POSIX shell reads them literally', () => {
    const dir = '/tmp/a b/$(echo pwned)/`id`/it\'s "q"/$HOME';
    const out = execFileSync('/bin/sh', ['-c', `printf %s ${posixQuote(dir)}`], { encoding: 'utf8' });
    expect(out).toBe(dir);
    expect(posixQuote('')).toBe("''");
  });

  it('recognises a missing runtime in the tool\'s output', () => {
    expect(isRuntimeMissing('error: RUNTIME CATALOG has nothing')).toBe(true);
    expect(isRuntimeMissing('vaned has no build for linux/riscv64')).toBe(true);
    expect(isRuntimeMissing('started')).toBe(false);
  });

  it('gives install instructions per platform', () => {
    expect(installInstructions('darwin').cmd).toBe('brew install corvane/tap/corv && corv up');
    expect(installInstructions('windows').note).toBe(
      'Unzip vaned_<version>_windows_amd64.zip from git.corvane.example/corvane/vaned/releases into a folder on your PATH, then run this in PowerShell.',
    );
    expect(installInstructions('linux').cmd).toBe('curl -fsSL https://get.corvane.example/install.sh | sh && corv up');
  });
});

describe('platform and service texts', () => {
  it('reads the platform from the daemon, else the user agent', () => {
    expect(platformOf('Windows')).toBe('windows');
    expect(platformOf(undefined, 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)')).toBe('darwin');
    expect(platformOf('freebsd', 'Mozilla/5.0 (Windows NT 10.0; Win64)')).toBe('windows');
    expect(platformOf(null, 'Mozilla/5.0 (X11; Linux x86_64)')).toBe('linux');
    expect([revealLabel('darwin'), revealLabel('windows'), revealLabel('linux')]).toEqual([
      'Show in Finder',
      'Reveal in File Explorer',
      'Show in file manager',
    ]);
  });

  it('names the service and how it behaves', () => {
    expect(serviceLabel({ kind: 'task-scheduler', name: 'vaned' })).toBe('Task Scheduler logon task "vaned"');
    expect(serviceLabel({ kind: 'systemd-user', name: 'vaned.service' })).toBe('systemd user unit vaned.service');
    expect(serviceLabel({ kind: 'cron', name: 'x' })).toBeNull();
    expect(serviceBehavior({ kind: 'task-scheduler' })).toContain('; "Stop" disables it until the next corv up.');
  });
});
