import type { ReactNode } from 'react';
import type { HelpEntry, HelpKey, Tone } from '../data/texts';
import { Card } from './Card';
import { HelpPopover } from './HelpPopover';

const valueTone: Partial<Record<Tone, string>> = {
  good: 'text-good',
  warn: 'text-warn',
  bad: 'text-bad',
  accent: 'text-accent',
};

export interface StatCardProps {
  label: ReactNode;
  value: ReactNode;
  sub?: ReactNode;
  tone?: Tone;
  /** A help entry for the label. */
  help?: HelpKey;
  /** Help given directly; it wins over `help`. */
  tip?: HelpEntry;
}

/** A statistic tile: label, large value coloured by its tone, and a small line under it. */
export function StatCard({ label, value, sub, tone, help, tip }: StatCardProps) {
  return (
    <Card>
      <div className="flex items-center gap-1.5">
        <span className="stat-label text-[11px] uppercase tracking-[0.14em] text-dim">{label}</span>
        {tip ? <HelpPopover label={tip.label} text={tip.text} /> : help !== undefined && <HelpPopover id={help} />}
      </div>
      <div className={`text-2xl font-semibold tabular-nums ${(tone && valueTone[tone]) ?? 'text-ink'}`}>{value}</div>
      {sub !== undefined && <div className="text-xs text-dim">{sub}</div>}
    </Card>
  );
}
