// The streamed renderer against a parse of the whole text, on the CommonMark
// examples and on GitHub's extensions, fed in several chunkings and joined in
// pairs.
import { tests as commonmark } from 'commonmark-spec';
import { describe, expect, it } from 'vitest';
import { gfmCases as gfm } from './fixtures/answers';
import { streamed, whole } from './fixtures/render';

/** A small seeded generator, so that a failure comes back on every run. */
function random(seed: number): () => number {
  return () => {
    seed = (seed + 0x6d2b79f5) | 0;
    let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
    t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const examples = commonmark.map((e) => ({ name: `example ${e.number} (${e.section})`, text: e.markdown.replace(/→/g, '\t') }));


// Where the pieces end: one character at a time, or random pieces of 1 to 12.
const byCharacter = (text: string) => Array.from(text, (_, i) => i + 1);
function randomPieces(text: string, next: () => number): number[] {
  const ends: number[] = [];
  for (let at = 0; at < text.length; ) ends.push((at += 1 + Math.floor(next() * 12)));
  return ends;
}

function check(cases: { name: string; text: string }[], chunkings: [string, (text: string) => number[]][]) {
  const failures: string[] = [];
  for (const { name, text } of cases) {
    const want = whole(text);
    for (const [how, ends] of chunkings) {
      const got = streamed(text, ends(text));
      if (got !== want) failures.push(`${name}, ${how}: ${JSON.stringify(text)}\n  got  ${got}\n  want ${want}`);
    }
  }
  expect(failures.slice(0, 5).join('\n'), `${failures.length} differ`).toBe('');
}

// These sweeps take seconds alone and many times that on a machine busy with
// other suites: their limit only catches a hang, within the suite's own.
const sweepTimeout = 480_000;

describe('streamed Markdown equals a parse of the whole text', () => {
  it.each([
    ['the CommonMark examples', examples],
    ['cases of the extensions', gfm.map((text, i) => ({ name: `case ${i}`, text }))],
  ])(
    '%s, whole, a character at a time and in random pieces',
    (_name, cases) => {
      const next = random(1);
      check(cases, [
        ['whole', () => []],
        ['by character', byCharacter],
        ['random pieces', (text) => randomPieces(text, next)],
      ]);
    },
    sweepTimeout,
  );

  it('on pairs of examples joined', () => {
    const pool = [...examples.map((e) => e.text), ...gfm];
    const next = random(2);
    const pairs = Array.from({ length: 3000 }, (_, i) => {
      const a = pool[Math.floor(next() * pool.length)];
      const b = pool[Math.floor(next() * pool.length)];
      return { name: `pair ${i}`, text: a + b };
    });
    check(pairs, [['random pieces', (text) => randomPieces(text, next)]]);
  }, sweepTimeout);
});
