// One timer for everything on screen that changes with time: the one-second
// clocks and the steps of stepped motions fall on the same beats, so that they
// share frames. It runs only while something listens, a beat being the
// largest step that every listener's period is a multiple of.

interface Listener {
  everyMs: number;
  fn: () => void;
  dueAt: number;
}

const listeners = new Set<Listener>();
let timer: ReturnType<typeof setInterval> | null = null;
let stepMs = 0;

const gcd = (a: number, b: number): number => (b === 0 ? a : gcd(b, a % b));

function retime() {
  const next = [...listeners].reduce((g, l) => gcd(g, l.everyMs), 0);
  if (next === stepMs) return;
  if (timer !== null) clearInterval(timer);
  timer = null;
  stepMs = next;
  if (stepMs > 0) timer = setInterval(beat, stepMs);
}

function beat() {
  const now = Date.now();
  for (const l of [...listeners]) {
    // Due within half a beat: now rather than a beat late. So listeners that
    // started at different times come to share beats.
    if (!listeners.has(l) || l.dueAt - now > stepMs / 2) continue;
    l.dueAt += l.everyMs;
    if (l.dueAt - now <= stepMs / 2) l.dueAt = now + l.everyMs;
    l.fn();
  }
}

/** Calls `fn` about every `everyMs` ms (a whole number) until the returned function is called. */
export function onBeat(everyMs: number, fn: () => void): () => void {
  const listener = { everyMs, fn, dueAt: Date.now() + everyMs };
  listeners.add(listener);
  retime();
  return () => {
    if (listeners.delete(listener)) retime();
  };
}
