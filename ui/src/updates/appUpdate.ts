// The application's own update: the check, the download's progress, the
// installation with its restart, and the marker that survives the restart.
import { invoke } from '../host/core';
import { relaunch } from '../host/process';
import { check, type DownloadEvent, type Update } from '../host/updater';

export const appCheckInterval = 3_600_000;
export const fastAppCheckInterval = 300_000;
export const appUpdateKey = ['app-update'] as const;
export const relaunchedKey = 'corvane.update.relaunched';

export interface AppUpdate {
  current: string;
  latest: string;
  update: Update;
}

let enabled: Promise<boolean> | null = null;

/** Whether the build carries an update key; asked once per page life, a failure counting as false. */
export function isUpdaterEnabled(): Promise<boolean> {
  enabled ??= invoke<unknown>('updater_enabled').then(
    (answer) => answer === true,
    () => false,
  );
  return enabled;
}

/** The update the feed offers, or null: also when the updater is off or the check fails. */
export async function checkAppUpdate(): Promise<AppUpdate | null> {
  if (!(await isUpdaterEnabled())) return null;
  try {
    const update = await check();
    return update ? { current: update.currentVersion, latest: update.version, update } : null;
  } catch {
    return null;
  }
}

export interface DownloadProgress {
  downloaded: number;
  total: number | null;
  done: boolean;
}

export const initialProgress: Readonly<DownloadProgress> = Object.freeze({ downloaded: 0, total: null, done: false });

export function progressReducer(progress: DownloadProgress, event: DownloadEvent): DownloadProgress {
  switch (event.event) {
    case 'Started':
      return { downloaded: 0, total: event.data.contentLength ?? null, done: false };
    case 'Progress':
      return { ...progress, downloaded: progress.downloaded + event.data.chunkLength };
    case 'Finished':
      return { ...progress, done: true };
  }
}

/** The share downloaded as a whole percent, 100 once done; null while the size is not known. */
export function progressPercent(progress: DownloadProgress): number | null {
  if (progress.done) return 100;
  if (typeof progress.total !== 'number' || progress.total === 0) return null;
  return Math.min(100, Math.max(0, Math.round((progress.downloaded / progress.total) * 100)));
}

export function formatMegabytes(bytes: number): string {
  const mb = bytes / 1_048_576;
  return `${bytes < 10_485_760 ? mb.toFixed(1) : mb.toFixed(0)} MB`;
}

/** Records the version an update is installing, for the page after the restart. */
export function markRelaunched(version: string): void {
  try {
    localStorage.setItem(relaunchedKey, version);
  } catch {
    // Without storage the restart is simply not announced.
  }
}

/** Removes the marker (a failed installation). */
export function clearRelaunched(): void {
  try {
    localStorage.removeItem(relaunchedKey);
  } catch {
    // Nothing to remove.
  }
}

/**
 * Takes the marker once: the version it names when the application now runs that
 * version, else null. The marker is removed either way, so one left by an update
 * that never completed (a download that was stopped) is not read as installed.
 */
export function takeRelaunched(runningVersion: string | null): string | null {
  let marked: string | null;
  try {
    marked = localStorage.getItem(relaunchedKey);
    if (marked !== null) localStorage.removeItem(relaunchedKey);
  } catch {
    return null;
  }
  if (!marked || marked !== runningVersion) return null;
  return marked;
}

export type InstallOutcome =
  /** The application is restarting into the new version. */
  | { kind: 'restarting' }
  /** Nothing changed: the download, the check or the installation failed. */
  | { kind: 'failed'; error: string }
  /** The new version is installed but the restart failed; the next start finishes it. */
  | { kind: 'installed'; error: string };

function messageOf(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

/**
 * Installs an application update and restarts into it: marks the version,
 * downloads with progress (`onProgress` after each step, `onInstalling` once
 * the download is complete), then asks the host to restart. The marker is kept
 * when the installation completed, even when the restart fails.
 */
export async function installAppUpdate(
  app: AppUpdate,
  handlers: { onProgress?: (progress: DownloadProgress) => void; onInstalling?: () => void } = {},
): Promise<InstallOutcome> {
  markRelaunched(app.latest);
  let progress: DownloadProgress = { ...initialProgress };
  try {
    await app.update.downloadAndInstall((event) => {
      progress = progressReducer(progress, event);
      handlers.onProgress?.(progress);
      if (event.event === 'Finished') handlers.onInstalling?.();
    });
  } catch (err) {
    clearRelaunched();
    return { kind: 'failed', error: messageOf(err) };
  }
  try {
    await relaunch();
    return { kind: 'restarting' };
  } catch (err) {
    return { kind: 'installed', error: messageOf(err) };
  }
}

/** What the dialog says when the update is in place but the restart failed. */
export function installedRestartText(version: string, error: string): string {
  return `Corvane ${version} is installed; restart Corvane to finish the update (${error}).`;
}
