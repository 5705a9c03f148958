import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { BrowserShim, ShimOptions } from '../../src/host/shim';
import type { DownloadEvent } from '../../src/host/updater';
import {
  formatMegabytes,
  initialProgress,
  progressPercent,
  progressReducer,
  relaunchedKey,
  takeRelaunched,
  markRelaunched,
} from '../../src/updates/appUpdate';

const offer = { rid: 3, current_version: '0.2.22', version: '0.2.23', date: null, notes: '' };

// The updater module keeps its enabled flag for the page's life: each test loads a fresh page.
async function freshPage(options: ShimOptions) {
  vi.resetModules();
  const { installBrowserShim } = await import('../../src/host/shim');
  const appUpdate = await import('../../src/updates/appUpdate');
  shim = installBrowserShim(options);
  return { shim, ...appUpdate };
}

let shim: BrowserShim | null = null;
beforeEach(() => localStorage.clear());
afterEach(() => {
  shim?.uninstall();
  shim = null;
});

describe('download progress', () => {
  it('folds the download events and reads them as a percent', () => {
    const events: DownloadEvent[] = [
      { event: 'Started', data: { contentLength: 200 } },
      { event: 'Progress', data: { chunkLength: 30 } },
      { event: 'Progress', data: { chunkLength: 20 } },
    ];
    const p = events.reduce(progressReducer, { ...initialProgress });
    expect(p).toEqual({ downloaded: 50, total: 200, done: false });
    expect(progressPercent(p)).toBe(25);
    const done = progressReducer(p, { event: 'Finished' });
    expect(done).toEqual({ downloaded: 50, total: 200, done: true });
    expect(progressPercent(done)).toBe(100);
  });

  it.each([
    [{ downloaded: 10, total: null, done: false }, null],
    [{ downloaded: 10, total: 0, done: false }, null],
    [{ downloaded: 1, total: 3, done: false }, 33],
    [{ downloaded: 2, total: 3, done: false }, 67],
    [{ downloaded: 500, total: 200, done: false }, 100],
    [{ downloaded: 0, total: null, done: true }, 100],
  ])('progressPercent(%o) is %s', (progress, percent) => {
    expect(progressPercent(progress)).toBe(percent);
  });

  it('starts from an unknown size when none is announced', () => {
    expect(progressReducer({ downloaded: 9, total: 9, done: true }, { event: 'Started', data: { contentLength: null } })).toEqual(initialProgress);
  });

  it.each([
    [0, '0.0 MB'],
    [5_242_880, '5.0 MB'],
    [10_485_759, '10.0 MB'],
    [10_485_760, '10 MB'],
    [15_728_640, '15 MB'],
  ])('formatMegabytes(%i) is %s', (bytes, text) => {
    expect(formatMegabytes(bytes)).toBe(text);
  });
});

describe('relaunch marker', () => {
  it('is taken once, and only when the running version is the one installed', () => {
    markRelaunched('0.2.23');
    expect(takeRelaunched('0.2.23')).toBe('0.2.23');
    expect(takeRelaunched('0.2.23')).toBeNull();

    // An update that never completed left its marker: no "is installed", and it is gone.
    markRelaunched('0.2.23');
    expect(takeRelaunched('0.2.22')).toBeNull();
    expect(localStorage.getItem(relaunchedKey)).toBeNull();

    markRelaunched('0.2.23');
    expect(takeRelaunched(null)).toBeNull();
    localStorage.setItem(relaunchedKey, '');
    expect(takeRelaunched('')).toBeNull();
  });
});

describe('checkAppUpdate', () => {
  it('never asks the feed when the updater has no key, and asks for the key once', async () => {
    const page = await freshPage({ commands: { updater_enabled: () => false } });
    expect(await page.checkAppUpdate()).toBeNull();
    expect(await page.checkAppUpdate()).toBeNull();
    expect(page.shim.calls.map((c) => c.name)).toEqual(['updater_enabled']);
  });

  it('counts a failed flag as no updater', async () => {
    const page = await freshPage({ commands: {} });
    expect(await page.checkAppUpdate()).toBeNull();
    expect(page.shim.calls.some((c) => c.name === 'updater|check')).toBe(false);
  });

  it('gives the offer, or null for none and for any failure', async () => {
    let answer: () => unknown = () => offer;
    const page = await freshPage({
      commands: { updater_enabled: () => true },
      services: { 'updater|check': () => answer() },
    });
    const found = await page.checkAppUpdate();
    expect(found).toMatchObject({ current: '0.2.22', latest: '0.2.23' });
    expect(found?.update.rid).toBe(3);
    answer = () => null;
    expect(await page.checkAppUpdate()).toBeNull();
    answer = () => {
      throw new Error('the update server could not be reached');
    };
    expect(await page.checkAppUpdate()).toBeNull();
    answer = () => ({ rid: 'x' });
    expect(await page.checkAppUpdate()).toBeNull();
    expect(page.shim.calls.filter((c) => c.name === 'updater_enabled')).toHaveLength(1);
  });
});

describe('installAppUpdate', () => {
  async function install(download: (raise: (name: string, payload: unknown) => void) => unknown, restart: () => unknown = () => null) {
    const page = await freshPage({
      commands: { updater_enabled: () => true },
      services: {
        'updater|check': () => offer,
        'updater|download_and_install': async (args, raise) => {
          expect(args).toEqual({ rid: 3 });
          return download(raise);
        },
        'process|restart': restart,
      },
    });
    const app = (await page.checkAppUpdate())!;
    const progress: unknown[] = [];
    let installing = 0;
    const outcome = await page.installAppUpdate(app, {
      onProgress: (p) => progress.push(p),
      onInstalling: () => installing++,
    });
    return { page, outcome, progress, installing };
  }

  // Events reach the page before the call's answer.
  const settle = () => new Promise((r) => setTimeout(r, 5));

  it('marks the version, reports progress and restarts', async () => {
    const { page, outcome, progress, installing } = await install(async (raise) => {
      raise('updater-download', { rid: 3, event: 'Started', data: { contentLength: 100 } });
      raise('updater-download', { rid: 4, event: 'Progress', data: { chunkLength: 99 } }); // another offer's
      raise('updater-download', { rid: 3, event: 'Progress', data: { chunkLength: 60 } });
      raise('updater-download', { rid: 3, event: 'Progress', data: { chunkLength: 40 } });
      raise('updater-download', { rid: 3, event: 'Finished' });
      await settle();
      return null;
    });
    expect(outcome).toEqual({ kind: 'restarting' });
    expect(progress).toEqual([
      { downloaded: 0, total: 100, done: false },
      { downloaded: 60, total: 100, done: false },
      { downloaded: 100, total: 100, done: false },
      { downloaded: 100, total: 100, done: true },
    ]);
    expect(installing).toBe(1);
    expect(localStorage.getItem(relaunchedKey)).toBe('0.2.23');
    const names = page.shim.calls.map((c) => c.name).filter((n) => !n.startsWith('event|'));
    expect(names.slice(-2)).toEqual(['updater|download_and_install', 'process|restart']);
  });

  it('drops the marker and gives the controls back when the download fails or stalls', async () => {
    const { page, outcome } = await install(async (raise) => {
      raise('updater-download', { rid: 3, event: 'Started', data: { contentLength: null } });
      await settle();
      throw new Error('the download stalled: no data for 30 s');
    });
    expect(outcome).toEqual({ kind: 'failed', error: 'the download stalled: no data for 30 s' });
    expect(localStorage.getItem(relaunchedKey)).toBeNull();
    expect(page.shim.calls.some((c) => c.name === 'process|restart')).toBe(false);
  });

  it('keeps the marker when the installation completed but the restart failed', async () => {
    const { outcome } = await install(
      () => null,
      () => {
        throw new Error('restart /opt/app/current/Corvane: No such file or directory (os error 2)');
      },
    );
    expect(outcome).toEqual({ kind: 'installed', error: 'restart /opt/app/current/Corvane: No such file or directory (os error 2)' });
    expect(localStorage.getItem(relaunchedKey)).toBe('0.2.23');
    const { installedRestartText } = await import('../../src/updates/appUpdate');
    expect(installedRestartText('0.2.23', 'x')).toBe('Corvane 0.2.23 is installed; restart Corvane to finish the update (x).');
  });
});
