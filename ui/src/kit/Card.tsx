import type { ReactNode } from 'react';

/** A bordered panel. `className` is appended (a flush table passes one without padding). */
export function Card({ children, className = '' }: { children?: ReactNode; className?: string }) {
  return <div className={`card rounded-xl border border-line bg-panel p-4 ${className}`}>{children}</div>;
}
