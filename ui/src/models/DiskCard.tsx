// The model store's disk use against its budget and the free space.
import { formatSize } from '../data/format';
import { openFolder } from '../data/files';
import { diskUsage } from '../data/limits';
import type { DiskInfo } from '../data/records';
import { openFolderLabel } from '../data/versions';
import { Button } from '../kit/Button';
import { Card } from '../kit/Card';
import { HelpPopover } from '../kit/HelpPopover';
import { SegmentBar } from './SegmentBar';

export const cardTitleClass = 'text-[11px] font-semibold uppercase tracking-[0.14em] text-dim';

export function DiskCard({ disk, os }: { disk?: DiskInfo | null; os?: string | null }) {
  if (!disk) {
    return (
      <Card>
        <div className={cardTitleClass}>Disk</div>
        <p className="mt-2 text-sm text-dim">
          This daemon doesn't report model-store usage yet — update vaned to see used / budget / free here.
        </p>
      </Card>
    );
  }
  const u = diskUsage(disk);
  return (
    <Card>
      <div className="flex items-center justify-between gap-3">
        <div className={`flex items-center gap-1.5 ${cardTitleClass}`}>
          Disk <HelpPopover id="models.disk" />
        </div>
        <div className={`text-xs ${u.tight ? 'text-warn' : 'text-dim'}`}>{formatSize(disk.free_bytes)} free on the volume</div>
      </div>
      <div className="mt-2">
        <span className="text-2xl font-semibold tabular-nums">{formatSize(u.used)}</span>
        <span className="text-sm text-dim"> {u.limited ? `of ${formatSize(disk.budget_bytes)} budget` : 'used · no budget set'}</span>
      </div>
      <div className="mt-2">
        <SegmentBar
          total={u.total}
          segments={[
            {
              value: disk.models_bytes,
              color: u.tight ? 'var(--warn)' : 'var(--accent)',
              title: `models ${formatSize(disk.models_bytes)}`,
            },
            {
              value: disk.partial_bytes,
              color: 'var(--info)',
              opacity: 0.7,
              title: `partial downloads ${formatSize(disk.partial_bytes)}`,
            },
          ]}
        />
      </div>
      <p className="mt-2 text-xs text-dim">
        {formatSize(disk.models_bytes)} models
        {disk.partial_bytes > 0 && ` · ${formatSize(disk.partial_bytes)} partial downloads`}
        {u.limited && ` · ${formatSize(u.leftInBudget)} left in budget`}
      </p>
      <div className="mt-3 flex items-center justify-between gap-3">
        <span className="selectable min-w-0 truncate font-mono text-xs text-dim" title={disk.dir}>
          {disk.dir}
        </span>
        <Button kind="ghost" size="small" title={openFolderLabel(os)} onClick={() => void openFolder(disk.dir).catch(() => {})}>
          Open models folder
        </Button>
      </div>
    </Card>
  );
}
