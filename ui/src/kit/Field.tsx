import type { ReactNode } from 'react';
import type { HelpKey } from '../data/texts';
import { HelpPopover } from './HelpPopover';

/** A captioned form control; a click on the caption reaches the control. */
export function Field({ label, hint, help, children }: { label: ReactNode; hint?: ReactNode; help?: HelpKey; children?: ReactNode }) {
  return (
    <label className="block">
      <span className="mb-1 flex items-center gap-1.5 text-sm text-ink">
        {label}
        {help !== undefined && <HelpPopover id={help} />}
      </span>
      {children}
      {hint !== undefined && <span className="mt-1 block text-xs text-dim">{hint}</span>}
    </label>
  );
}
