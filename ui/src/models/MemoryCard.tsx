// Memory of the loaded models against the budget, one segment per measured model.
import { formatAge, formatMb } from '../data/format';
import { memoryUsage } from '../data/limits';
import type { Hardware, MemoryInfo, ModelRecord } from '../data/records';
import { Card } from '../kit/Card';
import { HelpPopover } from '../kit/HelpPopover';
import { cardTitleClass } from './DiskCard';
import { SegmentBar, type Segment } from './SegmentBar';

/** Opacities of the accent colour the measured models take in turn. */
export const memoryShades = [1, 0.8, 0.6, 0.45, 0.3] as const;
const otherColor = 'var(--night-500)';

export interface MemoryCardProps {
  memory?: MemoryInfo | null;
  rows: ModelRecord[];
  displayFor: (id: string) => string | undefined;
  hw?: Hardware | null;
}

export function MemoryCard({ memory, rows, displayFor, hw }: MemoryCardProps) {
  const loaded = rows.filter((m) => m.loaded === true);
  const measured = loaded.filter((m) => (m.loaded_mb ?? 0) > 0);
  const measuredMb = measured.reduce((s, m) => s + (m.loaded_mb ?? 0), 0);

  if (!memory) {
    return (
      <Card>
        <div className={cardTitleClass}>Memory</div>
        <p className="mt-2 text-sm text-dim">
          {loaded.length} loaded
          {typeof hw?.ram_mb === 'number' && ` · ${Math.round(hw.ram_mb / 1024)} GB on this machine`}. This daemon doesn't measure model memory yet —
          update vaned to see the footprint per model and the budget.
        </p>
      </Card>
    );
  }

  const u = memoryUsage(memory, measuredMb);
  const modelSegments = measured.map((m, i) => ({
    m,
    name: displayFor(m.id) ?? m.id,
    color: u.tight ? 'var(--warn)' : 'var(--accent)',
    opacity: u.tight ? 1 : memoryShades[i % memoryShades.length],
  }));
  const segments: Segment[] = [
    ...modelSegments.map((s) => ({
      value: s.m.loaded_mb ?? 0,
      color: s.color,
      opacity: s.opacity,
      title: `${s.name} · ${formatMb(s.m.loaded_mb)}`,
    })),
    { value: u.otherMB, color: otherColor, title: `other ${formatMb(u.otherMB)}` },
  ];

  return (
    <Card>
      <div className="flex items-center justify-between gap-3">
        <div className={`flex items-center gap-1.5 ${cardTitleClass}`}>
          Memory <HelpPopover id="models.memory" />
        </div>
        <div className="text-xs text-dim">{formatMb(memory.total_mb)} total</div>
      </div>
      <div className="mt-2">
        <span className="text-2xl font-semibold tabular-nums">{formatMb(memory.used_mb)}</span>
        <span className="text-sm text-dim"> {u.budgeted ? `of ${formatMb(memory.budget_mb)} budget` : 'used by loaded models'}</span>
      </div>
      <div className="mt-2">
        <SegmentBar segments={segments} total={u.total} />
      </div>
      {measured.length > 0 ? (
        <ul className="mt-2 flex flex-col gap-1 text-xs">
          {modelSegments.map((s) => (
            <li key={s.m.id} className="flex items-center gap-2">
              <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: s.color, opacity: s.opacity }} />
              <span className="min-w-0 flex-1 truncate" title={s.name}>
                {s.name}
              </span>
              <span className="tabular-nums text-dim">{formatMb(s.m.loaded_mb)}</span>
              {s.m.idle_since && <span className="text-dim">idle {formatAge(s.m.idle_since)}</span>}
            </li>
          ))}
          {u.otherMB > 0 && (
            <li className="flex items-center gap-2">
              <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: otherColor }} />
              <span className="min-w-0 flex-1 truncate text-dim">runtime overhead / unmeasured</span>
              <span className="tabular-nums text-dim">{formatMb(u.otherMB)}</span>
            </li>
          )}
        </ul>
      ) : (
        <p className="mt-2 text-xs text-dim">{loaded.length === 0 ? 'Nothing loaded.' : 'Per-model footprints appear once measured.'}</p>
      )}
    </Card>
  );
}
