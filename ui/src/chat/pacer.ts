/**
 * Joins updates that come faster than a reader can follow: the queued updates
 * run together at most once per interval, on an animation frame while the
 * page is shown (by a timer while it is hidden and frames do not run), then
 * `after` once. An update queued again before it ran runs once, with what is
 * newest then; none waits longer than about one interval.
 */
export class Pacer {
  private readonly queued = new Set<() => void>();
  private scheduled = false;
  private last = -Infinity;

  constructor(
    private readonly intervalMs: number,
    private readonly after: () => void,
  ) {}

  schedule(update: () => void): void {
    this.queued.add(update);
    if (this.scheduled) return;
    this.scheduled = true;
    const wait = Math.max(0, this.last + this.intervalMs - performance.now());
    if (typeof document !== 'undefined' && document.visibilityState === 'visible' && typeof requestAnimationFrame === 'function') {
      if (wait === 0) requestAnimationFrame(this.flush);
      else setTimeout(() => requestAnimationFrame(this.flush), wait);
    } else {
      setTimeout(this.flush, Math.max(wait, 100));
    }
  }

  /** Takes back a queued update (its owner runs it now). */
  cancel(update: () => void): void {
    this.queued.delete(update);
  }

  private readonly flush = () => {
    this.scheduled = false;
    this.last = performance.now();
    const updates = Array.from(this.queued);
    this.queued.clear();
    for (const update of updates) update();
    if (updates.length) this.after();
  };
}
