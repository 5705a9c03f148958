import { useEffect, useState, useSyncExternalStore } from 'react';

export const nowTickMs = 1000;

const subscribeVisibility = (onChange: () => void) => {
  document.addEventListener('visibilitychange', onChange);
  return () => document.removeEventListener('visibilitychange', onChange);
};
const pageShown = () => document.visibilityState !== 'hidden';

/**
 * The current time in ms, refreshed at once and then every second while
 * `active` and the page is shown (a hidden window has no clock to move);
 * kept as it was otherwise.
 */
export function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  const shown = useSyncExternalStore(subscribeVisibility, pageShown, () => true);
  const ticking = active && shown;
  useEffect(() => {
    if (!ticking) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), nowTickMs);
    return () => clearInterval(timer);
  }, [ticking]);
  return now;
}
