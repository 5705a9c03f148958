import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { FetchFn } from '../../src/data/client';
import { ConnectionProvider } from '../../src/data/connection';
import type { InstallState, UpdateInfo } from '../../src/data/records';
import { installState } from './installStates';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';
import { relaunchedKey } from '../../src/updates/appUpdate';
import { dismissedKey, UpdateBanner } from '../../src/updates/UpdateBanner';
import { updateDialogEvent } from '../../src/kit/screens';

const newer: UpdateInfo = { available: true, current: '0.9.10', latest: '0.9.12' };
const below: UpdateInfo = { available: true, below_minimum: true, current: '0.9.10', latest: '0.9.12', minimum: '0.9.11' };
const current: UpdateInfo = { available: false, current: '0.9.10', latest: '0.9.10' };
const offer = { rid: 1, current_version: '0.2.22', version: '0.2.23', date: null, notes: '' };
// The application's version as the shim's host reports it.
const appVersion = '0.2.22';

interface World {
  update: UpdateInfo | null;
  install: InstallState;
  offer: typeof offer | null;
}

let world: World;
let shim: BrowserShim;
let qc: QueryClient;

const fetchFn: FetchFn = async (url) => {
  if (new URL(url).pathname !== '/api/v1/status') throw new Error('refused');
  if (!world.update) throw new Error('connection refused');
  return new Response(JSON.stringify({ state: 'serving', version: world.update.current, update: world.update }));
};

beforeEach(() => {
  localStorage.clear();
  world = { update: current, install: installState('bundled'), offer: null };
  qc = new QueryClient();
  shim = installBrowserShim({
    commands: {
      node_connection: () => ({ base_url: 'http://127.0.0.1:7777', token: 't', data_dir: '', token_path: '', config_path: '', config_exists: false }),
      daemon_install_state: () => world.install,
      updater_enabled: () => true,
      upgrade_daemon: () => ({ ok: true, output: '', corv: '/c', installed: true }),
    },
    services: { 'updater|check': () => world.offer, 'opener|open_url': () => null },
  });
});
afterEach(() => {
  qc.clear();
  shim.uninstall();
});

function renderBanner() {
  return render(
    <QueryClientProvider client={qc}>
      <ConnectionProvider fetch={fetchFn}>
        <UpdateBanner />
      </ConnectionProvider>
    </QueryClientProvider>,
  );
}

const banner = () => screen.queryByRole('region', { name: 'Update' });
const settle = () => act(() => new Promise((r) => setTimeout(r, 50)));
const calls = (name: string) => shim.calls.filter((c) => c.name === name);

describe('update banner', () => {
  it.each<[string, Partial<World>, string, string, 'primary' | 'danger', boolean]>([
    ['application update', { offer }, 'Corvane 0.2.23 is available (you have 0.2.22).', 'Update now', 'primary', true],
    [
      'wait: below the minimum, nothing new enough shipped',
      { update: below, install: installState('bundled', '0.9.10') },
      'vaned 0.9.10 is below the mesh minimum (0.9.11). The mesh is not sending this node work. The Corvane release that carries a newer daemon is not out yet; the app checks for it every few minutes.',
      'What can I do?',
      'danger',
      false,
    ],
    [
      'below the minimum, release page',
      { update: below, install: installState('curl') },
      'vaned 0.9.10 is below the mesh minimum (0.9.11). The mesh is not sending this node work until it updates — 0.9.12 is available.',
      'Update now',
      'danger',
      false,
    ],
    ['Homebrew', { update: newer, install: installState('brew') }, 'vaned 0.9.12 is available (you have 0.9.10).', 'Update now', 'primary', true],
    ['bundled', { update: newer, install: installState('bundled', '0.9.12') }, 'vaned 0.9.12 is available (you have 0.9.10).', 'Update now', 'primary', true],
    [
      'daemon and application',
      { update: newer, install: installState('curl'), offer },
      'vaned 0.9.12 is available (you have 0.9.10). Corvane 0.2.23 is available (you have 0.2.22).',
      'Update now',
      'primary',
      true,
    ],
    [
      'daemon, with a desktop release the daemon advertises',
      { update: { ...newer, desktop: { latest: '0.2.24' } }, install: installState('curl') },
      'vaned 0.9.12 is available (you have 0.9.10). The app has an update too: 0.2.24.',
      'Update now',
      'primary',
      true,
    ],
  ])('%s', async (_, over, text, label, kind, dismissible) => {
    Object.assign(world, over);
    renderBanner();
    const region = await waitFor(() => {
      const r = banner();
      expect(r?.textContent).toContain(text);
      return r!;
    });
    expect(region.className).toContain(kind === 'danger' ? 'bg-bad/10' : 'bg-accent/10');
    const open = screen.getByRole('button', { name: label });
    expect(open.className).toContain(kind === 'danger' ? 'text-bad' : 'bg-accent');
    expect(!!screen.queryByRole('button', { name: 'Dismiss until the next version' })).toBe(dismissible);

    fireEvent.click(open);
    expect(screen.getByRole('dialog')).toBeTruthy();
  });

  it('shows nothing while nothing is offered', async () => {
    world.update = newer; // the app's own daemon, nothing newer shipped: not offered
    renderBanner();
    await settle();
    await waitFor(() => expect(calls('daemon_install_state').length).toBeGreaterThan(0));
    await settle();
    expect(banner()).toBeNull();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('stays dismissed across reloads until the offered versions change', async () => {
    Object.assign(world, { update: newer, install: installState('curl') });
    const first = renderBanner();
    fireEvent.click(await screen.findByRole('button', { name: 'Dismiss until the next version' }));
    expect(banner()).toBeNull();
    expect(localStorage.getItem(dismissedKey)).toBe('vaned:0.9.12');

    first.unmount();
    qc.clear();
    renderBanner();
    await waitFor(() => expect(calls('daemon_install_state').length).toBeGreaterThan(1));
    await settle();
    expect(banner()).toBeNull();

    world.update = { ...newer, latest: '0.9.13' };
    await waitFor(() => expect(banner()?.textContent).toContain('vaned 0.9.13 is available'));
  });

  it('opens the dialog on the window event even while dismissed', async () => {
    Object.assign(world, { update: newer, install: installState('curl') });
    localStorage.setItem(dismissedKey, 'vaned:0.9.12');
    renderBanner();
    await waitFor(() => expect(calls('daemon_install_state').length).toBeGreaterThan(0));
    await settle();
    act(() => {
      window.dispatchEvent(new Event(updateDialogEvent));
    });
    await waitFor(() => expect(screen.getByRole('heading').textContent).toBe('Update vaned to 0.9.12'));
    expect(banner()).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('opens by itself after an application update, installs the shipped daemon, and again only when reopened', async () => {
    Object.assign(world, { update: current, install: installState('bundled', '0.9.12') });
    localStorage.setItem(relaunchedKey, appVersion);
    renderBanner();
    await waitFor(() => expect(screen.getByRole('heading').textContent).toBe(`Corvane ${appVersion} is installed`));
    expect(localStorage.getItem(relaunchedKey)).toBeNull();
    await screen.findByText(/Installed and restarted from/);
    await settle();
    expect(calls('upgrade_daemon')).toHaveLength(1);

    fireEvent.click(screen.getByRole('button', { name: 'Done' }));
    act(() => {
      window.dispatchEvent(new Event(updateDialogEvent));
    });
    await screen.findByText(/Installed and restarted from/);
    expect(calls('upgrade_daemon')).toHaveLength(2);
  });

  it('keeps the dialog, and its one automatic upgrade, when the banner shows up under it', async () => {
    // The status answers late: the dialog opens before the banner has anything to show.
    let answer!: () => void;
    const late = new Promise<void>((r) => (answer = r));
    const slowFetch: FetchFn = async (url) => {
      await late;
      return fetchFn(url);
    };
    Object.assign(world, { update: newer, install: installState('bundled', '0.9.12') });
    localStorage.setItem(relaunchedKey, appVersion);
    render(
      <QueryClientProvider client={qc}>
        <ConnectionProvider fetch={slowFetch}>
          <UpdateBanner />
        </ConnectionProvider>
      </QueryClientProvider>,
    );
    await screen.findByText(/Installed and restarted from/);
    expect(banner()).toBeNull();
    answer();
    await waitFor(() => expect(banner()?.textContent).toContain('vaned 0.9.12 is available'));
    await settle();
    expect(screen.getByText(/Installed and restarted from/)).toBeTruthy();
    expect(calls('upgrade_daemon')).toHaveLength(1);
  });

  it('drops a marker that names another version without opening', async () => {
    localStorage.setItem(relaunchedKey, '0.2.23');
    renderBanner();
    await waitFor(() => expect(calls('app|version').length).toBeGreaterThan(0));
    await waitFor(() => expect(localStorage.getItem(relaunchedKey)).toBeNull());
    await settle();
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
