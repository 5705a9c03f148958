import { finiteOrZero, formatSize, partLabel } from '../../data/format';
import type { CatalogEntry } from '../../data/records';

type Progress = Pick<CatalogEntry, 'total_bytes' | 'size_bytes' | 'received_bytes'>;

/** Bytes received, the download's size and the share done in percent (0 to 100). */
export function downloadProgress(m: Progress): { received: number; total: number; percent: number } {
  const total = finiteOrZero(m.total_bytes) || finiteOrZero(m.size_bytes);
  const received = finiteOrZero(m.received_bytes);
  return { received, total, percent: total > 0 ? Math.min(100, (received / total) * 100) : 0 };
}

/** The progress of one catalogue download. */
export function DownloadRow({ m }: { m: CatalogEntry }) {
  const { received, total, percent } = downloadProgress(m);
  const parts = partLabel(m.parts_done, m.parts_total);
  return (
    <div className="flex flex-col gap-1.5" data-download={m.id}>
      <code className="mono truncate text-sm text-ink" title={m.id}>
        {m.id}
      </code>
      <div className="h-1.5 overflow-hidden rounded-full bg-night-800">
        <div className="h-full rounded-full bg-accent transition-[width] duration-500" style={{ width: `${percent}%` }} />
      </div>
      <p className="text-xs tabular-nums text-dim">
        {formatSize(received)} / {formatSize(total)} · {percent.toFixed(0)}%{parts && ` · ${parts}`} — verified against its
        published hash{parts ? ' file by file' : ' when done'}
      </p>
    </div>
  );
}
