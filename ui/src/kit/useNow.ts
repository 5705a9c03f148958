import { useEffect, useState } from 'react';
import { onBeat } from './beat';
import { pageShown, watchPageShown } from './inView';

export const nowTickMs = 1000;

/**
 * The current time in ms, refreshed at once and then every second while
 * `active` and the page is shown (a hidden window has no clock to move);
 * kept as it was otherwise. Every clock ticks on the same beat.
 *
 * The effect follows the page's visibility itself: a component asleep while
 * the window is hidden does not render, yet its clock must stop.
 */
export function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    let stop: (() => void) | null = null;
    const follow = () => {
      if (pageShown() && !stop) {
        setNow(Date.now());
        stop = onBeat(nowTickMs, () => setNow(Date.now()));
      } else if (!pageShown() && stop) {
        stop();
        stop = null;
      }
    };
    follow();
    const unwatch = watchPageShown(follow);
    return () => {
      unwatch();
      stop?.();
    };
  }, [active]);
  return now;
}
