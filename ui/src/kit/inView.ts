// Whether something can be seen: the page (a hidden window shows nothing) and
// an element within the viewport.
import { useCallback, useState, useSyncExternalStore } from 'react';

/** Calls `onChange` whenever the page is shown or hidden, until the returned function is called. */
export const watchPageShown = (onChange: () => void) => {
  document.addEventListener('visibilitychange', onChange);
  return () => document.removeEventListener('visibilitychange', onChange);
};

export const pageShown = () => document.visibilityState !== 'hidden';

/** Whether the page is shown, following its visibility. */
export function usePageShown(): boolean {
  return useSyncExternalStore(watchPageShown, pageShown, () => true);
}

// One observer for every watched element; it goes once nothing is watched.
const watchers = new Map<Element, Set<(inView: boolean) => void>>();
let observer: IntersectionObserver | null = null;

/**
 * Calls `onChange` whenever `el` comes into the viewport or leaves it, until
 * the returned function is called. Without IntersectionObserver nothing is
 * reported: an element counts as in view.
 */
export function watchInView(el: Element, onChange: (inView: boolean) => void): () => void {
  if (typeof IntersectionObserver === 'undefined') return () => {};
  observer ??= new IntersectionObserver((entries) => {
    for (const entry of entries) for (const fn of [...(watchers.get(entry.target) ?? [])]) fn(entry.isIntersecting);
  });
  const fns = watchers.get(el) ?? new Set();
  if (fns.size === 0) {
    watchers.set(el, fns);
    observer.observe(el);
  }
  // A function of its own, so that the same callback watched twice is two watches.
  const watch = (inView: boolean) => onChange(inView);
  fns.add(watch);
  return () => {
    if (!fns.delete(watch) || fns.size > 0) return;
    watchers.delete(el);
    observer?.unobserve(el);
    if (watchers.size === 0) {
      observer?.disconnect();
      observer = null;
    }
  };
}

/**
 * A ref for an element and whether it is in the viewport (true until the
 * observer says otherwise, and while no element is attached).
 */
export function useInView<T extends Element>(): [(el: T | null) => (() => void) | undefined, boolean] {
  const [inView, setInView] = useState(true);
  const ref = useCallback((el: T | null) => {
    if (!el) return undefined;
    const stop = watchInView(el, setInView);
    return () => {
      stop();
      setInView(true);
    };
  }, []);
  return [ref, inView];
}
