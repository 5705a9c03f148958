import type { ReactNode } from 'react';
import type { HelpKey } from '../data/texts';
import { HelpPopover } from './HelpPopover';
import { proseWidthClass, rowWidthClass } from './styles';

export interface SettingRowProps {
  label: ReactNode;
  description?: ReactNode;
  children?: ReactNode;
  /** A line above the row. */
  divider?: boolean;
  help?: HelpKey;
  className?: string;
}

/** A settings row: texts at the left, the control at the right. */
export function SettingRow({ label, description, children, divider, help, className = '' }: SettingRowProps) {
  return (
    <div
      className={`flex items-center justify-between gap-6 ${rowWidthClass} ${divider ? 'border-t border-line pt-3' : ''} ${className}`}
    >
      <div className="min-w-0">
        <div className="flex items-center gap-1.5 text-sm text-ink">
          {label}
          {help !== undefined && <HelpPopover id={help} />}
        </div>
        {description !== undefined && <div className={`text-xs text-dim ${proseWidthClass}`}>{description}</div>}
      </div>
      <div className="shrink-0">{children}</div>
    </div>
  );
}
