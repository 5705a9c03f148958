// The page side of pieces.mjs: an open paragraph streamed a few characters at a
// time after a long finished answer, each piece timed as the text's first
// reading, as MarkdownDoc.update, and as MarkdownAnswer drawn into the document.
import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { benchAnswer } from './answer.mjs';
import { MarkdownDoc } from '../../ui/src/chat/markdown';
import { answerComponents, MarkdownAnswer } from '../../ui/src/chat/MarkdownAnswer';

export interface Figures {
  finishedChars: number;
  pieces: number;
  // Milliseconds per piece: the median over every round, and the mean of the
  // round least disturbed by the rest of the machine.
  /** The first reading of the grown text, which copies it into one string again (in the page, the answer's test for visible text). */
  read: Cost;
  /** MarkdownDoc.update on the text once read (every grown text read before the first piece is timed). */
  update: Cost;
  /** MarkdownAnswer drawn, its own first reading of the text included. */
  render: Cost;
}

export interface Cost {
  median: number;
  best: number;
}

const leadingBlankLines = /^(?:[ \t]*\r?\n)+/;

const openParagraph = (chars: number) =>
  'The node keeps the model **warm** while memory allows, answers `locally` first and asks the mesh only when it must. '
    .repeat(Math.ceil(chars / 100))
    .slice(0, chars);

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const mean = (xs: number[]) => xs.reduce((a, b) => a + b, 0) / xs.length;
const cost = (rounds: number[][]): Cost => ({ median: median(rounds.flat()), best: Math.min(...rounds.map(mean)) });

/**
 * Grows `finished` by the open paragraph, `step` characters a piece, as the
 * stream grows an answer (one short piece appended to the text before), and
 * times `draw` for each piece. With `read`, every text is grown and read
 * before the first is timed, so that neither the copies nor the collection
 * they bring about fall into the pieces timed.
 */
function timePieces(finished: string, open: string, step: number, start: (text: string) => (text: string) => void, read = false): number[] {
  const grown: string[] = [];
  let text = finished;
  const draw = start(text);
  const times: number[] = [];
  const time = (t: string) => {
    const t0 = performance.now();
    draw(t);
    times.push(performance.now() - t0);
  };
  for (let at = 0; at < open.length; at += step) {
    text += open.slice(at, at + step);
    if (read) {
      leadingBlankLines.test(text);
      grown.push(text);
    } else {
      time(text);
    }
  }
  grown.forEach(time);
  return times;
}

export function run({ kilobytes, openChars = 600, step = 4, rounds = 5 }: { kilobytes: number; openChars?: number; step?: number; rounds?: number }): Figures {
  const finished = `${benchAnswer(kilobytes * 1000)}\n`;
  const open = openParagraph(openChars);
  const read: number[][] = [];
  const update: number[][] = [];
  const render: number[][] = [];
  for (let r = 0; r < rounds; r++) {
    read.push(timePieces(finished, open, step, () => (t) => void leadingBlankLines.test(t)));
    update.push(
      timePieces(
        finished,
        open,
        step,
        (text) => {
          const doc = new MarkdownDoc(answerComponents, { runClass: 'md-run' });
          doc.update(text, false);
          return (t) => void doc.update(t, false);
        },
        true,
      ),
    );
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    render.push(
      timePieces(finished, open, step, (text) => {
        flushSync(() => root.render(createElement(MarkdownAnswer, { text, streaming: true })));
        return (t) => flushSync(() => root.render(createElement(MarkdownAnswer, { text: t, streaming: true })));
      }),
    );
    root.unmount();
    host.remove();
  }
  return { finishedChars: finished.length, pieces: update[0].length, read: cost(read), update: cost(update), render: cost(render) };
}
