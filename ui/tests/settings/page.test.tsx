import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultModelKey, prefsKey } from '../../src/data/prefs';
import { SettingsPage } from '../../src/settings/SettingsPage';
import { checkAnswerLine, updatesDescription } from '../../src/settings/updateCheck';
import { configChanged, type ConfigBaseline } from '../../src/settings/useDaemonConfig';
import { configPath, fixedLimits, pageHost, sampleStatus, type PageHostOptions } from './pageHost';

const schemaLimits = {
  ...fixedLimits,
  settings: [
    { key: 'serve_policy', config_key: 'governor.serve_policy', tier: 'common', type: 'enum', options: ['idle-only', 'always', 'scheduled'], configured: 'idle-only' },
    { key: 'gpu_layers', config_key: 'runtime.gpu_layers', title: 'GPU layers', tier: 'common', type: 'integer', apply: 'restart', configured: 99, effective: 80, pending_restart: true },
  ],
};

const changedRow = 'config.toml changed on disk';
const noConfigNote = /^No config\.toml yet — the daemon runs on defaults\./;
const button = (name: string | RegExp) => screen.getByRole('button', { name });
const toggle = (name: string) => screen.getByRole('switch', { name }) as HTMLButtonElement;

beforeEach(() => localStorage.clear());

async function openPage(options: PageHostOptions = {}) {
  const host = pageHost(options);
  const view = host.render(<SettingsPage />);
  await screen.findByText('App');
  await configAnswered();
  return { ...host, view };
}

// The page has seen its first config-mtime answer, its baseline.
const configAnswered = () =>
  waitFor(() =>
    expect(screen.queryByRole('button', { name: 'open in editor' }) ?? screen.queryByText(noConfigNote)).toBeTruthy(),
  );

// The config-mtime poll, run now instead of after its 2 s.
async function pollConfig(host: ReturnType<typeof pageHost>, mtime: number | null) {
  host.host.mtime = mtime;
  await act(async () => {
    await host.qc.refetchQueries({ queryKey: ['config-mtime'] });
    await new Promise((r) => setTimeout(r, 10)); // the cache tells its readers on a timer
  });
}

describe('content gate', () => {
  it('shows only the header and the error while the daemon is unreachable, and the sections once it answers', async () => {
    const host = pageHost();
    host.daemon['GET /api/v1/limits'] = 'unreachable';
    host.render(<SettingsPage />);
    expect((await screen.findByRole('alert')).textContent).toBe('cannot reach the daemon at http://127.0.0.1:7777');
    expect(screen.getByText('Serving rules live in the daemon and apply immediately.')).toBeTruthy();
    expect(screen.queryByText('App')).toBeNull();
    expect(screen.queryByRole('switch', { name: 'Launch at login' })).toBeNull();
    expect(host.daemonCalls('GET', '/api/v1/limits')).toBe(1);

    // Another reader of the shared entry (the tray) refreshes it.
    host.daemon['GET /api/v1/limits'] = { status: 200, body: fixedLimits };
    await act(() => host.qc.refetchQueries({ queryKey: ['limits'] }));
    await screen.findByText('App');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it.each([
    ['a usable settings list', schemaLimits, 'Advanced'],
    ['no settings list', fixedLimits, 'Storage & memory'],
    ['a settings list with nothing usable', { ...fixedLimits, settings: [{ type: 'integer' }] }, 'Storage & memory'],
  ])('with %s shows the matching form', async (_, limits, marker) => {
    await openPage({ limits });
    expect(screen.getByText(marker, { exact: false })).toBeTruthy();
  });

  it("shows the fixed form's refused save under the header and keeps the form as typed", async () => {
    const host = await openPage();
    host.daemon['PUT /api/v1/limits'] = { status: 400, body: { error: { message: 'max_temp_celsius must be at most 110' } } };
    const temp = screen.getByRole('spinbutton', { name: 'Max temperature (°C)' }) as HTMLInputElement;
    fireEvent.change(temp, { target: { value: '120' } });
    fireEvent.click(button('Save'));
    expect((await screen.findByRole('alert')).textContent).toBe('max_temp_celsius must be at most 110');
    expect(temp.value).toBe('120');
    expect(button('discard')).toBeTruthy();
  });

  it("forgets unsaved edits when the screen is left, and starts again from the daemon's answer", async () => {
    const host = await openPage();
    fireEvent.change(screen.getByRole('spinbutton', { name: 'Max temperature (°C)' }), { target: { value: '70' } });
    host.view.unmount();
    host.daemon['GET /api/v1/limits'] = { status: 200, body: { ...fixedLimits, max_temp_celsius: 85 } };
    host.render(<SettingsPage />);
    await screen.findByText('App');
    expect((screen.getByRole('spinbutton', { name: 'Max temperature (°C)' }) as HTMLInputElement).value).toBe('85');
    expect(screen.queryByRole('button', { name: 'discard' })).toBeNull();
  });

  it('retries nothing, and asks for the service facts once for good', async () => {
    const host = pageHost();
    host.daemon['GET /api/v1/limits'] = { status: 500, body: { error: { message: 'broken' } } };
    host.host.service = new Error('no service');
    host.host.mtime = null;
    const view = host.render(<SettingsPage />);
    await screen.findByText('broken');
    await new Promise((r) => setTimeout(r, 1200)); // past the library's first retry delay
    expect(host.daemonCalls('GET', '/api/v1/limits')).toBe(1);
    expect(host.calls('daemon_service')).toHaveLength(1);

    host.host.service = { kind: 'systemd-user', name: 'vaned.service', definition_path: '/u/vaned.service', log_path: null };
    host.daemon['GET /api/v1/limits'] = { status: 200, body: fixedLimits };
    view.unmount();
    const second = host.render(<SettingsPage />); // the failed answer is asked for again on the next visit
    await screen.findByText('App');
    await waitFor(() => expect(screen.getByText(/^Service: systemd user unit vaned\.service/)).toBeTruthy());
    second.unmount();
    host.render(<SettingsPage />);
    await screen.findByText('App');
    expect(host.calls('daemon_service')).toHaveLength(2);
  });
});

describe('config.toml', () => {
  it('offers the restart when the file appears, and the restart applies it and moves the baseline', async () => {
    const host = await openPage({ limits: fixedLimits });
    await pollConfig(host, null);
    host.view.unmount();
    host.render(<SettingsPage />); // a fresh visit whose first answer is "no file"
    await screen.findByText(noConfigNote);
    expect(screen.queryByRole('button', { name: 'open in editor' })).toBeNull();

    await pollConfig(host, 5000);
    expect(button('open in editor')).toBeTruthy();
    expect(screen.queryByText(noConfigNote)).toBeNull();
    expect(screen.getByText(changedRow)).toBeTruthy();

    host.daemon['GET /api/v1/limits'] = { status: 200, body: { ...fixedLimits, max_temp_celsius: 80 } };
    let finish!: (v: unknown) => void;
    host.host.restart = () => new Promise((r) => (finish = r));
    fireEvent.click(button('Restart daemon'));
    expect(((await screen.findByRole('button', { name: 'Restarting…' })) as HTMLButtonElement).disabled).toBe(true);
    expect(host.calls('restart_daemon')).toEqual([{}]);
    await act(async () => finish({ ok: true }));

    await waitFor(() => expect(screen.queryByText(changedRow)).toBeNull());
    // The form takes the daemon's answer after the restart.
    await waitFor(() =>
      expect((screen.getByRole('spinbutton', { name: 'Max temperature (°C)' }) as HTMLInputElement).value).toBe('80'),
    );
  });

  it('passes the stored default model to the restart', async () => {
    localStorage.setItem(defaultModelKey, 'qwen3-8b');
    const host = await openPage();
    await pollConfig(host, 2000);
    fireEvent.click(button('Restart daemon'));
    await waitFor(() => expect(host.calls('restart_daemon')).toEqual([{ defaultModel: 'qwen3-8b' }]));
  });

  it('takes the baseline from an answer cached by an earlier visit', async () => {
    const host = pageHost();
    host.qc.setQueryData(['config-mtime'], 1000);
    host.host.mtime = 3000; // written while the screen was closed
    host.render(<SettingsPage />);
    await screen.findByText('App');
    await configAnswered();
    await pollConfig(host, 3000);
    expect(screen.getByText(changedRow)).toBeTruthy();
  });

  it('does not count a deleted file as a change', async () => {
    const host = await openPage();
    await pollConfig(host, null);
    expect(screen.queryByText(changedRow)).toBeNull();
    expect(screen.getByText(noConfigNote)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'open in editor' })).toBeNull();
  });

  it('reads the file once when viewed, and again when it changes on disk', async () => {
    const host = await openPage();
    fireEvent.click(button('view'));
    expect(await screen.findByText('data_dir = "/home/u/.corvane/data"')).toBeTruthy();
    fireEvent.click(button('hide'));
    fireEvent.click(button('view'));
    expect(host.calls('read_daemon_config')).toHaveLength(1);

    host.host.config = 'data_dir = "/srv/corvane"\n';
    await pollConfig(host, 2000);
    expect(await screen.findByText('data_dir = "/srv/corvane"')).toBeTruthy();
    host.host.config = '';
    await pollConfig(host, 2500);
    expect(await screen.findByText('# no config.toml — the daemon runs on defaults')).toBeTruthy();
    expect(host.calls('read_daemon_config')).toHaveLength(3);
  });

  it('shows why the file could not be read rather than an empty file', async () => {
    const host = await openPage();
    host.host.config = new Error('Permission denied (os error 13)');
    fireEvent.click(button('view'));
    const shown = await screen.findByText("Can't read config.toml: Permission denied (os error 13)");
    expect(shown.getAttribute('role')).toBe('alert');
    expect(screen.queryByText('# no config.toml — the daemon runs on defaults')).toBeNull();
  });

  it.each([
    ['opens it with its default application', null, null, null],
    [
      'reveals it when no editor opens it',
      'failed to open the path with the default application',
      null,
      'No editor is set up for .toml files — revealed it instead (Show in file manager).',
    ],
    [
      'says why when revealing fails too',
      'failed to open the path with the default application',
      'failed to reveal the item in the file manager',
      'failed to reveal the item in the file manager',
    ],
  ])('open in editor %s', async (_, openError, revealError, message) => {
    const fail = (text: string | null) => () => {
      if (text) throw new Error(text);
      return null;
    };
    const host = await openPage({
      services: { 'opener|open_path': fail(openError), 'opener|reveal_item_in_dir': fail(revealError) },
    });
    fireEvent.click(button('open in editor'));
    await waitFor(() => expect(host.calls('opener|open_path')).toEqual([{ path: configPath }]));
    if (message) expect(await screen.findByText(message)).toBeTruthy();
    expect(host.calls('opener|reveal_item_in_dir')).toEqual(openError ? [{ path: configPath }] : []);
  });

  it("shows a failed restart in the form's banner and in the config row until one succeeds", async () => {
    const host = await openPage({ limits: schemaLimits });
    host.host.restart = () => {
      throw new Error('run corv up: exit status 1\nport 7777 in use');
    };
    const banner = screen.getByText('Restart the daemon to apply').parentElement!.parentElement!;
    fireEvent.click(within(banner).getByRole('button', { name: 'Restart daemon' }));

    await waitFor(() => expect(screen.getAllByText(/port 7777 in use/)).toHaveLength(2));
    const row = screen.getByText(changedRow).parentElement!.parentElement!;
    expect(within(row).getByText(/port 7777 in use/).textContent).toBe('run corv up: exit status 1\nport 7777 in use');

    host.host.restart = () => ({ ok: true });
    fireEvent.click(within(row).getByRole('button', { name: 'Restart daemon' }));
    await waitFor(() => expect(screen.queryByText(changedRow)).toBeNull());
  });
});

describe('app settings', () => {
  it('turns launch at log-in on and off through the autostart service, reading it back', async () => {
    const host = await openPage();
    await waitFor(() => expect(toggle('Launch at login').disabled).toBe(false));
    fireEvent.click(toggle('Launch at login'));
    await waitFor(() => expect(toggle('Launch at login').getAttribute('aria-checked')).toBe('true'));
    fireEvent.click(toggle('Launch at login'));
    await waitFor(() => expect(toggle('Launch at login').getAttribute('aria-checked')).toBe('false'));
    expect(host.calls('autostart|enable')).toHaveLength(1);
    expect(host.calls('autostart|disable')).toHaveLength(1);
    expect(host.calls('autostart|is_enabled')).toHaveLength(3);
  });

  it('leaves a switch as it was when the host refuses the change, and disabled when it could not be read', async () => {
    const host = await openPage({
      services: {
        'autostart|is_enabled': () => {
          throw new Error('read autostart entry: Permission denied (os error 13)');
        },
      },
    });
    host.host.setStartMinimized = () => {
      throw new Error('no config dir');
    };
    await waitFor(() => expect(toggle('Start minimized to the tray').disabled).toBe(false));
    expect(toggle('Launch at login').disabled).toBe(true);
    fireEvent.click(toggle('Start minimized to the tray'));
    await waitFor(() => expect(host.calls('set_start_minimized')).toEqual([{ minimized: true }]));
    expect(toggle('Start minimized to the tray').getAttribute('aria-checked')).toBe('false');
  });

  it('shows start minimized as set once the host took it', async () => {
    const host = await openPage();
    const set: boolean[] = [];
    host.host.setStartMinimized = (m) => set.push(m);
    await waitFor(() => expect(toggle('Start minimized to the tray').disabled).toBe(false));
    fireEvent.click(toggle('Start minimized to the tray'));
    await waitFor(() => expect(toggle('Start minimized to the tray').getAttribute('aria-checked')).toBe('true'));
    expect(set).toEqual([true]);
  });

  it('stores the mesh key trimmed without losing what the tray wrote meanwhile', async () => {
    await openPage();
    const paused = { serve_policy: 'always', schedule: ['09:00-17:00'] };
    localStorage.setItem(prefsKey, JSON.stringify({ ...JSON.parse(localStorage.getItem(prefsKey) ?? '{}'), trayPausedFrom: paused }));
    fireEvent.change(screen.getByLabelText(/Corvane API key/, { selector: 'input' }), { target: { value: '  cvk_live_abc \n' } });
    const stored = JSON.parse(localStorage.getItem(prefsKey)!);
    expect(stored.meshApiKey).toBe('cvk_live_abc');
    expect(stored.trayPausedFrom).toEqual(paused);
    expect((screen.getByLabelText(/Corvane API key/, { selector: 'input' }) as HTMLInputElement).value).toBe('cvk_live_abc');
  });

  it('asks for notification permission when mesh notices are turned on', async () => {
    const host = await openPage();
    fireEvent.click(toggle('Notify me when the mesh changes my models'));
    expect(JSON.parse(localStorage.getItem(prefsKey)!).notifyMeshChanges).toBe(false);
    expect(host.calls('notification|is_permission_granted')).toHaveLength(0);
    fireEvent.click(toggle('Notify me when the mesh changes my models'));
    expect(JSON.parse(localStorage.getItem(prefsKey)!).notifyMeshChanges).toBe(true);
    await waitFor(() => expect(host.calls('notification|is_permission_granted')).toHaveLength(1));
  });

  it.each([
    ['linux', 'tray', false],
    ['darwin', 'menubar', true],
  ])('on %s names the %s and shows the tray title rows: %s', async (os, word, titleRows) => {
    await openPage({ status: { hardware: { ...sampleStatus.hardware, os } } });
    await screen.findByText(`Start minimized to the ${word}`);
    expect(screen.getByText(`Open without showing the window; it's one click away in the ${word}. Launch at login always starts this way.`)).toBeTruthy();
    expect(!!screen.queryByRole('switch', { name: 'Show activity in the menubar' })).toBe(titleRows);
    if (!titleRows) return;
    fireEvent.change(screen.getByRole('combobox'), { target: { value: 'earnings' } });
    expect(JSON.parse(localStorage.getItem(prefsKey)!).trayTitle).toBe('earnings');
    fireEvent.click(toggle('Show activity in the menubar'));
    expect(JSON.parse(localStorage.getItem(prefsKey)!).trayTitle).toBe('none');
    expect(screen.queryByRole('combobox')).toBeNull();
  });

  it('"Run setup" forgets the finished setup and reloads the page', async () => {
    localStorage.setItem('corvane.onboarded', '1');
    await openPage();
    const reload = vi.spyOn(window.location, 'reload').mockImplementation(() => {});
    fireEvent.click(button('Run setup'));
    expect(localStorage.getItem('corvane.onboarded')).toBeNull();
    expect(reload).toHaveBeenCalledTimes(1);
  });
});

describe('facts and updates', () => {
  it("shows where the daemon lives and how it starts", async () => {
    await openPage();
    const facts = document.querySelector('.daemon-facts') as HTMLElement;
    await waitFor(() => expect(facts.textContent).toContain('Service: systemd user unit vaned.service'));
    expect(facts.textContent).toContain('Data dir: /home/u/.corvane/data');
    expect(facts.textContent).toContain(
      'Daemon binary: /home/u/.corvane/bin/corv · v0.9.10 · installed by the app (this app bundles vaned 0.9.12)',
    );
    expect(facts.textContent).toContain('Log: /home/u/.corvane/data/vaned.log');
    expect(facts.textContent).toContain(`Daemon config: ${configPath} view · open in editor`);
  });

  it('checks for updates and puts the answer into the cached status', async () => {
    const host = await openPage();
    const answer = { available: false, current: '0.9.10', latest: '0.9.10', checked_at: new Date().toISOString() };
    host.daemon['POST /api/v1/update/check'] = { status: 200, body: answer };
    await waitFor(() => expect((button('Check for updates') as HTMLButtonElement).disabled).toBe(false));
    // From here the status is not answered, so the cached one is what the check left.
    host.daemon['GET /api/v1/status'] = 'unreachable';
    const polls = host.daemonCalls('GET', '/api/v1/status');
    fireEvent.click(button('Check for updates'));
    const line = await screen.findByText("You're on the latest vaned (0.9.10).");
    expect(line.className).toContain('text-good');
    expect(screen.getByText(/^vaned 0\.9\.10 · Corvane app .+ · last checked just now/)).toBeTruthy();
    const cached = host.qc.getQueryData<{ update?: unknown }>(['status', 'http://127.0.0.1:7777', 'tok']);
    expect(cached?.update).toEqual(answer);
    expect(host.daemonCalls('GET', '/api/v1/status')).toBeGreaterThan(polls); // marked stale and asked again
  });

  it.each([
    ['a daemon without the endpoint', { status: 501, body: 'not implemented' }, "This daemon can't check for updates yet — update vaned by hand once."],
    ['a failed check', { status: 502, body: { error: { message: 'release feed unreachable' } } }, 'release feed unreachable'],
  ])('explains %s', async (_, reply, text) => {
    const host = await openPage();
    host.daemon['POST /api/v1/update/check'] = reply;
    await waitFor(() => expect((button('Check for updates') as HTMLButtonElement).disabled).toBe(false));
    fireEvent.click(button('Check for updates'));
    expect((await screen.findByText(text)).className).toContain('text-bad');
  });

  it('cannot check without a status', async () => {
    await openPage({ status: null });
    expect(screen.getByText('vaned —', { exact: false })).toBeTruthy();
    expect((button('Check for updates') as HTMLButtonElement).disabled).toBe(true);
  });
});

describe('texts and rules', () => {
  const update = { current: '0.9.10', latest: '0.9.12', minimum: '0.9.11' };
  it.each([
    [{ ...update, available: true, below_minimum: true }, true, 'vaned 0.9.10 is below the mesh minimum (0.9.11) — see the banner.', 'bad'],
    [{ ...update, available: true }, true, 'vaned 0.9.12 is available — see the banner at the top.', 'accent'],
    [{ ...update, available: true }, false, "You're up to date: this app runs vaned 0.9.10, and newer daemons arrive with app updates.", 'accent'],
    [{ ...update, available: false }, true, "You're on the latest vaned (0.9.10).", 'good'],
  ])('a check answer %o with the banner showing the daemon: %s', (answer, daemonShown, text, tone) => {
    expect(checkAnswerLine(answer, daemonShown)).toEqual({ text, tone });
  });

  it.each([
    [{ version: '0.9.10' }, 'vaned 0.9.10 · Corvane app 0.2.1'],
    [{}, 'vaned — · Corvane app 0.2.1'],
    [null, 'vaned — · Corvane app 0.2.1'],
  ])('names the versions of a status %o', (status, text) => {
    expect(updatesDescription(status as { version: string } | null, '0.2.1', null)).toBe(text);
  });

  const none: ConfigBaseline = { taken: false };
  const at = (mtime: number | null): ConfigBaseline => ({ taken: true, mtime });
  it.each([
    [none, 5, false],
    [at(5), 5, false],
    [at(5), 6, true],
    [at(null), 6, true],
    [at(5), null, false],
    [at(null), null, false],
    [at(5), undefined, false],
  ])('baseline %o and answer %s: changed %s', (baseline, current, changed) => {
    expect(configChanged(baseline, current)).toBe(changed);
  });
});
