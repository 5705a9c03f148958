import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Pacer } from '../../src/chat/pacer';

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
});
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** A stream of pieces every `gapMs` for `count` pieces, drawn through a pacer: what was drawn, and when. */
function stream(gapMs: number, count: number) {
  let text = '';
  let shown = '';
  const draws: { at: number; shown: string }[] = [];
  const pacer = new Pacer(1000 / 15, () => draws.push({ at: performance.now(), shown }));
  const show = () => void (shown = text);
  const started = performance.now();
  for (let i = 0; i < count; i++) {
    text += `${i},`;
    pacer.schedule(show);
    vi.advanceTimersByTime(gapMs);
  }
  const lastPieceAt = performance.now() - gapMs;
  vi.advanceTimersByTime(500);
  return { draws, text, started, lastPieceAt };
}

describe('the live view pacer', () => {
  it.each([
    ['pieces every 5 ms', 5, 400, 'visible'],
    ['pieces every 30 ms', 30, 100, 'visible'],
    ['pieces every 100 ms', 100, 20, 'visible'],
    ['pieces every 5 ms to a hidden page', 5, 400, 'hidden'],
  ])('draws at most about 15 times a second, in order, and the last piece promptly (%s)', (_name, gap, count, visibility) => {
    vi.spyOn(document, 'visibilityState', 'get').mockReturnValue(visibility as DocumentVisibilityState);
    const frame = vi.spyOn(globalThis, 'requestAnimationFrame');
    const { draws, text, started, lastPieceAt } = stream(gap, count);
    // Drawn on frames while the page is shown; frames do not run while it is hidden.
    expect(frame.mock.calls.length > 0).toBe(visibility === 'visible');
    const interval = visibility === 'visible' ? 1000 / 15 : 100;
    const seconds = (count * gap) / 1000;
    expect(draws.length).toBeLessThanOrEqual(Math.ceil(seconds * 1000 / interval) + 1);
    for (let i = 1; i < draws.length; i++) {
      expect(draws[i].at - draws[i - 1].at).toBeGreaterThanOrEqual(interval);
      // Each draw shows more of the text than the one before, never less.
      expect(draws[i].shown.startsWith(draws[i - 1].shown)).toBe(true);
      expect(draws[i].shown.length).toBeGreaterThan(draws[i - 1].shown.length);
    }
    expect(draws[0].at - started).toBeLessThanOrEqual(visibility === 'visible' ? 20 : 100);
    const last = draws[draws.length - 1];
    expect(last.shown).toBe(text);
    expect(last.at - lastPieceAt).toBeLessThanOrEqual(interval + 20);
  });

  it('drops an update taken back, and runs one queued twice once', () => {
    const runs: string[] = [];
    const pacer = new Pacer(1000 / 15, () => runs.push('after'));
    const a = () => runs.push('a');
    const b = () => runs.push('b');
    pacer.schedule(a);
    pacer.schedule(b);
    pacer.schedule(a);
    pacer.cancel(b);
    vi.advanceTimersByTime(100);
    expect(runs).toEqual(['a', 'after']);
  });
});
