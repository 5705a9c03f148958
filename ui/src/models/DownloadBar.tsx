// A download's progress: a thin bar and "received / total · share · part".
import { formatSize, partLabel } from '../data/format';

export interface DownloadBarProps {
  received: number;
  total: number;
  partsDone?: number;
  partsTotal?: number;
}

export function downloadShare(received: number, total: number): number {
  return total > 0 ? Math.min(100, (received / total) * 100) : 0;
}

export function DownloadBar({ received, total, partsDone, partsTotal }: DownloadBarProps) {
  const share = downloadShare(received, total);
  const part = partLabel(partsDone, partsTotal);
  return (
    <div>
      <div className="h-1.5 overflow-hidden rounded-full bg-night-800">
        <div className="h-full rounded-full bg-accent transition-[width] duration-500 ease-out" style={{ width: `${share}%` }} />
      </div>
      <div className="mt-1 text-xs tabular-nums text-dim">
        {formatSize(received)} / {formatSize(total)}
        {total > 0 && ` · ${Math.round(share)}%`}
        {part && ` · ${part}`}
      </div>
    </div>
  );
}
