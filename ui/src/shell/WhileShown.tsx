// Puts what it wraps to sleep while the window is hidden. It stays mounted,
// with its state and its effects, but does not render: the data it reads
// (query caches the tray keeps polling, the event stream's pushes) changes
// nothing nobody sees. Shown again, it renders once with what is current.
import { Suspense, use, useSyncExternalStore, type ReactNode } from 'react';

const onVisibility = (onChange: () => void) => {
  document.addEventListener('visibilitychange', onChange);
  return () => document.removeEventListener('visibilitychange', onChange);
};
const pageShown = () => document.visibilityState !== 'hidden';

// Never settles: a tree that waits on it stays as it was, hidden, until it no longer asks.
const asleep = new Promise<never>(() => {});

function Sleeper({ awake, children }: { awake: boolean; children: ReactNode }) {
  if (!awake) use(asleep);
  return children;
}

export function WhileShown({ children }: { children: ReactNode }) {
  const shown = useSyncExternalStore(onVisibility, pageShown, () => true);
  return (
    <Suspense fallback={null}>
      <Sleeper awake={shown}>{children}</Sleeper>
    </Suspense>
  );
}
