import { Children, Fragment, isValidElement, type ReactElement, type ReactNode } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it } from 'vitest';
import { BlockCutter, MarkdownDoc, parseMarkdown } from '../../src/chat/markdown';
import { edgeCases, lateDefinitions } from './fixtures/answers';
import { components, rendered, whole } from './fixtures/render';

/** The blocks of a rendered answer, as elements (inside the groups that hold them). */
function blocksOf(node: ReactNode): ReactElement[] {
  const out: ReactElement[] = [];
  const walk = (n: ReactNode) => {
    if (!isValidElement<{ children?: ReactNode }>(n)) return;
    if (typeof n.key === 'string' && n.key.startsWith('b')) out.push(n);
    else Children.forEach(n.props.children, walk);
  };
  walk(node);
  return out;
}

const childrenOf = (n: ReactNode): ReactNode[] => {
  if (!isValidElement<{ children?: ReactNode }>(n)) return [];
  const c = n.props.children;
  return Array.isArray(c) ? c : [c];
};

/** How many elements React looks at to bring `before` to `next`: it skips an element it was given before. */
function visited(next: ReactNode, before: ReactNode): number {
  if (next === before || !isValidElement(next)) return 0;
  const old = new Map(childrenOf(before).filter(isValidElement).map((k) => [k.key, k]));
  const kids = childrenOf(next);
  return 1 + kids.length + kids.reduce<number>((sum, k) => sum + (isValidElement(k) ? visited(k, old.get(k.key)) : 0), 0);
}

const paragraphs = (count: number) => Array.from({ length: count }, (_, i) => `Paragraph ${i} with [docs].`).join('\n\n');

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
    // Labels as the parser identifies them: escapes kept, blanks at the ends dropped.
    ['a label with an escaped bracket, defined after', 'See [a\\]].\n\n[a\\]]: /u\n', 1],
    ['a label with an escaped bracket, defined before', '[ref\\[]: /uri\n\n[foo][ref\\[]\n', 1],
    ['a label with a blank before a caret', 'Use [ ^x].\n\n[ ^x]: /u\n', 1],
    ['a label ending in a backslash', 'Use [b\\ ].\n\n[b\\ ]: /u\n', 1],
    // Lines that look like definitions but continue a paragraph.
    ['a bracket in a label', '[a[]: /u\n[b]\n\n[b]: /v\n', 1],
    ['a blank label', '[ ]: /u\n[b]: /v\n\n[b]\n', 1],
    ['a destination with an open parenthesis', '[a]: /u(\n[b]: /v\n\n[b]\n', 1],
    ['a delimiter row under a definition', '[a]: /u\n[b]: /v\n| - |\n\n[b] [a]\n', 1],
    // Stand-in definitions that what the block holds must not take in.
    ['a last line that opens a fence', '[a]: /u\n\n[a]\n```', 1],
    ['a last line that opens an HTML block', '[a]: /u\n\n[a]\n<!--', 1],
    ['indented code at the start of a block that calls a later footnote', '    code\n\nUse [^n].\n\n[^n]: note\n', 1],
    // After indented code the parser reads the next line as interrupting it.
    ['a list not starting at 1 after indented code', '    code\n\n2. x\n\n12. y\n', 1],
    ['an empty list item after indented code', '    code\n\n-\n  x\n', 1],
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

  it('shows on the page, streamed then complete, what a parse of the whole text shows', async () => {
    const { render, act, waitFor } = await import('@testing-library/react');
    const { MarkdownAnswer, answerComponents } = await import('../../src/chat/MarkdownAnswer');
    const { default: Markdown } = await import('react-markdown');
    const { default: remarkGfm } = await import('remark-gfm');
    // Enough blocks for several runs.
    const text = `${lateDefinitions}\n${paragraphs(40)}\n\n${edgeCases}`;
    const want = render(<Markdown remarkPlugins={[remarkGfm]} components={answerComponents}>{text}</Markdown>).container.innerHTML;
    const view = render(<MarkdownAnswer text="" streaming />);
    for (const end of prefixes(text, 97)) act(() => view.rerender(<MarkdownAnswer text={text.slice(0, end)} streaming />));
    act(() => view.rerender(<MarkdownAnswer text={text} />));
    const answer = view.container.querySelector('.chat-md')!;
    await waitFor(() => expect(answer.getAttribute('aria-busy')).toBeNull());
    const shown = answer.cloneNode(true) as Element;
    expect(shown.querySelectorAll(':scope > .md-run > .md-run').length).toBeGreaterThan(1);
    for (const run of Array.from(shown.querySelectorAll('.md-run')).reverse()) run.replaceWith(...Array.from(run.childNodes));
    expect(shown.innerHTML).toBe(want);
  });

  it.each([
    ['paragraphs, then definitions', `${paragraphs(40)}\n\n[docs]: /d\n`, true],
    ['definitions, then paragraphs', `${Array.from({ length: 20 }, (_, i) => `[d${i}]: /d`).join('\n')}\n\n${paragraphs(20)}\n`, true],
    ['paragraphs with a footnote, which come last', `${paragraphs(30)} Noted[^n].\n\n[^n]: The note.\n`, false],
  ])('marks the runs of the first and the last block drawn, for the margins at the ends (%s)', async (_name, text, lastMarked) => {
    const { render, act } = await import('@testing-library/react');
    const doc = new MarkdownDoc(components, { runClass: 'md-run' });
    const view = render(<Fragment>{doc.update('', false)}</Fragment>);
    for (const end of prefixes(text, 23)) act(() => view.rerender(<Fragment>{doc.update(text.slice(0, end), end < text.length)}</Fragment>));
    const blocks = Array.from(view.container.querySelectorAll(':scope > .md-run > .md-run > *'));
    expect(view.container.querySelectorAll('.md-run-first')).toHaveLength(1);
    expect(view.container.querySelector('.md-run-first > :first-child')).toBe(blocks[0]);
    expect(view.container.querySelectorAll('.md-run-last')).toHaveLength(lastMarked ? 1 : 0);
    if (lastMarked) expect(view.container.querySelector('.md-run-last > :last-child')).toBe(blocks[blocks.length - 1]);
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
    const text = 'Uses [a].\n\nUses [b].\n\nUses [a] too.\n\nEnd.\n\n[a]: https://a.example\n[b]: https://b.example\n';
    const doc = new MarkdownDoc(components);
    rendered(doc, 'Uses [a].\n\nUses [b].\n\nUses [a] too.\n\nEnd.\n', false);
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

  it('parses only the open block, once a piece, while the answer streams', () => {
    const parsed: string[] = [];
    const doc = new MarkdownDoc(components, { parse: (t) => (parsed.push(t), parseMarkdown(t)) });
    const text = `${lateDefinitions}\n`.repeat(6);
    let longest = 0;
    let pieces = 0;
    for (const end of prefixes(text, 5)) {
      parsed.length = 0;
      const prefix = text.slice(0, end);
      doc.update(prefix, false);
      expect(parsed.length, JSON.stringify(prefix.slice(-40))).toBeLessThanOrEqual(1);
      if (parsed.length === 0) continue;
      pieces++;
      // Any stand-in definitions come first, apart; then the end of the answer.
      const body = parsed[0].slice(parsed[0].startsWith('[') ? parsed[0].indexOf('<!---->\n\n') + 9 : 0);
      expect(prefix.endsWith(body)).toBe(true);
      longest = Math.max(longest, body.length);
    }
    // Each piece that changed the text; the largest block of the answer at most, not the answer.
    expect(pieces).toBeGreaterThan(text.length / 6);
    expect(longest).toBeLessThan(300);
    expect(text.length).toBeGreaterThan(4000);
  });

  it('parses a long run of definitions that came in one piece a few lines at a time', () => {
    const parsed: string[] = [];
    const doc = new MarkdownDoc(components, { parse: (t) => (parsed.push(t), parseMarkdown(t)) });
    const defs = Array.from({ length: 200 }, (_, i) => `[d${i}]: https://example.org/${i} "Title ${i}"\n`).join('');
    const text = `Uses [d7] and [d150].\n\n${defs}\nEnd.\n`;
    doc.update(text.slice(0, 30), false);
    parsed.length = 0;
    expect(rendered(doc, text)).toBe(whole(text));
    // The parser reads a run of definitions in one paragraph slower the longer it is.
    expect(Math.max(...parsed.map((p) => p.length))).toBeLessThan(200);
    expect(parsed.reduce((n, p) => n + p.length, 0)).toBeLessThan(3 * text.length);
  });

  it('hands React a tree in which a piece changes only the path to the open block', () => {
    const doc = new MarkdownDoc(components);
    const text = Array.from({ length: 1200 }, (_, i) => `Paragraph ${i} with [r${i % 7}] and a note[^n${i % 5}].`).join('\n\n');
    let before = doc.update(text.slice(0, -30), false);
    for (const end of [-25, -20, -3, text.length]) {
      const next = doc.update(text.slice(0, end), false);
      expect(visited(next, before)).toBeLessThan(100);
      before = next;
    }
  });

  it('compares only the text after the finished blocks while streaming, and a final text whole', () => {
    const finished = `${paragraphs(40)}\n\n`;
    const edited = finished.replace('Paragraph 0', 'Paragraph Z');
    const doc = new MarkdownDoc(components);
    const first = blocksOf(doc.update(`${finished}Open`, false));
    // A streaming text only grows: what the finished blocks hold is not read again, whatever the length of the answer.
    expect(blocksOf(doc.update(`${edited}Open block`, false))[0]).toBe(first[0]);
    expect(rendered(doc, `${edited}Open block`)).toBe(whole(`${edited}Open block`));
    // A change in the open block starts over.
    const open = new MarkdownDoc(components);
    rendered(open, `${finished}Open`, false);
    expect(rendered(open, `${finished}Over`, false)).toBe(whole(`${finished}Over`));
    // A final text compared before is compared again once the blocks were read anew from another.
    const again = new MarkdownDoc(components);
    rendered(again, `${finished}Open`);
    rendered(again, edited, false);
    expect(rendered(again, `${finished}Open`)).toBe(whole(`${finished}Open`));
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
    return c.starts.map((start, i) => text.slice(i ? c.starts[i - 1] : 0, start)).concat(text.slice(c.openStart));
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
    [
      'between definitions of every form',
      "[a]: <x y> 'T'\n[b\\]]: /u(v) (T)\n[c]: /c \"t \\\" t\"\n[d]: <>\n",
      ["[a]: <x y> 'T'\n", '[b\\]]: /u(v) (T)\n', '[c]: /c "t \\" t"\n', '[d]: <>\n'],
    ],
    ['not after a bracket in a label', '[a[]: /u\n[b]: /v\n', ['[a[]: /u\n[b]: /v\n']],
    ['not after a blank label', '[ ]: /u\n[b]: /v\n', ['[ ]: /u\n[b]: /v\n']],
    ['not after unbalanced parentheses', '[a]: /u(\n[b]: /v\n', ['[a]: /u(\n[b]: /v\n']],
    ['not after a title that goes on', '[a]: /u "t\n[b]: /v\n', ['[a]: /u "t\n[b]: /v\n']],
    ['not after a title that touches the destination', '[a]: <u>"t"\n[b]: /v\n', ['[a]: <u>"t"\n[b]: /v\n']],
  ])('%s', (_name, text, want) => {
    expect(cut(text)).toEqual(want);
  });
});
