import type { ReactNode } from 'react';

/** A wizard step's heading over a spaced column. */
export function WizardStep({ title, children }: { title: string; children?: ReactNode }) {
  return (
    <section className="flex flex-col gap-4">
      <h1 className="text-xl font-semibold text-ink">{title}</h1>
      {children}
    </section>
  );
}
