import { Fragment, type ReactElement, type ReactNode } from 'react';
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

const rendered = (doc: MarkdownDoc, text: string, final = true, budgetMs = Infinity) =>
  renderToStaticMarkup(<Fragment>{doc.update(text, final, budgetMs)}</Fragment>);
/** The blocks of a rendered answer, as elements. */
const blocksOf = (node: ReactNode) => (node as ReactElement<{ children: ReactNode[] }>).props.children;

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
      const streamed = new MarkdownDoc(components);
      for (const end of prefixes(text, step)) {
        const prefix = text.slice(0, end);
        expect(rendered(doc, prefix), JSON.stringify(prefix.slice(-40))).toBe(whole(prefix));
        rendered(streamed, prefix, false);
      }
      // A streamed answer comes out the same once it is complete.
      expect(rendered(streamed, text)).toBe(whole(text));
    },
    60_000,
  );

  it('gives a block drawn while streaming the definitions that came after it once the text is complete', () => {
    const doc = new MarkdownDoc(components);
    const text = 'See [docs].\n\nMore.\n\n[docs]: https://d.example\n';
    rendered(doc, 'See [docs].\n\nMore.\n\n', false);
    expect(rendered(doc, text, false)).not.toContain('data-safe');
    expect(doc.settled).toBe(false);
    expect(rendered(doc, text)).toContain('data-safe="https://d.example"');
    expect(doc.settled).toBe(true);
    // Defined before it, a label is read as the block is first drawn.
    expect(rendered(new MarkdownDoc(components), '[docs]: https://d.example\n\nSee [docs].\n\nMo', false)).toContain('data-safe');
  });

  it('renumbers footnote calls on screen when an earlier footnote gets defined', async () => {
    const { render, screen, act } = await import('@testing-library/react');
    const { MarkdownAnswer } = await import('../../src/chat/MarkdownAnswer');
    const start = 'One[^a].\n\nTwo[^b].\n\n[^b]: Bee.\n';
    const view = render(<MarkdownAnswer text={start} streaming />);
    const sups = () => Array.from(view.container.querySelectorAll('p > sup'), (s) => s.textContent);
    expect(sups()).toEqual(['1']);
    act(() => view.rerender(<MarkdownAnswer text={`${start}\n[^a]: Ay.\n`} streaming />));
    // Still streaming: the block with the call waits for the end.
    expect(sups()).toEqual(['1']);
    act(() => view.rerender(<MarkdownAnswer text={`${start}\n[^a]: Ay.\n`} />));
    expect(sups()).toEqual(['1', '2']);
    expect(screen.getAllByRole('listitem').map((li) => li.textContent?.trim().slice(0, 3))).toEqual(['Ay.', 'Bee']);
  });

  it('keeps finished blocks and renders a block again only when a label it mentions gets defined', () => {
    const doc = new MarkdownDoc(components);
    const first = blocksOf(doc.update('See [docs].\n\nSecond block.\n\nOpen\n'));
    const again = blocksOf(doc.update('See [docs].\n\nSecond block.\n\nOpen\nblock grows'));
    expect(again[0]).toBe(first[0]);
    expect(again[1]).toBe(first[1]);
    const defined = blocksOf(doc.update('See [docs].\n\nSecond block.\n\nOpen\nblock grows\n\n[docs]: https://d.example\n'));
    expect(defined[0]).not.toBe(first[0]);
    expect(defined[1]).toBe(first[1]);
    expect(renderToStaticMarkup(<Fragment>{defined}</Fragment>)).toContain('data-safe="https://d.example"');
  });

  it('draws blocks again for late definitions within a budget, newest first, until settled', () => {
    const text = 'Uses [a].\n\nUses [b].\n\nUses [a] too.\n\n[a]: https://a.example\n[b]: https://b.example\n';
    const doc = new MarkdownDoc(components);
    rendered(doc, 'Uses [a].\n\nUses [b].\n\nUses [a] too.\n\n', false);
    expect(rendered(doc, text, false, 0)).not.toContain('data-safe');
    const first = rendered(doc, text, true, 0);
    expect(doc.settled).toBe(false);
    expect(first.match(/data-safe=/g)).toEqual(['data-safe=']);
    expect(first).toContain('<p>Uses <a data-safe="https://a.example">a</a> too.</p>');
    let passes = 0;
    while (!doc.settled && passes++ < 10) rendered(doc, text, true, 0);
    expect(passes).toBe(2);
    expect(rendered(doc, text)).toBe(whole(text));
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
    ['between definitions one a line', '[a]: /a\n[b]: /b "B"\n[c]:\n/c\n', ['[a]: /a\n', '[b]: /b "B"\n', '[c]:\n/c\n']],
    ['not in a paragraph that looks like definitions', 'p\n[a]: /a\n[b]: /b\n', ['p\n[a]: /a\n[b]: /b\n']],
  ])('%s', (_name, text, want) => {
    expect(cut(text)).toEqual(want);
  });
});
