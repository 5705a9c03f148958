/** A 16 px ring turning once a second. */
export function Spinner() {
  return (
    <span
      role="status"
      aria-label="Loading"
      className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-line border-t-accent"
    />
  );
}
