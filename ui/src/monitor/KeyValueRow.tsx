import type { ReactNode } from 'react';
import type { HelpKey } from '../data/texts';
import { HelpPopover } from '../kit/HelpPopover';

export function KeyValueRow({ k, v, mono = false, help }: { k: ReactNode; v: ReactNode; mono?: boolean; help?: HelpKey }) {
  return (
    <div className="flex items-baseline justify-between gap-4">
      <span className="flex shrink-0 items-center gap-1 text-dim">
        {k}
        {help && <HelpPopover id={help} />}
      </span>
      <span className={`min-w-0 truncate text-right ${mono ? 'mono selectable text-xs' : ''}`}>{v}</span>
    </div>
  );
}
