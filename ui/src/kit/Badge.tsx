import type { ReactNode } from 'react';
import type { Tone } from '../data/texts';

const toneClass: Record<Tone, string> = {
  good: 'bg-good/15 text-good',
  warn: 'bg-warn/15 text-warn',
  bad: 'bg-bad/15 text-bad',
  accent: 'bg-accent/15 text-accent',
  info: 'bg-info/15 text-info',
  dim: 'bg-line text-dim',
};

/** A small pill tinted in its tone's colour; `dim` sits on the line colour. */
export function Badge({ tone, children }: { tone: Tone; children?: ReactNode }) {
  return (
    <span className={`inline-block rounded-full px-2 py-0.5 text-xs font-medium ${toneClass[tone] ?? toneClass.dim}`}>
      {children}
    </span>
  );
}
