import type { ReactNode } from 'react';
import type { HelpKey } from '../data/texts';
import { HelpPopover } from './HelpPopover';

/** A small upper-case section heading, with a help popover when a help key is given. */
export function SectionTitle({ children, help }: { children?: ReactNode; help?: HelpKey }) {
  return (
    <h2 className="section-title mb-2 flex items-center gap-1.5 text-[11px] font-semibold uppercase tracking-[0.14em] text-dim">
      {children}
      {help !== undefined && <HelpPopover id={help} />}
    </h2>
  );
}
