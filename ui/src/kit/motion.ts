// Stepped motion: an element's style set a few times a second on the beat,
// only while the element is in view and the page is shown. Between steps
// nothing on the page changes, so no frame is drawn; a CSS animation would ask
// for one at every refresh of the display for as long as it runs.
import { useCallback } from 'react';
import { onBeat } from './beat';
import { pageShown, watchInView } from './inView';

export interface Motion {
  /** Time per step: a multiple of the beat. */
  stepMs: number;
  property: 'opacity' | 'transform';
  /** The property's value at each step; the first is the element's look at rest. */
  frames: readonly string[];
}

/** The slow pulse: opacity 1, 0.35 at half time and 1 again over 2 s, in four steps. */
export const pulse: Motion = { stepMs: 500, property: 'opacity', frames: ['1', '0.675', '0.35', '0.675'] };

/** A turn a second, a quarter at a time. */
export const spin: Motion = {
  stepMs: 250,
  property: 'transform',
  frames: ['rotate(0deg)', 'rotate(90deg)', 'rotate(180deg)', 'rotate(270deg)'],
};

interface Mover {
  el: HTMLElement;
  inView: boolean;
}

interface Track {
  motion: Motion;
  movers: Set<Mover>;
  step: number;
  stop: (() => void) | null;
}

const tracks = new Map<Motion, Track>();

const moving = (m: Mover) => m.inView && pageShown();

function rest(track: Track, m: Mover) {
  m.el.style.removeProperty(track.motion.property);
}

// Listens to the beat while a mover of the track moves.
function update(track: Track) {
  const any = [...track.movers].some(moving);
  if (any && !track.stop) {
    track.step = 0;
    track.stop = onBeat(track.motion.stepMs, () => advance(track));
  } else if (!any && track.stop) {
    track.stop();
    track.stop = null;
  }
}

function advance(track: Track) {
  const { frames, property } = track.motion;
  track.step = (track.step + 1) % frames.length;
  for (const m of track.movers) {
    if (moving(m)) m.el.style.setProperty(property, frames[track.step]);
  }
  update(track);
}

// A hidden page draws nothing, so nothing moves.
function onPageVisibility() {
  for (const track of tracks.values()) {
    if (!pageShown()) for (const m of track.movers) rest(track, m);
    update(track);
  }
}

function move(el: HTMLElement, motion: Motion): () => void {
  if (tracks.size === 0) document.addEventListener('visibilitychange', onPageVisibility);
  let track = tracks.get(motion);
  if (!track) {
    track = { motion, movers: new Set(), step: 0, stop: null };
    tracks.set(motion, track);
  }
  const mover: Mover = { el, inView: true };
  track.movers.add(mover);
  const t = track;
  const unwatch = watchInView(el, (inView) => {
    if (!inView) rest(t, mover);
    mover.inView = inView;
    update(t);
  });
  update(track);
  return () => {
    unwatch();
    rest(t, mover);
    t.movers.delete(mover);
    update(t);
    if (t.movers.size === 0) tracks.delete(motion);
    if (tracks.size === 0) document.removeEventListener('visibilitychange', onPageVisibility);
  };
}

/**
 * A ref that moves its element with `motion` while `on`, and while it is in
 * view with the page shown.
 */
export function useMotion<T extends HTMLElement>(motion: Motion, on: boolean) {
  return useCallback((el: T | null) => (el && on ? move(el, motion) : undefined), [motion, on]);
}

/** The slow pulse on an element while `on` (see useMotion). */
export function usePulse<T extends HTMLElement>(on: boolean) {
  return useMotion<T>(pulse, on);
}
