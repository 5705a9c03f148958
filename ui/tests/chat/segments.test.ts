import { describe, expect, it } from 'vitest';
import {
  composeStored,
  historyContent,
  joinSegments,
  nextThinkTimes,
  parseSegments,
  partialTagLength,
  ThinkParser,
  type Segment,
} from '../../src/chat/segments';

const T = (text: string): Segment => ({ kind: 'thinking', text });
const A = (text: string): Segment => ({ kind: 'answer', text });

/** Every way of cutting `text` into pieces at up to two places, plus one character per piece. */
function chunkings(text: string): string[][] {
  const out: string[][] = [[text], Array.from(text)];
  for (let i = 1; i < text.length; i++) {
    out.push([text.slice(0, i), text.slice(i)]);
    for (let j = i + 1; j < text.length; j++) out.push([text.slice(0, i), text.slice(i, j), text.slice(j)]);
  }
  return out;
}

function feedAll(pieces: string[]): Segment[] {
  const p = new ThinkParser();
  for (const piece of pieces) p.feed(piece);
  return p.finish();
}

describe('think tags', () => {
  it.each([
    ['a stored answer with reasoning', '<think>\nr\n</think>\n\nHi', [T('r'), A('Hi')]],
    ['tags in any letter case', 'a<THINK> b </Think>c', [A('a'), T('b'), A('c')]],
    ['an empty block', '<think>\n</think>Hi', [A('Hi')]],
    ['leading blanks before the first tag stay; after a tag they go', '  x <think>  y  </think>  z  ', [A('  x '), T('y'), A('z  ')]],
    ['a closing tag outside a block is answer text', 'a</think>b', [A('a</think>b')]],
    ['an opening tag inside a block is thinking text', '<think>a<think>b</think>c', [T('a<think>b'), A('c')]],
    ['a second block after a closed one', '<think>a</think>b<think>c</think>d', [T('a'), A('b'), T('c'), A('d')]],
    ['an unclosed block is cut at the end', '<think>still going \n', [T('still going')]],
    ['a near-tag is text', 'x <b>bold</b> <thinking>', [A('x <b>bold</b> <thinking>')]],
    ['a lone < at the end', 'a <', [A('a <')]],
    ['a partial closing tag at the end', '<think>a</th', [T('a</th')]],
    ['only white space after a tag waits for text', '<think>a</think>\n\n', [T('a')]],
  ])('%s', (_name, text, want) => {
    expect(parseSegments(text)).toEqual(want);
  });

  it('gives the same segments in every chunking', () => {
    for (const text of [
      '<think>\nabc\n</think>\n\nHi',
      'pre <THINK>x</think> mid <think> y',
      'a</think><think>b</thi',
      'x <b> <<think>> </think>',
    ]) {
      const whole = parseSegments(text);
      for (const pieces of chunkings(text)) expect(feedAll(pieces), JSON.stringify(pieces)).toEqual(whole);
    }
  });

  it('holds back only what could begin the sought tag', () => {
    expect(partialTagLength('abc<', '<think>')).toBe(1);
    expect(partialTagLength('abc<THIN', '<think>')).toBe(5);
    expect(partialTagLength('abc</th', '</think>')).toBe(4);
    expect(partialTagLength('abc<b', '<think>')).toBe(0);
    expect(partialTagLength('<think', '<think>')).toBe(6);
    const p = new ThinkParser();
    p.feed('<thi');
    p.feed('nk>abc</th');
    expect(p.segments()).toEqual([T('abc')]);
    expect(p.thinking).toBe(true);
    p.feed('ink>Hi');
    expect(p.segments()).toEqual([T('abc'), A('Hi')]);
  });

  it('lets reasoning pieces through as they are, after what was held', () => {
    const p = new ThinkParser();
    p.feed('ok </');
    p.feedReasoning('  r1 ');
    p.feedReasoning('<think>r2');
    p.feed('done');
    expect(p.finish()).toEqual([A('ok </'), T('  r1 <think>r2'), A('done')]);
  });

  it('hands out copies', () => {
    const p = new ThinkParser();
    p.feed('a');
    const held = p.segments();
    p.feed('b');
    expect(held).toEqual([A('a')]);
  });
});

describe('stored text and history', () => {
  it('joins thinking with a blank line and answers with nothing', () => {
    expect(joinSegments([T('a'), A('b'), T('c'), A('d')])).toEqual({ thinking: 'a\n\nc', answer: 'bd' });
  });

  it('stores reasoning in tags and splits it again', () => {
    expect(composeStored('', 'x <think>y</think>')).toBe('x <think>y</think>');
    const stored = composeStored('step 1\nstep 2', '<think>more</think>Answer');
    expect(stored).toBe('<think>\nstep 1\nstep 2\n</think>\n\n<think>more</think>Answer');
    // A block right after the reasoning continues the same thinking segment.
    expect(parseSegments(stored)).toEqual([T('step 1\nstep 2more'), A('Answer')]);
    expect(parseSegments(composeStored('r', 'Hi <think>x</think>'))).toEqual([T('r'), A('Hi '), T('x')]);
  });

  it('sends the answer back without reasoning, or the whole text when there is none', () => {
    expect(historyContent('<think>\nr\n</think>\n\nHi ')).toBe('Hi ');
    expect(historyContent('<think>cut off while thinking')).toBe('<think>cut off while thinking');
    expect(historyContent('<think>r</think>  \n')).toBe('<think>r</think>  \n');
  });
});

describe('thinking time', () => {
  it('starts at the first thinking piece and ends at the first visible answer', () => {
    let t = nextThinkTimes({}, [A('x')], 100);
    expect(t).toEqual({});
    t = nextThinkTimes(t, [A('x'), T('r')], 200);
    expect(t).toEqual({ startedAt: 200 });
    t = nextThinkTimes(t, [A('x'), T('r'), A('  \n')], 300);
    expect(t).toEqual({ startedAt: 200 });
    t = nextThinkTimes(t, [A('x'), T('r'), A('  ok')], 1700);
    expect(t).toEqual({ startedAt: 200, durationMs: 1500 });
    expect(nextThinkTimes(t, [T('again')], 9000)).toBe(t);
    expect(nextThinkTimes({}, [T('r'), A('a')], 50)).toEqual({ startedAt: 50, durationMs: 0 });
  });
});
