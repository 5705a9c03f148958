import { describe, expect, it } from 'vitest';
import type { InstallState, UpdateInfo } from '../../src/data/records';
import {
  bannerVisible,
  decideUpdate,
  installKind,
  noUpdate,
  updateCheckNotice,
  type UpdateFacts,
} from '../../src/updates/updateDecision';

function install(source: string | null, bundled: string | null = null): InstallState {
  return {
    bundled_version: bundled,
    installed: source ? { corv: '/bin/corv', vaned: '/bin/vaned', version: '0.9.10', source } : null,
    plan: 'use-installed',
    install_dir: '/home/u/.corvane/bin',
    active_corv: '/bin/corv',
  };
}

const newer: UpdateInfo = { available: true, current: '0.9.10', latest: '0.9.12', url: 'https://x' };
const below: UpdateInfo = { available: true, below_minimum: true, current: '0.9.10', latest: '0.9.12', minimum: '0.9.11' };
const app = { current: '0.2.22', latest: '0.2.23' };

const facts = (f: Partial<UpdateFacts>): UpdateFacts => ({ daemon: null, app: null, install: undefined, running: null, ...f });

describe('installKind', () => {
  it.each([
    ['not answered', undefined, 'unknown'],
    ['asking failed', null, 'own'],
    ['nothing installed', install(null), 'managed'],
    ['installed by the app', install('bundled'), 'managed'],
    ['Homebrew', install('brew'), 'brew'],
    ['curl installer', install('curl'), 'own'],
    ['on PATH', install('path'), 'own'],
  ] as const)('%s', (_, state, kind) => {
    expect(installKind(state)).toBe(kind);
  });
});

describe('decideUpdate', () => {
  it('offers a newer daemon release by route, or nothing where it cannot be done', () => {
    const rows: [string, UpdateFacts, Partial<ReturnType<typeof decideUpdate>> | null][] = [
      ['curl install, no app update', facts({ daemon: newer, install: install('curl'), running: '0.9.10' }),
        { route: 'release-page', line: 'vaned 0.9.12 is available (you have 0.9.10).', dismissToken: 'vaned:0.9.12', trayItem: 'Update to vaned 0.9.12…', bundled: null }],
      ['install state not answered', facts({ daemon: newer, running: '0.9.10' }), null],
      ['app-managed, shipped copy not newer', facts({ daemon: newer, install: install('bundled', '0.9.10'), running: '0.9.10' }), null],
      ['nothing installed, nothing shipped', facts({ daemon: newer, install: install(null), running: '0.9.10' }), null],
      ['app-managed, newer shipped copy', facts({ daemon: newer, install: install('bundled', '0.9.12'), running: '0.9.10' }),
        { route: 'bundled', bundled: '0.9.12' }],
      ['curl install, newer shipped copy', facts({ daemon: newer, install: install('curl', '0.9.12'), running: '0.9.10' }),
        { route: 'bundled', bundled: '0.9.12' }],
      ['Homebrew, even with a newer shipped copy', facts({ daemon: newer, install: install('brew', '0.9.12'), running: '0.9.10' }),
        { route: 'brew', bundled: null }],
      ['asking for the install state failed', facts({ daemon: newer, install: null, running: '0.9.10' }), { route: 'release-page' }],
      ['running version taken from the daemon facts', facts({ daemon: newer, install: install('bundled', '0.9.12') }),
        { route: 'bundled', bundled: '0.9.12' }],
      ['no newer release', facts({ daemon: { ...newer, available: false }, install: install('curl') }), null],
      ['no daemon facts', facts({ install: install('curl') }), null],
    ];
    for (const [what, f, expected] of rows) {
      const d = decideUpdate(f);
      if (expected === null) {
        expect(d, what).toEqual(noUpdate);
      } else {
        expect(d, what).toMatchObject({ show: true, critical: false, daemonShown: true, appShown: false, note: null, fastAppCheck: false, ...expected });
      }
    }
  });

  it('always shows a daemon below the mesh minimum, with the way out as its note', () => {
    const wait = decideUpdate(facts({ daemon: below, install: install('bundled', '0.9.10'), running: '0.9.10' }));
    expect(wait).toEqual({
      show: true,
      critical: true,
      daemonShown: true,
      appShown: false,
      line: 'vaned 0.9.10 is below the mesh minimum (0.9.11).',
      note: 'The mesh is not sending this node work. The Corvane release that carries a newer daemon is not out yet; the app checks for it every few minutes.',
      route: 'wait',
      bundled: null,
      dismissToken: null,
      trayItem: 'Update now (below mesh minimum)…',
      fastAppCheck: true,
    });

    const withApp = decideUpdate(facts({ daemon: below, app, install: install('bundled', '0.9.10'), running: '0.9.10' }));
    expect(withApp).toMatchObject({ critical: true, appShown: true, route: 'app', fastAppCheck: false });
    expect(withApp.note).toBe('The mesh is not sending this node work until the daemon is updated. Corvane 0.2.23 is available (you have 0.2.22).');

    const own = decideUpdate(facts({ daemon: { ...below, minimum: undefined }, install: install('curl') }));
    expect(own.line).toBe('vaned 0.9.10 is below the mesh minimum.');
    expect(own.note).toBe('The mesh is not sending this node work until it updates — 0.9.12 is available.');
    expect(own.route).toBe('release-page');

    // Not even the install state is needed.
    expect(decideUpdate(facts({ daemon: { ...below, latest: '' } }))).toMatchObject({
      critical: true,
      route: 'release-page',
      note: 'The mesh is not sending this node work until it updates.',
    });
  });

  it('joins a daemon and an application update into one offer', () => {
    const both = decideUpdate(facts({ daemon: newer, app, install: install('curl'), running: '0.9.10' }));
    expect(both).toMatchObject({
      daemonShown: true,
      appShown: true,
      route: 'app',
      line: 'vaned 0.9.12 is available (you have 0.9.10). Corvane 0.2.23 is available (you have 0.2.22).',
      dismissToken: 'vaned:0.9.12|app:0.2.23',
      trayItem: 'Update to vaned 0.9.12…',
    });
    const appOnly = decideUpdate(facts({ app, install: install('bundled', '0.9.10') }));
    expect(appOnly).toMatchObject({
      daemonShown: false,
      appShown: true,
      route: 'app',
      line: 'Corvane 0.2.23 is available (you have 0.2.22).',
      dismissToken: 'app:0.2.23',
      trayItem: 'Update Corvane to 0.2.23…',
    });
  });
});

describe('bannerVisible', () => {
  const ordinary = decideUpdate(facts({ daemon: newer, install: install('curl'), running: '0.9.10' }));
  const critical = decideUpdate(facts({ daemon: below, install: install('curl') }));
  it.each([
    ['nothing offered', noUpdate, null, false],
    ['not dismissed', ordinary, null, true],
    ['dismissed this offer', ordinary, 'vaned:0.9.12', false],
    ['dismissed an older offer', ordinary, 'vaned:0.9.11', true],
    ['dismissed the daemon alone, now the app too', decideUpdate(facts({ daemon: newer, app, install: install('curl') })), 'vaned:0.9.12', true],
    ['critical, whatever is stored', critical, 'vaned:0.9.12', true],
    ['critical, stored null', critical, null, true],
  ] as const)('%s', (_, decision, token, visible) => {
    expect(bannerVisible(decision, token)).toBe(visible);
  });
});

describe('updateCheckNotice', () => {
  it.each([
    ['critical, waiting for a release', facts({ daemon: below, install: install('bundled', '0.9.10') }),
      'vaned 0.9.10 is below the mesh minimum', 'The app release that carries a newer daemon is not out yet. Open Corvane for the options.'],
    ['critical, something to do', facts({ daemon: below, install: install('curl') }),
      'vaned 0.9.10 is below the mesh minimum', 'Open Corvane for the update steps.'],
    ['app and daemon', facts({ daemon: newer, app, install: install('curl') }),
      'Corvane 0.2.23 is available', 'Also vaned 0.9.12. Open Corvane to update and restart.'],
    ['app only', facts({ daemon: { ...newer, available: false }, app, install: install('curl') }),
      'Corvane 0.2.23 is available', 'Open Corvane to update and restart.'],
    ['daemon only', facts({ daemon: newer, install: install('brew') }), 'vaned 0.9.12 is available', 'Open Corvane for the update steps.'],
    ['current, app-managed daemon', facts({ daemon: newer, install: install('bundled', '0.9.10') }),
      "You're up to date", 'Corvane is current and runs vaned 0.9.10. Newer daemons arrive with app updates.'],
    ['current, own daemon', facts({ daemon: { ...newer, available: false }, install: install('curl') }),
      "You're on the latest vaned (0.9.10)", 'The app is current too.'],
    ['no daemon facts', facts({ install: install('curl') }), "You're up to date", ''],
  ] as const)('%s', (_, f, title, body) => {
    expect(updateCheckNotice(decideUpdate(f), f)).toEqual({ title, body });
  });
});
