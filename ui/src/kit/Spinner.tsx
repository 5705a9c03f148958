import { spin, useMotion } from './motion';

/** A 16 px ring turning once a second, a quarter at a time. */
export function Spinner() {
  return (
    <span
      ref={useMotion<HTMLSpanElement>(spin, true)}
      role="status"
      aria-label="Loading"
      className="inline-block h-4 w-4 rounded-full border-2 border-line border-t-accent"
    />
  );
}
