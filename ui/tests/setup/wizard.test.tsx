import { focusManager, QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import type { ReactElement } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConnectionProvider } from '../../src/data/connection';
import { defaultModelKey } from '../../src/data/prefs';
import type { InstallState, StartOutcome } from '../../src/data/records';
import { SetupWizard, wizardSteps } from '../../src/setup/SetupWizard';
import { DaemonStep } from '../../src/setup/wizard/DaemonStep';
import { downloadProgress } from '../../src/setup/wizard/DownloadRow';
import { MeshStep } from '../../src/setup/wizard/MeshStep';
import { ModelStep } from '../../src/setup/wizard/ModelStep';
import { sampleCatalogEntry } from '../e2e/fake-daemon.mjs';
import { ok, trayHost, type Answer, type TrayHost } from '../tray/trayHost';

const GiB = 1024 ** 3;

let host: TrayHost;
let install: () => InstallState | null;
let startDaemon: (args: Record<string, unknown>) => StartOutcome | Promise<StartOutcome>;
let daemonAnswers: boolean;

const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const text = () => document.body.textContent ?? '';
/** Moves the clock on in small steps until `shown` appears on the page; gives the time it took. */
async function advanceUntil(shown: string, limit = 10_000): Promise<number> {
  for (let t = 0; t <= limit; t += 10) {
    if (text().includes(shown)) return t;
    await advance(10);
  }
  throw new Error(`"${shown}" did not appear within ${limit} ms`);
}
const starts = () => host.calls('start_daemon');
const installAsks = () => host.calls('daemon_install_state').length;
const posts = (path: string) => host.requests.filter((r) => r.method === 'POST' && r.path === path);
const outcome = (over: Partial<StartOutcome> = {}): StartOutcome => ({
  ok: true,
  output: 'vaned is up',
  corv: '/home/u/.corvane/bin/corv',
  installed: true,
  ...over,
});
const plan = (p: InstallState['plan']): InstallState => ({
  bundled_version: '0.9.10',
  installed: null,
  plan: p,
  install_dir: '/home/u/.corvane/bin',
  active_corv: null,
});

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const inPage = (ui: ReactElement | null) => (
  <QueryClientProvider client={host.qc}>
    <ConnectionProvider>{ui}</ConnectionProvider>
  </QueryClientProvider>
);

// Opens `ui` in a page that has already found the daemon's connection, as any step after Welcome is.
async function mount(ui: ReactElement) {
  const view = render(inPage(null));
  await advance(10);
  view.rerender(inPage(ui));
  return { ...view, rerender: (next: ReactElement) => view.rerender(inPage(next)) };
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  install = () => plan('install-bundled');
  startDaemon = () => outcome();
  daemonAnswers = false;
  host = trayHost({
    commands: {
      daemon_install_state: () => install(),
      start_daemon: (args) => startDaemon(args),
    },
  });
  host.daemon.status = { state: 'serving', version: '0.9.10', node_id: 'n-7', enrolled: false, default_model: null };
  host.daemon.routes['GET /api/v1/status'] = () => (daemonAnswers ? ok(host.daemon.status) : null);
  focusManager.setFocused(true);
});
afterEach(() => {
  cleanup();
  host.qc.clear();
  host.shim.uninstall();
  vi.useRealTimers();
  focusManager.setFocused(undefined);
});

describe('SetupWizard', () => {
  it('goes from Welcome to a started daemon and on to the model by itself', async () => {
    await mount(<SetupWizard onDone={vi.fn()} invite={null} onInviteDone={vi.fn()} />);
    expect(screen.getByTitle('Welcome').getAttribute('aria-current')).toBe('step');
    expect(wizardSteps.map((s) => screen.getByTitle(s).className.match(/bg-\S+/)?.[0])).toEqual([
      'bg-accent',
      'bg-night-700',
      'bg-night-700',
      'bg-night-700',
      'bg-night-700',
    ]);
    fireEvent.click(screen.getByText('Get started'));
    expect(text()).toContain('The daemon');
    expect(text()).toContain('Looking for an install…');
    await advance(100);
    expect(text()).toContain('Installs vaned 0.9.10 into /home/u/.corvane/bin and starts it');

    const pending = deferred<StartOutcome>();
    startDaemon = () => pending.promise;
    fireEvent.click(screen.getByText('Install & start'));
    await advance(10);
    expect(starts()).toEqual([{ defaultModel: 'none' }]);
    expect(text()).toContain('Installing…');
    pending.resolve(outcome());
    await advance(10);
    expect(text()).toContain('Starting…');

    daemonAnswers = true;
    expect(await advanceUntil('✓ Running — v0.9.10')).toBeLessThanOrEqual(2010);
    await advance(780);
    expect(text()).toContain('The daemon');
    await advance(30);
    expect(text()).toContain('A model');
    expect(screen.getByTitle('Daemon').className).toContain('bg-night-500');
  });

  it('skip setup ends onboarding at once and starts nothing', async () => {
    const onDone = vi.fn();
    await mount(<SetupWizard onDone={onDone} invite={null} onInviteDone={vi.fn()} />);
    fireEvent.click(screen.getByText("skip setup — I know what I'm doing"));
    expect(onDone).toHaveBeenCalledTimes(1);
    await advance(3000);
    expect(starts()).toEqual([]);
  });
});

describe('DaemonStep', () => {
  it('moves on 800 ms after a daemon that already answers, asking the host nothing', async () => {
    daemonAnswers = true;
    host.qc.setQueryData(['status', 'http://127.0.0.1:7777', 'tok'], host.daemon.status);
    const onNext = vi.fn();
    await mount(<DaemonStep onNext={onNext} />);
    await advance(100);
    expect(text()).toContain('✓ Running — v0.9.10');
    await advance(650);
    expect(onNext).not.toHaveBeenCalled();
    await advance(100);
    expect(onNext).toHaveBeenCalledTimes(1);
    expect(installAsks()).toBe(0);
    expect(starts()).toEqual([]);
  });

  it('with nothing to install shows the instructions, polls every 5 s and follows a daemon installed by hand', async () => {
    install = () => plan('nothing');
    const onNext = vi.fn();
    await mount(<DaemonStep onNext={onNext} />);
    await advance(100);
    expect(text()).toContain('Install it, then come back — this step advances by itself:');
    expect(text()).not.toContain('I use the CLI');
    expect(screen.queryByRole('button', { name: /start/i })).toBeNull();
    const first = installAsks();
    await advance(15_000);
    expect(installAsks() - first).toBe(3);

    daemonAnswers = true;
    await advance(2000);
    const asked = installAsks();
    await advance(800);
    expect(onNext).toHaveBeenCalledTimes(1);
    await advance(10_000);
    expect(installAsks()).toBe(asked);
  });

  it('keeps waiting after a start that reports failure and offers the output after 15 s', async () => {
    startDaemon = () => outcome({ ok: false, output: 'service did not come up\nsee the log' });
    const onNext = vi.fn();
    await mount(<DaemonStep onNext={onNext} />);
    await advance(100);
    expect(text()).toContain('I use the CLI');
    fireEvent.click(screen.getByText('Install & start'));
    await advance(100);
    expect(text()).toContain('Starting…');
    expect(text()).not.toContain('corv up output');
    await advance(14_800);
    expect(text()).not.toContain('corv up output');
    await advance(200);
    expect(text()).toContain('corv up output');
    expect(text()).toContain('service did not come up');
    expect(text()).toContain('Starting…');

    daemonAnswers = true;
    await advance(2800);
    expect(onNext).toHaveBeenCalledTimes(1);
  });

  it('explains a missing runtime and offers the output at once', async () => {
    startDaemon = () => outcome({ ok: false, output: 'vaned: runtime catalog has no build for linux-riscv64' });
    await mount(<DaemonStep onNext={vi.fn()} />);
    await advance(100);
    fireEvent.click(screen.getByText('Install & start'));
    await advance(100);
    expect(text()).toContain('Installed, but nothing to run models with yet.');
    expect(text()).toContain('The binaries are in place at /home/u/.corvane/bin/corv.');
    expect(text()).toContain('corv up output');
    expect(text()).not.toContain('Starting…');
  });

  it('shows a failed start and offers the button again', async () => {
    install = () => ({ ...plan('use-installed'), installed: { corv: '/c', vaned: '/v', version: '0.9.9', source: 'path' } });
    startDaemon = () => {
      throw new Error('no corv to start the daemon with');
    };
    localStorage.setItem(defaultModelKey, 'qwen-s');
    await mount(<DaemonStep onNext={vi.fn()} />);
    await advance(100);
    fireEvent.click(screen.getByText('Start the daemon'));
    await advance(100);
    expect(starts()).toEqual([{ defaultModel: 'qwen-s' }]);
    expect(screen.getByRole('alert').textContent).toBe('no corv to start the daemon with');
    expect(screen.getByText('Start the daemon')).toBeTruthy();
    expect(text()).not.toContain('Starting…');
  });
});

describe('ModelStep', () => {
  beforeEach(() => {
    daemonAnswers = true;
    host.daemon.status = { ...host.daemon.status, hardware: { os: 'linux', ram_mb: 32768, gpus: [] } };
  });

  it('says which model is ready and continues', async () => {
    host.daemon.routes['GET /api/v1/models'] = () =>
      ok({ models: [{ id: 'a', state: 'ready' }, { id: 'b', state: 'downloading' }, { id: 'c', state: 'ready' }] });
    const onNext = vi.fn();
    await mount(<ModelStep onNext={onNext} />);
    await advance(100);
    expect(text()).toContain('✓ a is ready (+1 more)');
    fireEvent.click(screen.getByText('Continue'));
    expect(onNext).toHaveBeenCalledTimes(1);
  });

  it('downloads a chosen suggestion, shows its progress, then loads it and starts with it once', async () => {
    let catalog: Record<string, unknown>[] = [
      sampleCatalogEntry('big', 9 * GiB),
      sampleCatalogEntry('small', GiB),
      sampleCatalogEntry('huge', GiB / 2, { payout_class: 'xl' }),
      sampleCatalogEntry('embed', GiB / 4, { kind: 'embedding', embeddings: true }),
    ];
    let installed: unknown[] = [];
    host.daemon.routes['GET /api/v1/catalog'] = () => ok({ models: catalog });
    host.daemon.routes['GET /api/v1/models'] = () => ok({ models: installed });
    await mount(<ModelStep onNext={vi.fn()} />);
    await advance(100);
    const names = screen.getAllByTitle(/^(big|small|huge|embed)$/).map((e) => e.textContent);
    expect(names).toEqual(['small']);
    expect(text()).toContain('1.5B parameters · 1.0 GB download');

    catalog = [{ ...catalog[1]!, state: 'downloading', total_bytes: GiB, received_bytes: GiB / 2, parts_done: 1, parts_total: 4 }];
    fireEvent.click(screen.getByText('choose'));
    await advance(100);
    expect(posts('/api/v1/models/small/download')).toHaveLength(1);
    expect(localStorage.getItem(defaultModelKey)).toBe('small');
    expect(text()).toContain('512 MB / 1.0 GB · 50% · part 2/4 — verified against its published hash file by file');

    // The bar follows the download while the daemon lists it as downloading.
    installed = [{ id: 'small', state: 'downloading', loaded: false }];
    catalog = [{ ...catalog[0]!, received_bytes: (3 * GiB) / 4, parts_done: 3 }];
    await advance(6000);
    expect(text()).toContain('768 MB / 1.0 GB · 75% · part 4/4');

    installed = [{ id: 'small', state: 'ready', loaded: false }];
    await advance(2000);
    expect(text()).toContain('✓ small is ready');
    expect(posts('/api/v1/models/small/load')).toHaveLength(1);
    expect(starts()).toEqual([{ defaultModel: 'small' }]);
    await advance(10_000);
    expect(starts()).toHaveLength(1);
  });

  it('offers a retry while the catalogue does not answer, and polls the installed models every 2 s', async () => {
    let catalogUp = false;
    host.daemon.routes['GET /api/v1/catalog'] = () => (catalogUp ? ok({ models: [sampleCatalogEntry('small', GiB)] }) : null);
    await mount(<ModelStep onNext={vi.fn()} />);
    await advance(100);
    expect(text()).toContain("The catalog isn't reachable right now.");
    const gets = () => host.requests.filter((r) => r.path === '/api/v1/models').length;
    const before = gets();
    await advance(6000);
    expect(gets() - before).toBe(3);
    catalogUp = true;
    fireEvent.click(screen.getByText('retry'));
    await advance(100);
    expect(screen.getByTitle('small').textContent).toBe('small');
  });

  it('shows a refused download and keeps the choice open', async () => {
    host.daemon.routes['GET /api/v1/catalog'] = () => ok({ models: [sampleCatalogEntry('small', GiB)] });
    host.daemon.routes['POST /api/v1/models/small/download'] = () => ({ status: 507, body: { error: { message: 'disk full' } } });
    await mount(<ModelStep onNext={vi.fn()} />);
    await advance(100);
    fireEvent.click(screen.getByText('choose'));
    await advance(100);
    expect(screen.getByRole('alert').textContent).toBe('disk full');
    expect(localStorage.getItem(defaultModelKey)).toBeNull();
    expect((screen.getByText('choose') as HTMLButtonElement).disabled).toBe(false);
  });
});

describe('MeshStep', () => {
  beforeEach(() => {
    daemonAnswers = true;
  });

  it('takes an invite, joins once however often Enter is pressed, and moves on once enrolled', async () => {
    const enrolment = deferred<Answer>();
    host.daemon.routes['POST /api/v1/enroll'] = () => enrolment.promise;
    const onNext = vi.fn();
    const onInviteDone = vi.fn();
    const view = await mount(<MeshStep onNext={onNext} invite={null} onInviteDone={onInviteDone} />);
    await advance(100);
    expect(screen.getByText('Sign in to connect this computer')).toBeTruthy();
    view.rerender(<MeshStep onNext={onNext} invite={{ kind: 'enroll', code: 'INVITE-123' }} onInviteDone={onInviteDone} />);
    const field = screen.getByPlaceholderText('your claim code') as HTMLInputElement;
    expect(field.value).toBe('INVITE-123');
    expect(screen.queryByText('Sign in to connect this computer')).toBeNull();
    expect(text()).toContain('Opened from an invite link');

    fireEvent.change(field, { target: { value: '  INVITE-123 ' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.keyDown(field, { key: 'Enter' });
    await advance(50);
    expect(screen.getByText('Enrolling…')).toBeTruthy();
    fireEvent.keyDown(field, { key: 'Enter' });
    fireEvent.click(screen.getByText('Enrolling…'));
    await advance(50);
    expect(posts('/api/v1/enroll').map((r) => r.body)).toEqual([{ claim_code: 'INVITE-123' }]);

    enrolment.resolve(ok({ ok: true }));
    await advance(50);
    expect(onInviteDone).toHaveBeenCalledTimes(1);
    host.daemon.status = { ...host.daemon.status, enrolled: true };
    await advanceUntil('✓ Enrolled — n-7');
    await advance(780);
    expect(onNext).not.toHaveBeenCalled();
    await advance(30);
    expect(onNext).toHaveBeenCalledTimes(1);
  });

  it('shows a refused code and keeps it in the field', async () => {
    host.daemon.routes['POST /api/v1/enroll'] = () => ({ status: 400, body: { error: { message: 'claim code expired' } } });
    await mount(<MeshStep onNext={vi.fn()} invite={null} onInviteDone={vi.fn()} />);
    const field = screen.getByPlaceholderText('or paste a claim / invite code') as HTMLInputElement;
    expect((screen.getByText('Join') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(field, { target: { value: 'OLD-CODE' } });
    fireEvent.click(screen.getByText('Join'));
    await advance(100);
    expect(screen.getByRole('alert').textContent).toBe('claim code expired');
    expect(field.value).toBe('OLD-CODE');
    fireEvent.keyDown(field, { key: 'Enter' });
    await advance(100);
    expect(posts('/api/v1/enroll')).toHaveLength(2);
  });

  it('opens the connect page and takes the mark back when the browser cannot be opened', async () => {
    let opens = 0;
    host.shim.uninstall();
    host = trayHost({ services: { 'opener|open_url': () => (opens++ === 0 ? null : Promise.reject(new Error('no browser'))) } });
    await mount(<MeshStep onNext={vi.fn()} invite={null} onInviteDone={vi.fn()} />);
    expect(text()).toContain('No account yet? The waitlist is at corvane.example.');
    fireEvent.click(screen.getByText('Sign in to connect this computer'));
    await advance(50);
    expect(host.calls('opener|open_url')).toEqual([{ url: 'https://console.corvane.example/connect' }]);
    expect(text()).toContain('Opened in your browser. Sign in, click “Open in the Corvane app”, then Join here.');
    fireEvent.click(screen.getByText('Sign in to connect this computer'));
    await advance(50);
    expect(text()).toContain('No account yet?');
  });
});

describe('downloadProgress', () => {
  it.each([
    [{ total_bytes: 200, size_bytes: 100, received_bytes: 50 }, { received: 50, total: 200, percent: 25 }],
    [{ size_bytes: 100, received_bytes: 150 }, { received: 150, total: 100, percent: 100 }],
    [{ size_bytes: 0 }, { received: 0, total: 0, percent: 0 }],
    [{ total_bytes: 0, size_bytes: 40, received_bytes: 10 }, { received: 10, total: 40, percent: 25 }],
  ])('%j', (m, want) => {
    expect(downloadProgress(m as never)).toEqual(want);
  });
});
