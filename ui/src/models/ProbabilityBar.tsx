// One bar of an answer: label, track and percentage.
import type { ReactNode } from 'react';
import { formatProbability } from './decision';

export interface ProbabilityBarProps {
  label: ReactNode;
  title: string;
  detail?: string | null;
  probability: number;
  win: boolean;
}

export function ProbabilityBar({ label, title, detail, probability, win }: ProbabilityBarProps) {
  const pct = formatProbability(probability);
  return (
    <div className="grid grid-cols-[minmax(0,10rem)_1fr_3.5rem] items-center gap-3 py-1">
      <div className="min-w-0">
        <div className={`truncate text-sm ${win ? 'font-medium text-ink' : 'text-dim'}`} title={title}>
          {label}
        </div>
        {detail ? <div className="truncate text-xs text-night-500">{detail}</div> : null}
      </div>
      <div className="h-2 overflow-hidden rounded-full bg-night-800">
        <div
          className={`h-full rounded-full transition-[width] duration-300 ease-out ${win ? 'bg-accent' : 'bg-night-500'}`}
          style={{ width: pct }}
        />
      </div>
      <div className={`text-right text-sm tabular-nums ${win ? 'text-ink' : 'text-dim'}`}>{pct}</div>
    </div>
  );
}
