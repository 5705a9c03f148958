import { useEffect, useState } from 'react';

export const nowTickMs = 1000;

/** The current time in ms, refreshed at once and then every second while `active`; kept as it was otherwise. */
export function useNow(active: boolean): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    if (!active) return;
    setNow(Date.now());
    const timer = setInterval(() => setNow(Date.now()), nowTickMs);
    return () => clearInterval(timer);
  }, [active]);
  return now;
}
