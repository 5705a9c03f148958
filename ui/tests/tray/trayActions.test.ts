import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { DaemonClient } from '../../src/data/client';
import { loadPrefs, savePrefs } from '../../src/data/prefs';
import type { Limits } from '../../src/data/records';
import { aboutEvent, navigateEvent, updateDialogEvent } from '../../src/kit/screens';
import { runTrayAction } from '../../src/tray/trayActions';
import { baseUrl, scheduled, token, trayHost, type TrayHost } from './trayHost';

let host: TrayHost;
let api: DaemonClient;
let pageEvents: string[];
let appOffer: unknown;
let install: unknown;

const keys = {
  models: ['models', baseUrl],
  limits: ['limits', baseUrl],
  status: ['status', baseUrl, token],
  catalog: ['catalog', baseUrl],
};
const recordEvent = (e: Event) =>
  pageEvents.push(e instanceof CustomEvent ? `${e.type} ${String(e.detail)}` : e.type);

function run(id: string) {
  return runTrayAction(id, { api, qc: host.qc });
}

/** The keys of the cache that were marked stale, of models, limits, status and catalog. */
function refreshed(): string[] {
  return Object.entries(keys)
    .filter(([, key]) => host.qc.getQueryState(key)?.isInvalidated)
    .map(([name]) => name);
}

beforeEach(() => {
  localStorage.clear();
  appOffer = null;
  install = null;
  host = trayHost({
    commands: {
      updater_enabled: () => true,
      daemon_install_state: () => {
        if (install instanceof Error) throw install;
        return install;
      },
    },
    services: { 'updater|check': () => appOffer },
  });
  api = new DaemonClient(baseUrl, token);
  for (const key of Object.values(keys)) host.qc.setQueryData(key, {});
  host.qc.setQueryData(keys.limits, { ...scheduled });
  pageEvents = [];
  for (const name of [navigateEvent, aboutEvent, updateDialogEvent]) window.addEventListener(name, recordEvent);
});
afterEach(() => {
  for (const name of [navigateEvent, aboutEvent, updateDialogEvent]) window.removeEventListener(name, recordEvent);
  host.qc.clear();
  host.shim.uninstall();
});

const pausedBody = {
  serve_policy: 'scheduled',
  idle_after_seconds: 120,
  yield_grace_seconds: 5,
  serve_on_battery: false,
  max_temp_celsius: 85,
  schedule: [],
};

describe('pause and resume', () => {
  const rules: [string, Pick<Limits, 'serve_policy' | 'schedule'>][] = [
    ['always serving', { serve_policy: 'always', schedule: [] }],
    ['a schedule', { serve_policy: 'scheduled', schedule: ['22:00-07:00', '12:00-13:00'] }],
  ];
  it.each(rules)('pause saves %s and resume brings it back', async (_name, rule) => {
    host.daemon.limits = { ...scheduled, ...rule };
    await run('pause');
    expect(loadPrefs().trayPausedFrom).toEqual(rule);
    // The six keys always sent, in the paused form; the unchanged budget is left out.
    expect(host.puts()).toEqual([pausedBody]);
    expect(Object.keys(host.puts()[0]!)).toEqual(Object.keys(pausedBody));

    await run('resume');
    expect(host.puts()[1]).toEqual({ ...pausedBody, ...rule });
    expect(loadPrefs().trayPausedFrom).toBeNull();
    expect(host.daemon.limits).toMatchObject(rule);
    expect(host.notices()).toEqual([]);
  });

  const cacheAtSecondPause: [string, () => unknown][] = [
    ['the paused limits, as after a refresh', () => ({ ...host.daemon.limits })],
    ['the limits from before, as a lagging menu', () => ({ ...scheduled })],
    ['nothing', () => undefined],
  ];
  it.each(cacheAtSecondPause)('a second pause with %s in the cache keeps the rule saved by the first', async (_n, cached) => {
    await run('pause');
    const limits = cached();
    if (limits === undefined) host.qc.removeQueries({ queryKey: keys.limits });
    else host.qc.setQueryData(keys.limits, limits);
    await run('pause');
    expect(loadPrefs().trayPausedFrom).toEqual({ serve_policy: 'scheduled', schedule: ['22:00-07:00'] });
    expect(host.puts()).toEqual([pausedBody, pausedBody]);
    await run('resume');
    expect(host.daemon.limits).toMatchObject({ serve_policy: 'scheduled', schedule: ['22:00-07:00'] });
  });

  it('two pauses started together both keep the user rule', async () => {
    await Promise.all([run('pause'), run('pause')]);
    expect(loadPrefs().trayPausedFrom).toEqual({ serve_policy: 'scheduled', schedule: ['22:00-07:00'] });
  });

  const nothingToRestore: [string, unknown][] = [
    ['nothing saved', null],
    ['the paused form saved', { serve_policy: 'scheduled', schedule: [] }],
    ['a malformed rule saved', { serve_policy: 7, schedule: 'x' }],
  ];
  it.each(nothingToRestore)('resume with %s serves when idle', async (_name, saved) => {
    savePrefs({ ...loadPrefs(), trayPausedFrom: saved as never });
    host.daemon.limits = { ...scheduled, schedule: [] };
    await run('resume');
    expect(host.puts()).toEqual([{ ...pausedBody, serve_policy: 'idle-only' }]);
    expect(loadPrefs().trayPausedFrom).toBeNull();
  });

  it('a refused change says so and keeps the saved rule', async () => {
    host.daemon.routes['PUT /api/v1/limits'] = () => ({ status: 409, body: { error: { message: 'limits are managed by the mesh' } } });
    await run('pause');
    expect(loadPrefs().trayPausedFrom).toEqual({ serve_policy: 'scheduled', schedule: ['22:00-07:00'] });
    await run('resume');
    expect(loadPrefs().trayPausedFrom).toEqual({ serve_policy: 'scheduled', schedule: ['22:00-07:00'] });
    expect(host.notices()).toEqual([
      ["Couldn't pause", 'limits are managed by the mesh'],
      ["Couldn't resume", 'limits are managed by the mesh'],
    ]);
    expect(refreshed()).toEqual(['models', 'limits', 'status']);
  });

  it('resume starts from the cached limits', async () => {
    host.qc.setQueryData(keys.limits, { ...scheduled, schedule: [], idle_after_seconds: 30 });
    await run('resume');
    expect(host.requests.some((r) => r.method === 'GET' && r.path === '/api/v1/limits')).toBe(false);
    expect(host.puts()[0]).toMatchObject({ idle_after_seconds: 30, serve_policy: 'idle-only' });
  });
});

describe('the other verbs', () => {
  it('load and unload reach the model by its encoded id; a refusal is titled with the id', async () => {
    host.daemon.routes['POST /api/v1/models/org%2Fm%3Aq4/load'] = () => ({ status: 404, body: { error: { message: 'model not installed' } } });
    await run('unload:org/m:q4');
    expect(host.notices()).toEqual([]);
    await run('load:org/m:q4');
    expect(host.requests.filter((r) => r.method === 'POST').map((r) => r.path)).toEqual([
      '/api/v1/models/org%2Fm%3Aq4/unload',
      '/api/v1/models/org%2Fm%3Aq4/load',
    ]);
    expect(host.notices()).toEqual([["Couldn't load org/m:q4", 'model not installed']]);
    expect(refreshed()).toEqual(['models', 'limits', 'status']);
  });

  it('an unreachable daemon is named in the notice', async () => {
    host.daemon.up = false;
    await run('unload:m1');
    expect(host.notices()).toEqual([["Couldn't unload m1", `cannot reach the daemon at ${baseUrl}`]]);
  });

  const pageActions: [string, string[]][] = [
    ['settings', [`${navigateEvent} settings`]],
    ['go:logs', [`${navigateEvent} logs`]],
    ['go:home', [`${navigateEvent} home`]],
    ['go:nowhere', []],
    ['go:', []],
    ['about', [aboutEvent]],
    ['open', []],
    ['quit', []],
    ['website', []],
    ['info:Corvane', []],
  ];
  it.each(pageActions)('%s raises %j and refreshes nothing', async (id, events) => {
    await run(id);
    expect(pageEvents).toEqual(events);
    expect(refreshed()).toEqual([]);
    expect(host.requests).toEqual([]);
  });

  it('update-now shows the window, then opens the update dialog', async () => {
    await run('update-now');
    expect(host.shim.calls.map((c) => c.name).filter((n) => n === 'show_window')).toEqual(['show_window']);
    expect(pageEvents).toEqual([updateDialogEvent]);
    expect(refreshed()).toEqual(['models', 'limits', 'status']);
  });

  it('update-now whose window cannot be shown says so and opens nothing', async () => {
    host.shim.uninstall();
    host = trayHost({
      commands: {
        show_window: () => {
          throw new Error('window not found');
        },
      },
    });
    await run('update-now');
    expect(pageEvents).toEqual([]);
    expect(host.notices()).toEqual([["Couldn't update-now", 'window not found']]);
  });

  it('dashboard opens the daemon in the browser', async () => {
    await run('dashboard');
    expect(host.calls('opener|open_url')).toEqual([{ url: `${baseUrl}/` }]);
  });
});

describe('check-updates', () => {
  const managed = {
    bundled_version: '0.9.10',
    installed: { corv: '/c', vaned: '/v', version: '0.9.10', source: 'bundled' },
    plan: 'use-installed',
    install_dir: '/i',
    active_corv: '/c',
  };

  it('puts the daemon answer in the cached status and tells what is newer', async () => {
    const update = { available: true, below_minimum: false, current: '0.9.10', latest: '0.9.12', url: '' };
    host.daemon.routes['POST /api/v1/update/check'] = () => ({ status: 200, body: update });
    install = { ...managed, installed: { ...managed.installed, source: 'curl' } };
    host.qc.setQueryData(keys.status, { state: 'serving', version: '0.9.10' });
    await run('check-updates');
    expect(host.qc.getQueryData(keys.status)).toEqual({ state: 'serving', version: '0.9.10', update });
    expect(host.qc.getQueryData(['app-update'])).toBeNull();
    expect(host.notices()).toEqual([['vaned 0.9.12 is available', 'Open Corvane for the update steps.']]);
    expect(refreshed()).toEqual(['models', 'limits', 'status']);
  });

  it('still tells the outcome while no daemon answers, from the updater and the install state', async () => {
    host.daemon.up = false;
    appOffer = { rid: 3, current_version: '0.2.22', version: '0.2.23', date: null, notes: '' };
    install = managed;
    await run('check-updates');
    expect(host.qc.getQueryData(keys.status)).toEqual({});
    expect(host.qc.getQueryData<{ latest: string }>(['app-update'])?.latest).toBe('0.2.23');
    expect(host.notices()).toEqual([['Corvane 0.2.23 is available', 'Open Corvane to update and restart.']]);
  });

  it.each([
    ['while no daemon answers, a status cached before it stopped says nothing', false, "You're up to date", ''],
    ['when only the check fails, the status asked for now tells', true, 'vaned 0.9.12 is available', 'Open Corvane for the update steps.'],
  ])('%s', async (_name, up, title, body) => {
    const update = { available: true, current: '0.9.10', latest: '0.9.12' };
    host.qc.setQueryData(keys.status, { state: 'serving', version: '0.9.10', update });
    host.daemon.status = { ...host.daemon.status, update };
    host.daemon.up = up;
    host.daemon.routes['POST /api/v1/update/check'] = () => ({ status: 500, body: { error: { message: 'feed down' } } });
    await run('check-updates');
    expect(host.notices()).toEqual([[title, body]]);
  });

  it('reuses an install state younger than a minute and folds a failed probe into no answer', async () => {
    host.qc.setQueryData(['daemon-install'], managed);
    await run('check-updates');
    expect(host.calls('daemon_install_state')).toEqual([]);
    host.qc.removeQueries({ queryKey: ['daemon-install'] });
    install = new Error('probe failed');
    await run('check-updates');
    expect(host.calls('daemon_install_state')).toHaveLength(1);
    expect(host.notices()).toHaveLength(2);
  });
});
