import { Fragment } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import { describe, expect, it } from 'vitest';
import { BlockCutter, MarkdownDoc, type MarkdownComponents } from '../../src/chat/markdown';
import { edgeCases, lateDefinitions } from './fixtures/answers';

// Stand-ins that show which element the renderer handed over.
const components: MarkdownComponents = {
  a: ({ href, children }) => <a data-safe={href}>{children}</a>,
  img: ({ alt }) => <span data-img={alt} />,
  pre: ({ children }) => <div data-pre="">{children}</div>,
};

const whole = (text: string) =>
  renderToStaticMarkup(
    <Markdown remarkPlugins={[remarkGfm]} components={components}>
      {text}
    </Markdown>,
  );

const rendered = (doc: MarkdownDoc, text: string) => renderToStaticMarkup(<Fragment>{doc.update(text)}</Fragment>);

/** Prefixes of the text at every line end and every `step` characters. */
function prefixes(text: string, step: number): number[] {
  const cuts = new Set<number>([text.length]);
  for (let i = step; i < text.length; i += step) cuts.add(i);
  for (let i = text.indexOf('\n'); i !== -1; i = text.indexOf('\n', i + 1)) cuts.add(i + 1);
  return Array.from(cuts).sort((a, b) => a - b);
}

describe('streamed Markdown', () => {
  it.each([
    ['late definitions and footnotes', lateDefinitions, 7],
    ['lists, fences and other edges', edgeCases, 7],
    ['both together', lateDefinitions + '\n' + edgeCases, Infinity],
  ])(
    'renders every prefix of %s exactly as a parse of that prefix',
    (_name, text, step) => {
      const doc = new MarkdownDoc(components);
      for (const end of prefixes(text, step)) {
        const prefix = text.slice(0, end);
        expect(rendered(doc, prefix), JSON.stringify(prefix.slice(-40))).toBe(whole(prefix));
      }
    },
    60_000,
  );

  it('keeps finished blocks and renders a block again only when a label it mentions gets defined', () => {
    const doc = new MarkdownDoc(components);
    const first = doc.update('See [docs].\n\nSecond block.\n\nOpen\n');
    const again = doc.update('See [docs].\n\nSecond block.\n\nOpen\nblock grows');
    expect(again[0]).toBe(first[0]);
    expect(again[1]).toBe(first[1]);
    const defined = doc.update('See [docs].\n\nSecond block.\n\nOpen\nblock grows\n\n[docs]: https://d.example\n');
    expect(defined[0]).not.toBe(first[0]);
    expect(defined[1]).toBe(first[1]);
    expect(renderToStaticMarkup(<Fragment>{defined}</Fragment>)).toContain('data-safe="https://d.example"');
  });

  it('starts over when the text is not a continuation', () => {
    const doc = new MarkdownDoc(components);
    rendered(doc, '# one\n\ntwo\n\n');
    expect(rendered(doc, '# other\n\n- x\n')).toBe(whole('# other\n\n- x\n'));
  });
});

describe('cutting into blocks', () => {
  const cut = (text: string) => {
    const c = new BlockCutter();
    c.update(text);
    return c.ends.map((end, i) => text.slice(i ? c.ends[i - 1] : 0, end)).concat(text.slice(c.openStart));
  };

  it.each([
    ['paragraphs', 'a\n\nb\n\nc\n', ['a\n\n', 'b\n\n', 'c\n']],
    ['once the next line is whole', 'a\n\nb', ['a\n\nb']],
    ['not inside fenced code', '```\nx\n\ny\n```\n\nz\n', ['```\nx\n\ny\n```\n\n', 'z\n']],
    ['not between the items of a list', '- a\n\n- b\n\nafter\n', ['- a\n\n- b\n\n', 'after\n']],
    ['not before an indented continuation', 'p\n\n    code\n\nq\n', ['p\n\n    code\n\n', 'q\n']],
    ['not inside a multi-line HTML block', '<!--\n\n-->\n\nx\n', ['<!--\n\n-->\n\n', 'x\n']],
    ['before a list after a paragraph', 'p\n\n- a\n', ['p\n\n', '- a\n']],
  ])('%s', (_name, text, want) => {
    expect(cut(text)).toEqual(want);
  });
});
