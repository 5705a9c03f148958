import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { defaultModelKey } from '../../src/data/prefs';
import type { StartOutcome, UpdateInfo } from '../../src/data/records';
import { installState } from './installStates';
import { appReleasesUrl, daemonReleasesUrl } from '../../src/data/versions';
import { installBrowserShim, type BrowserShim, type ShimOptions } from '../../src/host/shim';
import { Update } from '../../src/host/updater';
import { relaunchedKey, type AppUpdate } from '../../src/updates/appUpdate';
import { decideUpdate, type UpdateFacts } from '../../src/updates/updateDecision';
import { UpdateDialog, type UpdateDialogProps } from '../../src/updates/UpdateDialog';

const trustedPage = `${daemonReleasesUrl}/tag/v0.9.12`;
const newer: UpdateInfo = { available: true, current: '0.9.10', latest: '0.9.12', url: trustedPage };
const below: UpdateInfo = { available: true, below_minimum: true, current: '0.9.10', latest: '0.9.12', minimum: '0.9.11' };

function appUpdate(): AppUpdate {
  const update = new Update({ rid: 7, current_version: '0.2.22', version: '0.2.23', date: null, notes: '' });
  return { current: '0.2.22', latest: '0.2.23', update };
}

/** A promise and the functions that settle it. */
function gate<T = void>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const pause = () => new Promise((r) => setTimeout(r, 5));

let shim: BrowserShim | null = null;
let qc: QueryClient;
beforeEach(() => {
  localStorage.clear();
  qc = new QueryClient({ defaultOptions: { queries: { retry: false } } });
});
afterEach(() => {
  shim?.uninstall();
  shim = null;
  qc.clear();
});

const calls = (name: string) => shim!.calls.filter((c) => c.name === name);

// Renders the dialog with the decision made from the facts, as the banner does.
function renderDialog(
  facts: Partial<UpdateFacts>,
  props: Partial<UpdateDialogProps> = {},
  options: ShimOptions = {},
) {
  shim = installBrowserShim(options);
  const onClose = vi.fn();
  const full: UpdateFacts = { daemon: null, app: null, install: undefined, running: null, ...facts };
  const make = (over: Partial<UpdateDialogProps>): UpdateDialogProps => ({
    update: full.daemon ?? null,
    decision: decideUpdate(full),
    install: full.install,
    desktop: null,
    app: null,
    postUpdate: null,
    daemonDown: false,
    onClose,
    ...props,
    ...over,
  });
  const tree = (p: UpdateDialogProps) => (
    <StrictMode>
      <QueryClientProvider client={qc}>
        <UpdateDialog {...p} />
      </QueryClientProvider>
    </StrictMode>
  );
  const view = render(tree(make({})));
  return { onClose, rerender: (over: Partial<UpdateDialogProps>) => view.rerender(tree(make(over))) };
}

const button = (name: string | RegExp) => screen.getByRole('button', { name });
// A paragraph by its whole text, inline code included.
const paragraph = (text: string | RegExp) =>
  screen.getByText((_, el) => {
    const whole = el?.tagName === 'P' ? (el.textContent ?? '') : null;
    return whole !== null && (typeof text === 'string' ? whole === text : text.test(whole));
  });
const backdrop = () => screen.getByRole('dialog').parentElement!;

describe('application update', () => {
  it('shows the download and the installation, holds the dialog open, and restarts', async () => {
    const finish = gate();
    const more = gate();
    const app = appUpdate();
    const { onClose } = renderDialog(
      { app: { current: '0.2.22', latest: '0.2.23' }, install: installState('bundled') },
      { app },
      {
        services: {
          'updater|download_and_install': async (args, raise) => {
            raise('updater-download', { rid: args.rid, event: 'Started', data: { contentLength: 4_194_304 } });
            raise('updater-download', { rid: args.rid, event: 'Progress', data: { chunkLength: 1_048_576 } });
            // Another offer's steps are not this download's.
            raise('updater-download', { rid: 99, event: 'Progress', data: { chunkLength: 1_048_576 } });
            await more.promise;
            raise('updater-download', { rid: args.rid, event: 'Finished' });
            await finish.promise;
            return null;
          },
        },
      },
    );
    expect(screen.getByRole('heading').textContent).toBe('Update Corvane to 0.2.23');
    expect(screen.queryByRole('progressbar')).toBeNull();

    fireEvent.click(button('Update & restart'));
    await screen.findByText('Downloading… 25% of 4.0 MB');
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('25');
    expect(localStorage.getItem(relaunchedKey)).toBe('0.2.23');
    expect((button('Later') as HTMLButtonElement).disabled).toBe(true);
    expect((button('Downloading…') as HTMLButtonElement).disabled).toBe(true);
    fireEvent.click(backdrop());
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();

    more.resolve();
    await screen.findByText('Installing… Corvane restarts in a moment.');
    expect(screen.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('100');
    expect((button('Installing…') as HTMLButtonElement).disabled).toBe(true);
    expect(calls('process|restart')).toHaveLength(0);

    finish.resolve();
    await waitFor(() => expect(calls('process|restart')).toHaveLength(1));
    expect(localStorage.getItem(relaunchedKey)).toBe('0.2.23');
    expect(onClose).not.toHaveBeenCalled();
  });

  it('pulses while the size is not announced', async () => {
    const finish = gate();
    renderDialog(
      { app: { current: '0.2.22', latest: '0.2.23' } },
      { app: appUpdate() },
      {
        services: {
          'updater|download_and_install': async (args, raise) => {
            raise('updater-download', { rid: args.rid, event: 'Started', data: { contentLength: null } });
            raise('updater-download', { rid: args.rid, event: 'Progress', data: { chunkLength: 5_242_880 } });
            await finish.promise;
            return null;
          },
        },
      },
    );
    fireEvent.click(button('Update & restart'));
    await screen.findByText('Downloading… 5.0 MB');
    expect(screen.getByRole('progressbar').hasAttribute('aria-valuenow')).toBe(false);
    finish.resolve();
  });

  it.each([
    ['nothing advertised', null, appReleasesUrl],
    ['a release the daemon advertises', { current: '0.2.22', latest: '0.2.23', url: `${appReleasesUrl}/tag/v0.2.23` }, `${appReleasesUrl}/tag/v0.2.23`],
  ])('a failed download says so, removes the marker and gives the controls back (%s)', async (_, desktop, page) => {
    const { onClose } = renderDialog(
      { app: { current: '0.2.22', latest: '0.2.23' }, install: installState('bundled') },
      { app: appUpdate(), desktop },
      {
        services: {
          'updater|download_and_install': async (args, raise) => {
            raise('updater-download', { rid: args.rid, event: 'Started', data: { contentLength: 100 } });
            await pause();
            throw new Error('the download stalled: no data for 30 s');
          },
          'opener|open_url': () => null,
        },
      },
    );
    fireEvent.click(button('Update & restart'));
    await screen.findByText(
      'Update failed: the download stalled: no data for 30 s. You can also install 0.2.23 from the release page.',
    );
    expect(localStorage.getItem(relaunchedKey)).toBeNull();
    expect(screen.queryByRole('progressbar')).toBeNull();
    expect((button('Update & restart') as HTMLButtonElement).disabled).toBe(false);
    expect(calls('process|restart')).toHaveLength(0);

    fireEvent.click(button('Release page'));
    await waitFor(() => expect(calls('opener|open_url').map((c) => c.args.url)).toEqual([page]));
    fireEvent.click(backdrop());
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('says the update is installed when only the restart failed, keeps the marker and offers the restart again', async () => {
    let restarts = 0;
    renderDialog(
      { app: { current: '0.2.22', latest: '0.2.23' } },
      { app: appUpdate() },
      {
        services: {
          'updater|download_and_install': () => null,
          'process|restart': () => {
            if (++restarts === 1) throw new Error('the single-instance guard could not be released');
            return null;
          },
        },
      },
    );
    fireEvent.click(button('Update & restart'));
    await screen.findByText(
      'Corvane 0.2.23 is installed; restart Corvane to finish the update (the single-instance guard could not be released).',
    );
    expect(screen.queryByText(/Update failed/)).toBeNull();
    expect(localStorage.getItem(relaunchedKey)).toBe('0.2.23');
    expect((button('Later') as HTMLButtonElement).disabled).toBe(false);

    fireEvent.click(button('Restart Corvane'));
    await waitFor(() => expect(restarts).toBe(2));
    expect(calls('updater|download_and_install')).toHaveLength(1);
  });
});

describe('daemon update', () => {
  const outcome: StartOutcome = { ok: true, output: 'daemon started\n', corv: '/home/u/.corvane/bin/corv', installed: true };

  it('installs the shipped daemon by itself once after an application update, and says how it went', async () => {
    localStorage.setItem(defaultModelKey, 'qwen3-4b');
    const done = gate<StartOutcome>();
    const { rerender } = renderDialog(
      { daemon: newer, install: installState('bundled', '0.9.12'), running: '0.9.10' },
      { postUpdate: '0.2.23' },
      { commands: { upgrade_daemon: () => done.promise } },
    );
    expect(screen.getByRole('heading').textContent).toBe('Corvane 0.2.23 is installed');
    await screen.findByText('Installing vaned 0.9.12 and restarting the daemon…');
    expect(screen.queryByRole('button', { name: /Install bundled/ })).toBeNull();
    expect(button('Done')).toBeTruthy();

    // New facts while it runs (the install state is asked again) start nothing more.
    rerender({ install: installState('bundled', '0.9.12') });
    done.resolve(outcome);
    await screen.findByText('/home/u/.corvane/bin/corv');
    expect(screen.getByText(/Installed and restarted from/).className).toContain('text-good');
    rerender({ install: { ...installState('bundled', '0.9.12') } });
    await pause();
    expect(calls('upgrade_daemon').map((c) => c.args)).toEqual([{ defaultModel: 'qwen3-4b' }]);
  });

  it('waits for the install state before the automatic upgrade, and runs it when the decision offers nothing', async () => {
    const { rerender } = renderDialog(
      { install: undefined, running: null },
      { postUpdate: '0.2.23', daemonDown: true },
      { commands: { upgrade_daemon: () => outcome } },
    );
    await pause();
    expect(calls('upgrade_daemon')).toHaveLength(0);
    // The daemon is down: no status, so the decision is empty; the shipped copy is newer than the installed one.
    rerender({ install: installState('bundled', '0.9.12') });
    await waitFor(() => expect(calls('upgrade_daemon').map((c) => c.args)).toEqual([{}]));
    expect(screen.getByText('Installing the bundled vaned 0.9.12 and restarting the daemon.')).toBeTruthy();
  });

  it('offers the shipped daemon outside an application update; a failure keeps the button, a slow start is no failure', async () => {
    let answer: () => StartOutcome = () => {
      throw new Error('install /home/u/.corvane/bin/corv: Permission denied (os error 13)\nnothing was changed');
    };
    renderDialog(
      { daemon: newer, install: installState('bundled', '0.9.12'), running: '0.9.10' },
      {},
      { commands: { upgrade_daemon: () => answer() } },
    );
    expect(screen.getByText(/^This app bundles vaned 0\.9\.12\. Install it over the current daemon/)).toBeTruthy();
    await pause();
    expect(calls('upgrade_daemon')).toHaveLength(0);

    fireEvent.click(button('Install bundled vaned 0.9.12 & restart'));
    const error = await screen.findByText(/Permission denied/);
    expect(error.textContent).toBe('install /home/u/.corvane/bin/corv: Permission denied (os error 13)\nnothing was changed');

    answer = () => ({ ...outcome, ok: false });
    fireEvent.click(button('Install bundled vaned 0.9.12 & restart'));
    await screen.findByText(
      "Installed; the daemon is still coming up — corv up's wait ran out. The banner clears when it answers.",
    );
    expect(screen.queryByText(/Permission denied/)).toBeNull();
    expect(screen.queryByRole('button', { name: /Install bundled/ })).toBeNull();
  });

  it('marks the install state and the status stale after an upgrade', async () => {
    renderDialog(
      { daemon: newer, install: installState('bundled', '0.9.12'), running: '0.9.10' },
      {},
      { commands: { upgrade_daemon: () => outcome } },
    );
    qc.setQueryData(['daemon-install'], installState('bundled', '0.9.12'));
    qc.setQueryData(['status', 'http://127.0.0.1:7777', 't'], { state: 'serving' });
    fireEvent.click(button('Install bundled vaned 0.9.12 & restart'));
    await screen.findByText(/Installed and restarted from/);
    expect(qc.getQueryState(['daemon-install'])?.isInvalidated).toBe(true);
    expect(qc.getQueryState(['status', 'http://127.0.0.1:7777', 't'])?.isInvalidated).toBe(true);
  });

  it.each([
    ['the daemon is down', installState('bundled'), true, true],
    ['the daemon is down, installed with Homebrew', installState('brew'), true, false],
    ['the daemon answers', installState('bundled'), false, false],
  ])('after an application update, offers the start panel only where it can help: %s', async (_, state, down, panel) => {
    renderDialog(
      { install: state, running: null },
      { postUpdate: '0.2.23', daemonDown: down },
      { commands: { daemon_install_state: () => state, start_daemon: () => outcome } },
    );
    if (panel) await screen.findByRole('button', { name: 'Start the daemon' });
    else {
      await pause();
      expect(screen.queryByRole('button', { name: 'Start the daemon' })).toBeNull();
    }
    expect(calls('upgrade_daemon')).toHaveLength(0);
    if (!panel) return;
    fireEvent.click(button('Start the daemon'));
    await screen.findByText('Started. Connecting…');
    expect(calls('start_daemon')).toHaveLength(1);
  });

  it('gives Homebrew the two commands and no install button', () => {
    renderDialog({ daemon: newer, install: installState('brew', '0.9.12'), running: '0.9.10' });
    expect(screen.getByText('Installed with Homebrew — run this in a terminal:')).toBeTruthy();
    expect(screen.getByText('brew upgrade --cask corv')).toBeTruthy();
    expect(screen.getByText('corv down && corv up')).toBeTruthy();
    expect(screen.getAllByRole('button', { name: 'copy' })).toHaveLength(2);
    expect(screen.queryByRole('button', { name: /Install bundled/ })).toBeNull();
  });

  it('says where the install state is still unknown', () => {
    renderDialog({ daemon: below, install: undefined, running: '0.9.10' });
    expect(screen.getByText('Looking for how vaned was installed…')).toBeTruthy();
  });

  it.each([
    ['release page', { daemon: newer, install: installState('curl'), running: '0.9.10' }, 'Open release page', 'Install vaned 0.9.12 from its release page, then run corv up.', trustedPage],
    [
      'wait',
      { daemon: below, install: installState('bundled', '0.9.10'), running: '0.9.10' },
      'vaned release page',
      /^This daemon was installed by the app and is updated with it\. This version of the app bundles vaned 0\.9\.10, .* run corv up\.$/,
      daemonReleasesUrl,
    ],
    [
      'untrusted release link',
      { daemon: { ...newer, url: 'https://example.com/vaned.zip' }, install: installState('curl'), running: '0.9.10' },
      'Open release page',
      /from its release page/,
      daemonReleasesUrl,
    ],
  ] as const)('points to the daemon release page: %s', async (_, facts, label, text, page) => {
    renderDialog(facts, {}, { services: { 'opener|open_url': () => null } });
    expect(paragraph(text)).toBeTruthy();
    const open = button(label);
    expect(open.className.includes('bg-accent')).toBe(label === 'Open release page');
    fireEvent.click(open);
    await waitFor(() => expect(calls('opener|open_url').map((c) => c.args.url)).toEqual([page]));
  });

  it('adds the desktop release the daemon advertises when the updater offers none', async () => {
    const desktop = { current: '0.2.22', latest: '0.2.24', url: `${appReleasesUrl}/tag/v0.2.24` };
    renderDialog(
      { daemon: newer, install: installState('curl'), running: '0.9.10' },
      { desktop },
      { services: { 'opener|open_url': () => null } },
    );
    expect(screen.getByText('Corvane app 0.2.24 is also available (you have 0.2.22).')).toBeTruthy();
    fireEvent.click(button('App release page'));
    await waitFor(() => expect(calls('opener|open_url').map((c) => c.args.url)).toEqual([desktop.url]));
  });
});
