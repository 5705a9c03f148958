import { useEffect, useState } from 'react';
import { onBeat } from './beat';
import { usePageShown } from './inView';

export const nowTickMs = 1000;

/**
 * The current time in ms, refreshed at once and then every second while
 * `active` and the page is shown (a hidden window has no clock to move);
 * kept as it was otherwise. Every clock ticks on the same beat.
 */
export function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  const shown = usePageShown();
  const ticking = active && shown;
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    return onBeat(nowTickMs, () => setNow(Date.now()));
  }, [ticking]);
  return now;
}
