// Puts what it wraps to sleep while the window is hidden. It stays mounted,
// with its state and its effects, but does not render: the data it reads
// (query caches the tray keeps polling, the event stream's pushes) changes
// nothing nobody sees. Shown again, it renders once with what is current.
import { Suspense, use, type ReactNode } from 'react';
import { usePageShown } from '../kit/inView';

// Never settles: a tree that waits on it stays as it was, hidden, until it no longer asks.
const asleep = new Promise<never>(() => {});

function Sleeper({ awake, children }: { awake: boolean; children: ReactNode }) {
  if (!awake) use(asleep);
  return children;
}

export function WhileShown({ children }: { children: ReactNode }) {
  const shown = usePageShown();
  return (
    <Suspense fallback={null}>
      <Sleeper awake={shown}>{children}</Sleeper>
    </Suspense>
  );
}
