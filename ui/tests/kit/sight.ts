// What a test page can see, driven by the test: an IntersectionObserver that
// reports what `inView` says, and the page's visibility.
import { act } from '@testing-library/react';
import { vi } from 'vitest';

type Report = (entries: { target: Element; isIntersecting: boolean }[]) => void;

export function controlSight() {
  const watched = new Map<Element, Report>();
  class Observer {
    constructor(private readonly report: Report) {}
    observe(el: Element) {
      watched.set(el, this.report);
    }
    unobserve(el: Element) {
      watched.delete(el);
    }
    disconnect() {
      for (const [el, report] of watched) if (report === this.report) watched.delete(el);
    }
  }
  vi.stubGlobal('IntersectionObserver', Observer);
  let state: DocumentVisibilityState = 'visible';
  const visibility = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => state);
  return {
    watched: () => [...watched.keys()],
    inView: (el: Element, yes: boolean) => act(() => watched.get(el)?.([{ target: el, isIntersecting: yes }])),
    page: (next: DocumentVisibilityState) =>
      act(() => {
        state = next;
        document.dispatchEvent(new Event('visibilitychange'));
      }),
    restore: () => {
      visibility.mockRestore();
      vi.unstubAllGlobals();
    },
  };
}

/** The element's opacity after each of `steps` half-seconds of fake time. */
export function opacities(el: () => HTMLElement, steps: number): string[] {
  const seen: string[] = [];
  for (let i = 0; i < steps; i++) {
    act(() => vi.advanceTimersByTime(500));
    seen.push(el().style.opacity);
  }
  return seen;
}
