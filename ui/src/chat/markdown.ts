// Renders a growing Markdown answer without parsing it whole at every piece.
//
// The text is cut into top-level blocks at blank lines that nothing can carry
// across (outside fenced code and multi-line HTML blocks, and not between the
// items of a list). A finished block is parsed and rendered once and kept; only
// the open block at the end is rendered again as text arrives. What ties blocks
// together is handled here so that the result is exactly that of a parse of the
// whole text: reference links and footnotes whose definitions come later (a
// block is rendered again once a label it mentions gets defined), footnote
// numbers (each block's conversion starts from the calls of the blocks before
// it), and the footnote section at the end.
import type { Definition, FootnoteDefinition, FootnoteReference, Nodes as MdNodes, Root as MdRoot, RootContent } from 'mdast';
import type { Element as HElement, Nodes as HNodes, Root as HRoot } from 'hast';
import { toJsxRuntime, type Components } from 'hast-util-to-jsx-runtime';
import { urlAttributes } from 'html-url-attributes';
import { toHast } from 'mdast-util-to-hast';
import { createContext, createElement, Fragment, useContext, useSyncExternalStore, type ReactElement, type ReactNode } from 'react';
import { jsx, jsxs } from 'react/jsx-runtime';
import { defaultUrlTransform } from 'react-markdown';
import remarkGfm from 'remark-gfm';
import remarkParse from 'remark-parse';
import { unified } from 'unified';

export type MarkdownComponents = Partial<Components>;

const processor = unified().use(remarkParse).use(remarkGfm);

export function parseMarkdown(text: string): MdRoot {
  return processor.parse(text) as MdRoot;
}

// Markdown of every kind an answer holds, to get the parser and the converter
// going before the first answer needs them.
const warmUpText = [
  '# Title',
  'Text with **bold**, *em*, ~~strike~~, `code`, [a link](https://example.org), [ref][r], www.example.org and a note[^n].',
  '- item\n  - nested\n1. one\n- [x] done',
  '> quote',
  '| a | b |\n| - | :-: |\n| 1 | 2 |',
  '```js\nconst x = 1;\n```',
  '<b>html</b>',
  '[r]: https://example.org\n[^n]: note',
].join('\n\n');

/** Parses and converts a small sample once, when the page has a moment to spare. */
export function warmUpMarkdown(): void {
  const run = () => void toHast(parseMarkdown(warmUpText), { allowDangerousHtml: true });
  if (typeof requestIdleCallback === 'function') requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 0);
}

// ---------------------------------------------------------------------------
// Cutting the text into blocks.

function indentOf(line: string): number {
  let col = 0;
  for (const c of line) {
    if (c === ' ') col++;
    else if (c === '\t') col += 4 - (col % 4);
    else break;
  }
  return col;
}

const blankLine = /^[ \t]*$/;
const listMarker = /^ {0,3}(?:[-+*]|\d{1,9}[.)])(?:[ \t]|$)/;
const fenceOpen = /^ {0,3}(`{3,}|~{3,})(.*)$/;
// A link definition that is whole on its line: label, destination and perhaps a title.
const wholeDefinition = /^ {0,3}\[(?!\^)(?:[^\]\\]|\\.)+\]:[ \t]*(?:<[^<>\n]*>|[^\s<][^\s]*)(?:[ \t]+(?:"(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|\((?:[^()\\]|\\.)*\)))?[ \t]*$/;
// HTML blocks that may hold blank lines, with the text that ends each.
const htmlBlocks: [RegExp, RegExp][] = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[ \t>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

/** Finds where finished top-level blocks end, reading each line once. */
export class BlockCutter {
  /** End offsets of the finished blocks; the open block runs from the last one to the end. */
  readonly ends: number[] = [];
  private next = 0;
  private fence: { char: string; len: number } | null = null;
  private htmlEnd: RegExp | null = null;
  private afterBlank = false;
  private listOpen = false;
  /** Every line of the open block so far is a whole link definition. */
  private allDefinitions = false;

  /** The offset where the open block starts. */
  get openStart(): number {
    return this.ends.length ? this.ends[this.ends.length - 1] : 0;
  }

  /** The text ends inside fenced code or a multi-line HTML block. */
  get inVerbatim(): boolean {
    return this.fence !== null || this.htmlEnd !== null;
  }

  /** Takes the text so far; it must extend the text given before. */
  update(text: string): void {
    for (let nl = text.indexOf('\n', this.next); nl !== -1; nl = text.indexOf('\n', this.next)) {
      let line = text.slice(this.next, nl);
      if (line.endsWith('\r')) line = line.slice(0, -1);
      this.line(line, this.next);
      this.next = nl + 1;
    }
  }

  private line(line: string, at: number) {
    if (this.fence) {
      const close = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(line);
      if (close && close[1][0] === this.fence.char && close[1].length >= this.fence.len) this.fence = null;
      return;
    }
    if (this.htmlEnd) {
      if (this.htmlEnd.test(line)) this.htmlEnd = null;
      return;
    }
    if (blankLine.test(line)) {
      this.afterBlank = true;
      return;
    }
    const indent = indentOf(line);
    const marker = listMarker.test(line);
    const definition = wholeDefinition.test(line);
    // A run of definitions, one a line, is cut between them: they hold nothing of each other.
    const nextDefinition = this.allDefinitions && !this.afterBlank && line.startsWith('[') && !line.startsWith('[^');
    if (((this.afterBlank && indent === 0 && !(marker && this.listOpen)) || nextDefinition) && at > this.openStart) {
      this.ends.push(at);
      this.listOpen = false;
      this.allDefinitions = true;
    } else if (at === 0) {
      this.allDefinitions = true;
    }
    this.allDefinitions &&= definition;
    this.afterBlank = false;
    if (marker) this.listOpen = true;
    if (indent > 3) return;
    const fence = fenceOpen.exec(line);
    if (fence && !(fence[1][0] === '`' && fence[2].includes('`'))) {
      this.fence = { char: fence[1][0], len: fence[1].length };
      return;
    }
    for (const [start, end] of htmlBlocks) {
      const m = start.exec(line);
      if (m) {
        if (!end.test(line.slice(m[0].length))) this.htmlEnd = end;
        return;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Labels that tie blocks together.

/** A label as the parser identifies it: blanks collapsed, case folded. */
export function labelId(label: string): string {
  return label
    .replace(/[\t\n\r ]+/g, ' ')
    .replace(/^ | $/g, '')
    .toLowerCase()
    .toUpperCase()
    .toLowerCase();
}

const bracketed = /\[((?:[^[\]\\]|\\[\s\S])*)\]/g;

/** Every text in brackets that could be a reference: link labels, and footnote labels with a leading "^". */
function candidateLabels(text: string): Set<string> {
  const out = new Set<string>();
  for (const m of text.matchAll(bracketed)) {
    const inner = m[1];
    if (inner.startsWith('^')) out.add('^' + labelId(inner.slice(1)));
    out.add(labelId(inner));
  }
  return out;
}

interface Definitions {
  links: Map<string, Definition>;
  notes: Map<string, FootnoteDefinition>;
  /** The source of each footnote definition, which its footnote section shows. */
  noteSource: Map<string, string>;
}

const emptyDefs = (): Definitions => ({ links: new Map(), notes: new Map(), noteSource: new Map() });

/** The definitions of a tree that end by offset `upTo` of its text. */
function collectDefinitions(tree: MdNodes, text: string, into: Definitions, upTo = Infinity): void {
  const walk = (node: MdNodes) => {
    const ended = (node.position?.end.offset ?? 0) <= upTo;
    if (node.type === 'definition' && ended && !into.links.has(node.identifier)) into.links.set(node.identifier, node);
    if (node.type === 'footnoteDefinition' && ended && !into.notes.has(node.identifier)) {
      into.notes.set(node.identifier, node);
      const p = node.position;
      into.noteSource.set(node.identifier, p ? text.slice(p.start.offset, p.end.offset) : JSON.stringify(node));
    }
    if ('children' in node) for (const child of node.children) walk(child as MdNodes);
  };
  walk(tree);
}

/** Footnote calls of a tree in document order, outside footnote definitions. */
function footnoteCalls(nodes: RootContent[]): string[] {
  const calls: string[] = [];
  const walk = (node: MdNodes) => {
    if (node.type === 'footnoteDefinition') return;
    if (node.type === 'footnoteReference') calls.push(String(node.identifier).toUpperCase());
    if ('children' in node) for (const child of node.children) walk(child as MdNodes);
  };
  for (const n of nodes) walk(n);
  return calls;
}

// ---------------------------------------------------------------------------
// Footnote numbers.
//
// A footnote's number is its place among the first calls of each footnote in
// the whole text, and a repeated call's anchor counts the calls before it. So
// that a definition arriving late does not make every later block render
// again, a block's footnote calls are drawn by FootnoteRef, which takes its
// number from the answer's numbering.

interface CallState {
  order: string[];
  counts: Map<string, number>;
}

const callKey = (s: CallState) => s.order.map((id) => `${id}*${s.counts.get(id)}`).join('\u0001');

/** A paragraph of footnote calls that brings the converter's numbering to the given state. */
function priorCalls(state: CallState): RootContent | null {
  if (state.order.length === 0) return null;
  const children: FootnoteReference[] = [];
  for (const id of state.order) {
    for (let i = 0; i < (state.counts.get(id) ?? 0); i++) children.push({ type: 'footnoteReference', identifier: id, label: id });
  }
  return { type: 'paragraph', children };
}

/** The number and repeat count of every footnote call, by "block:call". */
class FootnoteNumbers {
  private numbers = new Map<string, string>();
  private listeners = new Set<() => void>();
  private changed = false;

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  get(key: string): string {
    return this.numbers.get(key) ?? '1:1';
  }

  set(next: Map<string, string>) {
    if (next.size === this.numbers.size && Array.from(next).every(([k, v]) => this.numbers.get(k) === v)) return;
    this.numbers = next;
    this.changed = true;
  }

  /** Tells the calls already on screen about new numbers (after a commit). */
  publish() {
    if (!this.changed) return;
    this.changed = false;
    for (const l of Array.from(this.listeners)) l();
  }
}

interface FootnoteContextValue {
  numbers: FootnoteNumbers;
  components: MarkdownComponents;
}

const FootnoteContext = createContext<FootnoteContextValue | null>(null);

/** Stands in the hast of a block for one footnote call; FootnoteRef draws it. */
const footnoteTag = 'corvane-footnote-ref';

interface FootnoteData {
  sup: HElement;
  key: string;
}

function FootnoteRef({ node }: { node?: HElement }) {
  const ctx = useContext(FootnoteContext);
  const data = node?.data as unknown as FootnoteData;
  const get = () => ctx!.numbers.get(data.key);
  const value = useSyncExternalStore(ctx!.numbers.subscribe, get, get);
  const [n, repeat] = value.split(':');
  const link = data.sup.children[0] as HElement;
  const href = String(link.properties.href ?? '');
  const safeId = href.slice(href.indexOf('fn-') + 3);
  const id = `user-content-fnref-${safeId}${Number(repeat) > 1 ? `-${repeat}` : ''}`;
  const sup: HElement = {
    ...data.sup,
    children: [{ ...link, properties: { ...link.properties, id }, children: [{ type: 'text', value: n }] }],
  };
  const root: HRoot = { type: 'root', children: [sup] };
  finishHast(root);
  return jsxOf(root, ctx!.components);
}

// ---------------------------------------------------------------------------
// Rendering a block.

const isFootnoteSection = (n: HNodes | undefined) =>
  n?.type === 'element' && n.tagName === 'section' && (n as HElement).properties?.dataFootnotes !== undefined;

/** The last steps of the page's Markdown renderer: raw HTML as text, then the URL filter. */
function finishHast(node: HNodes): void {
  if (!('children' in node)) return;
  node.children.forEach((child, i) => {
    if (child.type === 'raw') {
      (node.children as HNodes[])[i] = { type: 'text', value: child.value };
      return;
    }
    if (child.type === 'element') {
      for (const key of Object.keys(urlAttributes)) {
        const test = urlAttributes[key];
        if (Object.prototype.hasOwnProperty.call(child.properties, key) && (test === null || test.includes(child.tagName))) {
          child.properties[key] = defaultUrlTransform(String(child.properties[key] || ''));
        }
      }
    }
    finishHast(child);
  });
}

/** The footnote calls of a converted block, replaced by stand-ins numbered by the answer. */
function standInCalls(node: HNodes, block: number, next: { call: number }): void {
  if (!('children' in node)) return;
  node.children.forEach((child, i) => {
    if (child.type !== 'element') return;
    const link = child.children[0];
    if (child.tagName === 'sup' && link?.type === 'element' && link.properties?.dataFootnoteRef !== undefined) {
      const data: FootnoteData = { sup: child, key: `${block}:${next.call++}` };
      (node.children as HNodes[])[i] = { type: 'element', tagName: footnoteTag, properties: {}, children: [], data: data as never };
      return;
    }
    standInCalls(child, block, next);
  });
}

function convert(children: RootContent[], block: number): HRoot {
  const out = (toHast({ type: 'root', children }, { allowDangerousHtml: true }) as HRoot).children;
  if (isFootnoteSection(out[out.length - 1])) out.splice(out.length - 2, 2);
  const root: HRoot = { type: 'root', children: out };
  standInCalls(root, block, { call: 0 });
  finishHast(root);
  return root;
}

function jsxOf(root: HRoot, components: MarkdownComponents): ReactElement {
  return toJsxRuntime(root, {
    Fragment,
    components,
    ignoreInvalidStyle: true,
    jsx,
    jsxs,
    passKeys: true,
    passNode: true,
  }) as ReactElement;
}

interface Block {
  text: string;
  /** Labels the block could refer to; footnote labels with a leading "^". */
  labels: Set<string>;
  /** Its own definitions (the same whatever else is defined). */
  defs: Definitions;
  /** The parse without stand-in definitions, when one was needed. */
  plain: MdRoot | null;
  /** Labels the block defines itself (footnotes with a leading "^"): its own parse reads them. */
  ownLabels: Set<string>;
  parseKey?: string;
  tree?: MdRoot;
  /** Its definitions were read to its end (not only to its last finished line). */
  defsComplete: boolean;
  /** Footnote definitions of the current parse, whose content may refer to labels defined elsewhere. */
  notes: Map<string, FootnoteDefinition>;
  calls: string[];
  produces: boolean;
  renderKey?: string;
  /** Whether the render is preceded by a line break (nodes came before it). */
  separated?: boolean;
  defsVersion?: number;
  element?: ReactNode;
}

// A line that may hold a definition, after any quote or list markers.
const definitionLike = /^[ \t>]*(?:(?:[-+*]|\d{1,9}[.)])[ \t]+)?[ \t>]*\[(?:[^\]\\]|\\.)+\]:/m;

function newBlock(text: string, defsUpTo = text.length): Block {
  const defs = emptyDefs();
  // Only a block that may define something is parsed before the definitions elsewhere are known.
  const plain = definitionLike.test(text) ? parseMarkdown(text) : null;
  const ownLabels = new Set<string>();
  if (plain) {
    collectDefinitions(plain, text, defs, defsUpTo);
    const all = emptyDefs();
    collectDefinitions(plain, text, all);
    for (const id of all.links.keys()) ownLabels.add(id);
    for (const id of all.notes.keys()) ownLabels.add(`^${id}`);
  }
  return { text, labels: candidateLabels(text), defs, plain, ownLabels, defsComplete: defsUpTo >= text.length, notes: defs.notes, calls: [], produces: true };
}

const hasDefs = (d: Definitions) => d.links.size > 0 || d.notes.size > 0;

function defsSignature(d: Definitions): string {
  const links = Array.from(d.links.values(), (x) => `${x.identifier}=${x.url}"${x.title ?? ''}`);
  const notes = Array.from(d.notes.keys(), (id) => `${id}=${d.noteSource.get(id)}`);
  return links.join('\u0001') + '\u0002' + notes.join('\u0001');
}

function mergeDefs(into: Definitions, from: Definitions) {
  for (const [id, d] of from.links) if (!into.links.has(id)) into.links.set(id, d);
  for (const [id, d] of from.notes) {
    if (!into.notes.has(id)) {
      into.notes.set(id, d);
      into.noteSource.set(id, from.noteSource.get(id) ?? '');
    }
  }
}

/**
 * One Markdown answer. `update` takes the whole text each time and gives the
 * rendered answer; when the text extends the previous one, only the new part
 * is read and only what changed is rendered again. While the text streams, a
 * block is drawn with the definitions known when it was finished; those that
 * come later reach it once the text is final.
 */
export class MarkdownDoc {
  private cutter = new BlockCutter();
  private text = '';
  private finished: Block[] = [];
  private open: Block | null = null;
  /** Definitions of the finished blocks, the first of each label winning. */
  private finishedDefs = emptyDefs();
  private finishedVersion = 0;
  private defsSig = '';
  private defsVersion = 0;
  private footerKey = '';
  private footer: ReactNode = null;
  private readonly numbers = new FootnoteNumbers();
  private readonly context: FootnoteContextValue;

  constructor(private readonly components: MarkdownComponents) {
    this.context = { numbers: this.numbers, components };
    this.components = { ...components, [footnoteTag]: FootnoteRef } as MarkdownComponents;
  }

  /** Blocks drawn before a definition they use came, and not drawn again yet. */
  private stale = false;

  /** Every block is drawn with every definition the text holds. */
  get settled(): boolean {
    return !this.stale;
  }

  /**
   * `final`: the text is complete, and a definition on its last line counts.
   * Blocks already drawn take definitions that came after them only then,
   * within `budgetMs` per update, newest first; the rest stay as they are
   * (`settled` is false) until the next update.
   */
  update(text: string, final = true, budgetMs = Infinity): ReactNode {
    if (!text.startsWith(this.text)) {
      this.cutter = new BlockCutter();
      this.finished = [];
      this.open = null;
      this.finishedDefs = emptyDefs();
      this.finishedVersion++;
    }
    this.text = text;
    this.cutter.update(text);

    const ends = this.cutter.ends;
    for (let i = this.finished.length; i < ends.length; i++) {
      const blockText = text.slice(i === 0 ? 0 : ends[i - 1], ends[i]);
      const block = this.open && this.open.text === blockText && this.open.defsComplete ? this.open : newBlock(blockText);
      if (hasDefs(block.defs)) {
        mergeDefs(this.finishedDefs, block.defs);
        this.finishedVersion++;
      }
      this.finished.push(block);
    }
    const openText = text.slice(this.cutter.openStart);
    const defsUpTo = final ? openText.length : openText.lastIndexOf('\n') + 1;
    if (openText === '') this.open = null;
    else if (
      !this.open ||
      this.open.text !== openText ||
      this.open.defsComplete !== (defsUpTo >= openText.length) ||
      this.finished[this.finished.length - 1] === this.open
    ) {
      this.open = newBlock(openText, defsUpTo);
    }

    let defs = this.finishedDefs;
    if (this.open && hasDefs(this.open.defs)) {
      defs = emptyDefs();
      mergeDefs(defs, this.finishedDefs);
      mergeDefs(defs, this.open.defs);
    }
    const sig = `${this.finishedVersion}\u0004${this.open && hasDefs(this.open.defs) ? defsSignature(this.open.defs) : ''}`;
    if (sig !== this.defsSig) {
      this.defsSig = sig;
      this.defsVersion++;
    }

    const blocks = this.open ? [...this.finished, this.open] : this.finished;
    // Newest blocks first: they are the ones in view while an answer streams.
    const started = performance.now();
    let redrawn = 0;
    this.stale = false;
    let producedBefore = blocks.map(() => false);
    let seen = false;
    blocks.forEach((b, i) => {
      producedBefore[i] = seen;
      seen ||= b.produces;
    });
    for (let i = blocks.length - 1; i >= 0; i--) {
      const block = blocks[i];
      const isOpen = block === this.open;
      const fresh = block.element === undefined || block.separated !== producedBefore[i];
      if (!isOpen && !fresh && block.defsVersion === this.defsVersion) continue;
      if (!isOpen && !fresh) {
        // While the text streams, a block already drawn waits for the end to
        // take definitions that came after it: the stream's pace stays even.
        // Then at least one block a round, so that a busy frame makes progress.
        if (!final || (redrawn > 0 && performance.now() - started > budgetMs)) {
          this.stale = true;
          continue;
        }
        redrawn++;
      }
      this.parse(block, defs, isOpen && this.cutter.inVerbatim);
      block.defsVersion = this.defsVersion;
      this.render(block, i, defs, producedBefore[i]);
    }
    // A block whose output appeared or vanished moves the line breaks after it.
    producedBefore = [];
    seen = false;
    for (const b of blocks) {
      producedBefore.push(seen);
      seen ||= b.produces;
    }
    blocks.forEach((block, i) => {
      if (block.separated !== producedBefore[i]) this.render(block, i, defs, producedBefore[i]);
    });

    const items: ReactNode[] = [];
    const calls: CallState = { order: [], counts: new Map() };
    const numbers = new Map<string, string>();
    blocks.forEach((block, i) => {
      items.push(block.element);
      block.calls.forEach((id, j) => {
        if (!calls.counts.has(id)) calls.order.push(id);
        const repeat = (calls.counts.get(id) ?? 0) + 1;
        calls.counts.set(id, repeat);
        numbers.set(`${i}:${j}`, `${calls.order.indexOf(id) + 1}:${repeat}`);
      });
    });
    this.numbers.set(numbers);
    items.push(this.renderFooter(calls, defs, blocks));
    return createElement(FootnoteContext.Provider, { value: this.context }, ...items);
  }

  /** Brings footnote calls already on screen up to date; call once the update is committed. */
  publish(): void {
    this.numbers.publish();
  }

  /** Parses the block so that it reads references to every label defined anywhere. */
  private parse(block: Block, defs: Definitions, dummiesFirst: boolean) {
    const links: Definition[] = [];
    const notes: FootnoteDefinition[] = [];
    for (const label of block.labels) {
      if (block.ownLabels.has(label)) continue;
      if (label.startsWith('^')) {
        const note = defs.notes.get(label.slice(1));
        if (note) notes.push(note);
      }
      const link = defs.links.get(label);
      if (link) links.push(link);
    }
    const parseKey = links.map((d) => d.identifier).join('\u0001') + '\u0002' + notes.map((d) => d.identifier).join('\u0001');
    if (block.tree && block.parseKey === parseKey) return;
    block.parseKey = parseKey;
    // Stand-in definitions make the parser read references to labels defined
    // in other blocks; they are dropped again after the parse.
    const dummies = [
      ...links.map((d) => `[${d.label ?? d.identifier}]: x`),
      ...notes.map((d) => `[^${d.label ?? d.identifier}]: x`),
    ];
    if (dummies.length === 0) {
      block.tree = block.plain ?? parseMarkdown(block.text);
    } else if (dummiesFirst) {
      // The text ends inside fenced code or HTML: anything after it would be inside too.
      const lead = dummies.join('\n\n') + '\n\n';
      const tree = parseMarkdown(lead + block.text);
      tree.children = tree.children.filter((n) => (n.position?.start.offset ?? 0) >= lead.length);
      block.tree = tree;
    } else {
      const tree = parseMarkdown(block.text + '\n\n' + dummies.join('\n\n'));
      tree.children = tree.children.filter((n) => (n.position?.start.offset ?? 0) < block.text.length);
      block.tree = tree;
    }
    block.calls = footnoteCalls(block.tree.children);
    if (block.plain) {
      const own = emptyDefs();
      collectDefinitions(block.tree, block.text, own);
      block.notes = own.notes;
    }
  }

  private render(block: Block, index: number, defs: Definitions, producedBefore: boolean) {
    // Definitions go first, so that the first definition of a label in the whole text wins.
    const used: Definition[] = [];
    for (const label of block.labels) {
      const d = defs.links.get(label);
      if (d) used.push(d);
    }
    const renderKey = [
      block.parseKey,
      used.map((d) => `${d.identifier}=${d.url}"${d.title ?? ''}`).join('\u0001'),
      producedBefore ? 'sep' : '',
    ].join('\u0003');
    block.separated = producedBefore;
    if (block.element !== undefined && block.renderKey === renderKey) return;
    const hast = convert([...used, ...block.tree!.children], index);
    block.produces = hast.children.length > 0;
    block.renderKey = renderKey;
    block.element = createElement(
      Fragment,
      { key: `b${index}` },
      producedBefore && block.produces ? '\n' : null,
      jsxOf(hast, this.components),
    );
  }

  private renderFooter(calls: CallState, defs: Definitions, blocks: Block[]): ReactNode {
    const noted = calls.order.filter((id) => defs.notes.has(id.toLowerCase()));
    if (noted.length === 0) return null;
    const key = `${callKey(calls)}\u0002${this.defsVersion}\u0002${noted.map((id) => defs.noteSource.get(id.toLowerCase())).join('\u0001')}`;
    if (key === this.footerKey) return this.footer;
    // The definitions as their blocks' parses read them, the first of each label winning.
    const notes = new Map<string, FootnoteDefinition>();
    for (const b of blocks) for (const [id, note] of b.notes) if (!notes.has(id)) notes.set(id, note);
    const tree: MdRoot = {
      type: 'root',
      children: [priorCalls(calls)!, ...defs.links.values(), ...notes.values()],
    };
    const out = (toHast(tree, { allowDangerousHtml: true }) as HRoot).children;
    const section = out[out.length - 1];
    const root: HRoot = { type: 'root', children: isFootnoteSection(section) ? [{ type: 'text', value: '\n' }, section] : [] };
    finishHast(root);
    this.footerKey = key;
    this.footer = createElement(Fragment, { key: 'footnotes' }, jsxOf(root, this.components));
    return this.footer;
  }
}
