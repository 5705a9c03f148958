/** A centred note for a view with nothing to show. */
export function EmptyState({ text, sub }: { text: string; sub?: string }) {
  return (
    <div className="py-10 text-center">
      <div className="text-sm text-dim">{text}</div>
      {sub !== undefined && <div className="mt-1 text-xs text-night-600">{sub}</div>}
    </div>
  );
}
