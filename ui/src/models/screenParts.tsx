// Pieces the Models and Decide screens share: the screen's header and a table's
// column headings.
import type { ReactNode } from 'react';
import type { HelpKey } from '../data/texts';
import { HelpPopover } from '../kit/HelpPopover';

/** The title with its line under it, and what stands on the right. */
export function ScreenHeader({ title, line, children }: { title: string; line: ReactNode; children?: ReactNode }) {
  return (
    <header className="flex flex-wrap items-start justify-between gap-4">
      <div>
        <h1 className="text-lg font-semibold">{title}</h1>
        <p className="text-sm text-dim">{line}</p>
      </div>
      {children}
    </header>
  );
}

/** A column: its heading (empty for none), width class and help entry. */
export type Column = [label: string, width?: string, help?: HelpKey];

export function TableHead({ columns }: { columns: Column[] }) {
  return (
    <thead className="text-xs text-dim">
      <tr>
        {columns.map(([label, width = '', help], i) => (
          <th key={i} className={`${width} px-4 py-2 font-normal`}>
            {help ? (
              <span className="inline-flex items-center gap-1.5">
                {label} <HelpPopover id={help} />
              </span>
            ) : (
              label
            )}
          </th>
        ))}
      </tr>
    </thead>
  );
}
