import { HostError, invoke } from './core';
import { listen } from './event';

/** One step of a download: its start with the announced size, each piece, the end. */
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

/** The host event that carries download steps, tagged with the offer's rid. */
export const downloadEventName = 'updater-download';

interface OfferRecord {
  rid: number;
  current_version: string;
  version: string;
  date: string | null;
  notes: string;
}

function isOfferRecord(v: unknown): v is OfferRecord {
  if (typeof v !== 'object' || v === null) return false;
  const o = v as Record<string, unknown>;
  return (
    typeof o.rid === 'number' &&
    typeof o.current_version === 'string' &&
    typeof o.version === 'string' &&
    (o.date === null || typeof o.date === 'string') &&
    typeof o.notes === 'string'
  );
}

function isDownloadEvent(v: unknown): v is DownloadEvent & { rid: number } {
  if (typeof v !== 'object' || v === null) return false;
  const e = v as Record<string, unknown>;
  const data = e.data as Record<string, unknown> | undefined;
  switch (e.event) {
    case 'Started':
      return typeof data === 'object' && data !== null && (data.contentLength === null || typeof data.contentLength === 'number');
    case 'Progress':
      return typeof data === 'object' && data !== null && typeof data.chunkLength === 'number';
    case 'Finished':
      return true;
    default:
      return false;
  }
}

/** An update the host's feed offers; the host keeps what to download, the page holds its handle. */
export class Update {
  readonly rid: number;
  readonly currentVersion: string;
  readonly version: string;
  readonly date: string | null;
  readonly body: string;

  constructor(record: OfferRecord) {
    this.rid = record.rid;
    this.currentVersion = record.current_version;
    this.version = record.version;
    this.date = record.date;
    this.body = record.notes;
  }

  /**
   * Downloads, checks and installs the update; `onEvent` sees each step. Resolves
   * once the new version is in place (the application still runs the old one).
   */
  async downloadAndInstall(onEvent?: (event: DownloadEvent) => void): Promise<void> {
    const stop = await listen<unknown>(downloadEventName, ({ payload }) => {
      if (!isDownloadEvent(payload) || payload.rid !== this.rid) return;
      if (payload.event === 'Finished') onEvent?.({ event: 'Finished' });
      else onEvent?.({ event: payload.event, data: payload.data } as DownloadEvent);
    });
    try {
      await invoke('updater|download_and_install', { rid: this.rid });
    } finally {
      stop();
    }
  }
}

/** Asks the feed for a newer version: the offer, or null when there is none. */
export async function check(): Promise<Update | null> {
  const answer = await invoke<unknown>('updater|check');
  if (answer === null) return null;
  if (!isOfferRecord(answer)) throw new HostError('the update check gave an answer that cannot be read');
  return new Update(answer);
}
