// Renders a growing Markdown answer without parsing it whole at every piece.
//
// The text is cut into top-level blocks. A cheap line reader proposes where a
// block may end (a blank line that nothing carries across, or the line after a
// link definition that is whole on its own line); a proposal is taken only
// where the parse of the open block shows that the parser ended a block there.
// A piece parses the open block once (a piece that finishes several blocks, a
// few lines at a time): the blocks it finished keep their share of that parse,
// and the rest stays open. Finished blocks are rendered once and kept; their
// React elements keep their identity, grouped in runs of fixed shape so that a
// piece rebuilds only the path to the open block.
//
// What ties blocks together is handled here so that the result is exactly that
// of a parse of the whole text: reference links and footnotes whose definitions
// are in other blocks (stand-in definitions put before a block's text make the
// parser read its references; indexes of the labels each block mentions tell
// which blocks a new definition changes), footnote numbers (kept by the answer
// and read by each call when it is drawn) and the footnote section at the end.
import type { Definition, FootnoteDefinition, FootnoteReference, Nodes as MdNodes, Root as MdRoot, RootContent } from 'mdast';
import type { Element as HElement, Nodes as HNodes, Root as HRoot } from 'hast';
import { toJsxRuntime, type Components } from 'hast-util-to-jsx-runtime';
import { urlAttributes } from 'html-url-attributes';
import { toHast } from 'mdast-util-to-hast';
import {
  createContext,
  createElement,
  Fragment,
  useCallback,
  useContext,
  useSyncExternalStore,
  type ReactElement,
  type ReactNode,
} from 'react';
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
// Proposing where blocks may start.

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
// HTML blocks that may hold blank lines, with the text that ends each.
const htmlBlocks: [RegExp, RegExp][] = [
  [/^ {0,3}<(?:script|pre|style|textarea)(?:[ \t>]|$)/i, /<\/(?:script|pre|style|textarea)>/i],
  [/^ {0,3}<!--/, /-->/],
  [/^ {0,3}<\?/, /\?>/],
  [/^ {0,3}<![A-Za-z]/, />/],
  [/^ {0,3}<!\[CDATA\[/, /\]\]>/],
];

const isSpace = (c: string | undefined) => c === ' ' || c === '\t';
const isControl = (c: string) => c < ' ' || c === '\x7f';

/**
 * Whether a line is a link definition by itself: label, destination and
 * perhaps a title, which no later line can continue. False when in doubt.
 */
function isWholeDefinition(line: string): boolean {
  let i = 0;
  while (i < 3 && line[i] === ' ') i++;
  if (line[i] !== '[' || line[i + 1] === '^') return false;
  // The label: no unescaped bracket, something besides blanks, at most 999 characters.
  let size = 0;
  let seen = false;
  for (i++; line[i] !== ']'; i++) {
    let c = line[i];
    if (c === undefined || c === '[' || ++size > 999) return false;
    if (c === '\\' && (line[i + 1] === '[' || line[i + 1] === ']' || line[i + 1] === '\\')) c = line[++i];
    seen ||= !isSpace(c);
  }
  if (!seen || line[i + 1] !== ':') return false;
  for (i += 2; isSpace(line[i]); i++);
  // The destination: in pointy brackets, or without blanks and with its parentheses balanced.
  if (line[i] === '<') {
    for (i++; line[i] !== '>'; i++) {
      if (line[i] === undefined || line[i] === '<') return false;
      if (line[i] === '\\') i++;
    }
    i++;
  } else {
    const from = i;
    let depth = 0;
    for (; i < line.length && (depth > 0 || !isSpace(line[i])); i++) {
      const c = line[i];
      if (isControl(c) || c === ' ') return false;
      if (c === '\\' && '()\\'.includes(line[i + 1] ?? '')) i++;
      else if (c === '(') depth++;
      else if (c === ')' && --depth < 0) return false;
    }
    if (i === from || depth !== 0) return false;
  }
  const afterDestination = i;
  for (; isSpace(line[i]); i++);
  if (i === line.length) return true;
  // A title, apart from the destination.
  const open = line[i];
  const close = open === '(' ? ')' : open;
  if (i === afterDestination || (open !== '"' && open !== "'" && open !== '(')) return false;
  for (i++; line[i] !== close; i++) {
    if (line[i] === undefined || (open === '(' && line[i] === '(')) return false;
    if (line[i] === '\\') i++;
  }
  for (i++; isSpace(line[i]); i++);
  return i === line.length;
}

/** Finds where top-level blocks may start, reading each line once. */
export class BlockCutter {
  /** Offsets where a block may start, each at the start of a whole line. */
  readonly starts: number[] = [];
  private next = 0;
  private fence: { char: string; len: number } | null = null;
  private htmlEnd: RegExp | null = null;
  private afterBlank = false;
  private listOpen = false;
  /** Every line since the last proposal is a whole link definition. */
  private allDefinitions = false;

  /** The last offset proposed. */
  get openStart(): number {
    return this.starts.length ? this.starts[this.starts.length - 1] : 0;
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
    // A run of definitions, one a line, may be cut between them: they hold nothing of each other.
    const nextDefinition = this.allDefinitions && !this.afterBlank && line.startsWith('[') && !line.startsWith('[^');
    if (((this.afterBlank && indent === 0 && !(marker && this.listOpen)) || nextDefinition) && at > this.openStart) {
      this.starts.push(at);
      this.listOpen = false;
      this.allDefinitions = true;
    } else if (at === 0) {
      this.allDefinitions = true;
    }
    this.allDefinitions &&= isWholeDefinition(line);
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

/**
 * Every text in brackets that could be a reference: link labels, and footnote
 * labels with a leading "^". A label over several lines is also taken without
 * the quote markers that begin its lines.
 */
function candidateLabels(text: string): string[] {
  const out = new Set<string>();
  for (const m of text.matchAll(bracketed)) {
    const inner = m[1];
    if (inner.startsWith('^')) out.add('^' + labelId(inner.slice(1)));
    out.add(labelId(inner));
    if (inner.includes('\n')) out.add(labelId(inner.replace(/\n[ \t>]*/g, ' ')));
  }
  return Array.from(out);
}

/** A definition that makes the parser take `label` as defined (a footnote label has a leading "^"). */
function standIn(label: string, note: boolean): string {
  if (note) return `[${label}]: x`;
  // Blanks at the ends of a label are dropped: they keep a leading "^" from
  // making a footnote, and a trailing backslash from escaping the bracket.
  return `[${label.startsWith('^') ? ' ' : ''}${label}${label.endsWith('\\') ? ' ' : ''}]: x`;
}

/** What a block's parse takes as defined among the labels it mentions. */
interface Reading {
  links: string[];
  notes: string[];
  key: string;
}

function reading(labels: string[], link: (id: string) => boolean, note: (id: string) => boolean): Reading {
  const links = labels.filter(link);
  const notes = labels.filter((l) => l.startsWith('^') && note(l.slice(1)));
  return { links, notes, key: `${links.join('\u0001')}\u0002${notes.join('\u0001')}` };
}

/** Stand-in definitions to put before a block's text, parted from it so that nothing of them continues into it. */
function standIns(r: Reading): string {
  if (r.links.length === 0 && r.notes.length === 0) return '';
  const lines = [...r.links.map((l) => standIn(l, false)), ...r.notes.map((l) => standIn(l, true))];
  // The comment ends a footnote definition that an indented first line would continue.
  return lines.join('\n\n') + '\n\n<!---->\n\n';
}

/** What a block defines and calls. */
interface Found {
  links: Map<string, Definition>;
  notes: Map<string, FootnoteDefinition>;
  /** Footnote calls in document order (upper case), outside footnote definitions. */
  calls: string[];
}

function scan(nodes: RootContent[]): Found {
  const found: Found = { links: new Map(), notes: new Map(), calls: [] };
  const walk = (node: MdNodes, inNote: boolean) => {
    if (node.type === 'definition') {
      if (!found.links.has(node.identifier)) found.links.set(node.identifier, node);
    } else if (node.type === 'footnoteDefinition') {
      if (!found.notes.has(node.identifier)) found.notes.set(node.identifier, node);
      inNote = true;
    } else if (node.type === 'footnoteReference' && !inNote) {
      found.calls.push(String(node.identifier).toUpperCase());
    }
    if ('children' in node) for (const child of node.children) walk(child as MdNodes, inNote);
  };
  for (const n of nodes) walk(n, false);
  return found;
}

const fenced = / {0,3}(?:```|~~~)/y;
const startOf = (n: MdNodes) => n.position?.start.offset ?? 0;
const endOf = (n: MdNodes) => n.position?.end.offset ?? 0;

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
  index: Map<string, number>;
  counts: Map<string, number>;
}

const emptyCalls = (): CallState => ({ order: [], index: new Map(), counts: new Map() });

/** Counts the calls of a block; gives each its "number:repeat" by "block:call". */
function countCalls(state: CallState, calls: string[], block: number, numbers?: FootnoteNumbers) {
  calls.forEach((id, j) => {
    if (!state.index.has(id)) {
      state.index.set(id, state.order.length);
      state.order.push(id);
    }
    const repeat = (state.counts.get(id) ?? 0) + 1;
    state.counts.set(id, repeat);
    numbers?.set(`${block}:${j}`, `${state.index.get(id)! + 1}:${repeat}`);
  });
}

/** A paragraph of footnote calls that brings the converter's numbering to the given state. */
function priorCalls(state: CallState): RootContent {
  const children: FootnoteReference[] = [];
  for (const id of state.order) {
    for (let i = 0; i < (state.counts.get(id) ?? 0); i++) children.push({ type: 'footnoteReference', identifier: id, label: id });
  }
  return { type: 'paragraph', children };
}

/** The number and repeat count of every footnote call, by "block:call". */
class FootnoteNumbers {
  private values = new Map<string, string>();
  private listeners = new Map<string, Set<() => void>>();
  private changed = new Set<string>();

  subscribe(key: string, listener: () => void): () => void {
    let set = this.listeners.get(key);
    if (!set) this.listeners.set(key, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
      if (set.size === 0 && this.listeners.get(key) === set) this.listeners.delete(key);
    };
  }

  get(key: string): string {
    return this.values.get(key) ?? '1:1';
  }

  set(key: string, value: string) {
    if (this.values.get(key) === value) return;
    this.values.set(key, value);
    if (this.listeners.has(key)) this.changed.add(key);
  }

  clear() {
    this.values.clear();
  }

  /** Tells the calls already on screen about new numbers (after a commit). */
  publish() {
    const keys = Array.from(this.changed);
    this.changed.clear();
    for (const key of keys) for (const l of Array.from(this.listeners.get(key) ?? [])) l();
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
  const ctx = useContext(FootnoteContext)!;
  const data = node?.data as unknown as FootnoteData;
  const subscribe = useCallback((l: () => void) => ctx.numbers.subscribe(data.key, l), [ctx, data.key]);
  const get = () => ctx.numbers.get(data.key);
  const value = useSyncExternalStore(subscribe, get, get);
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
  return jsxOf(root, ctx.components);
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

const definitionKey = (d: Definition) => `${d.identifier}=${d.url}"${d.title ?? ''}`;

interface Block {
  index: number;
  /** Where its text starts in the answer. */
  start: number;
  text: string;
  /** Labels it could refer to; footnote labels with a leading "^". */
  labels: string[];
  /** Its nodes, from a parse in which offset + shift is the offset in the answer. */
  nodes: RootContent[];
  shift: number;
  /** The labels its parse read as defined. */
  key: string;
  /** The stand-ins its parse had (the open block's, to parse it again only when they change). */
  standInKey: string;
  own: Found;
  renderKey?: string;
  content?: ReactElement;
  produces: boolean;
  separated?: boolean;
  element?: ReactElement;
}

/** A parse of part of the answer after its stand-ins: all its nodes, and those of the part (offset + shift is the offset in the answer). */
interface Parsed {
  all: RootContent[];
  nodes: RootContent[];
  shift: number;
}

/** How many blocks, or runs of blocks, a run holds. */
const fanOut = 16;

/**
 * One Markdown answer. `update` takes the whole text each time and gives the
 * rendered answer; when the text extends the previous one, only the new part
 * is read and only what changed is rendered again. While the text streams it
 * may only grow (its finished blocks are compared again only once it is
 * final), and a block is drawn with the definitions known when it was
 * finished; those that come later reach it once the text is final.
 */
export class MarkdownDoc {
  private cutter = new BlockCutter();
  private proposed = 0;
  private text = '';
  /** The last final text, compared whole. */
  private checked = '';
  private finished: Block[] = [];
  private open: Block | null = null;
  /** Definitions of the finished blocks, the first of each label winning. */
  private links = new Map<string, Definition>();
  /** The finished block that defines each footnote first. */
  private noteOwners = new Map<string, Block>();
  /** Definitions of the open block that the other blocks see (whole lines while streaming). */
  private openLinks = new Map<string, Definition>();
  private openNotes = new Map<string, FootnoteDefinition>();
  private openSigs = new Map<string, string>();
  /** The finished blocks that mention each label. */
  private users = new Map<string, number[]>();
  /** Blocks that may read a definition differently from how they were drawn. */
  private stale = new Set<number>();
  private calls = emptyCalls();
  private callsVersion = 0;
  private defsVersion = 0;
  private firstProducer = Infinity;
  private lastProducer = -1;
  /** The runs that hold the first and the last block that draw something. */
  private edgeRuns = [-1, -1];
  private groups: (ReactElement | undefined)[][] = [[], []];
  private shown = 0;
  private footerKey = '';
  private footer: ReactNode = null;
  private readonly numbers = new FootnoteNumbers();
  private readonly context: FootnoteContextValue;
  private readonly components: MarkdownComponents;

  private readonly parse: (text: string) => MdRoot;
  private readonly runClass?: string;

  /**
   * `runClass`: the blocks go in runs of a fixed shape (16 blocks, 16 runs of
   * those), drawn as elements of that class, so that the page lays out again
   * only the runs that changed; without it the runs draw nothing of their own.
   * `parse` is the parser (a test may count what it reads).
   */
  constructor(components: MarkdownComponents, options: { runClass?: string; parse?: (text: string) => MdRoot } = {}) {
    this.context = { numbers: this.numbers, components };
    this.components = { ...components, [footnoteTag]: FootnoteRef } as MarkdownComponents;
    this.parse = options.parse ?? parseMarkdown;
    this.runClass = options.runClass;
  }

  /** Every block is drawn with every definition the text holds. */
  get settled(): boolean {
    return this.stale.size === 0;
  }

  /**
   * `final`: the text is complete, and a definition on its last line counts.
   * Blocks already drawn take definitions that came after them only then,
   * within `budgetMs` per update, newest first; the rest stay as they are
   * (`settled` is false) until the next update.
   */
  update(text: string, final = true, budgetMs = Infinity): ReactNode {
    if (!this.continues(text, final)) this.reset();
    this.text = text;
    if (final) this.checked = text;
    this.cutter.update(text);
    const upTo = final ? text.length : text.lastIndexOf('\n') + 1;
    const openStart = this.openStart();
    const openText = text.slice(openStart);
    const found: Block[] = [];
    if (openText === '') {
      this.open = null;
    } else {
      const labels = this.open?.start === openStart && this.open.text === openText ? this.open.labels : candidateLabels(openText);
      const stand = this.standInsFor(labels);
      if (!this.open || this.open.text !== openText || this.open.standInKey !== stand.key) {
        found.push(...this.parseOpen(openStart, openText, labels, stand));
      }
    }
    this.proposed = this.cutter.starts.length;
    // Parsed apart, the open block would have had stand-ins for what the blocks before it define.
    if (found.length > 1) this.open!.standInKey = this.standInsFor(this.open!.labels).key;
    this.openDefinitions(upTo);
    for (const block of found.slice(0, -1)) this.finish(block);

    if (this.open) this.render(this.open);
    if (final) this.redrawStale(budgetMs);
    const footer = this.renderFooter(this.numberOpen());
    return createElement(FootnoteContext.Provider, { value: this.context }, ...this.assemble(), footer);
  }

  /** Brings footnote calls already on screen up to date; call once the update is committed. */
  publish(): void {
    this.numbers.publish();
  }

  /** Where the open block starts: the end of the finished ones. */
  private openStart(): number {
    const last = this.finished[this.finished.length - 1];
    return last ? last.start + last.text.length : 0;
  }

  /**
   * Whether `text` extends the text the blocks were read from. While the text
   * streams its caller only appends to it, so only what follows the finished
   * blocks is compared and the cost of a piece does not grow with the answer;
   * a final text is also compared with each finished block, once.
   */
  private continues(text: string, final: boolean): boolean {
    const before = this.text;
    const from = this.openStart();
    if (text.length < before.length || text.slice(from, before.length) !== before.slice(from)) return false;
    if (!final || text === this.checked) return true;
    return this.finished.every((b) => text.slice(b.start, b.start + b.text.length) === b.text);
  }

  private reset() {
    this.cutter = new BlockCutter();
    this.proposed = 0;
    this.checked = '';
    this.finished = [];
    this.open = null;
    this.links.clear();
    this.noteOwners.clear();
    this.openLinks.clear();
    this.openNotes.clear();
    this.openSigs.clear();
    this.users.clear();
    this.stale.clear();
    this.calls = emptyCalls();
    this.callsVersion++;
    this.defsVersion++;
    this.firstProducer = Infinity;
    this.lastProducer = -1;
    this.edgeRuns = [-1, -1];
    this.groups = [[], []];
    this.numbers.clear();
  }

  private parseWith(text: string, start: number, r: Reading): Parsed {
    const lead = standIns(r);
    const all = this.parse(lead + text).children;
    return { all, nodes: all.filter((n) => startOf(n) >= lead.length), shift: start - lead.length };
  }

  /**
   * Parses the open block, and cuts it where the cutter proposed and no node
   * of the parse runs across: gives the blocks it finished (their definitions
   * taken into the answer's), then the open one. The text is parsed once;
   * with several proposals, a parse reaches only to the end of the line after
   * the first, so that a long run of short blocks (definitions one a line,
   * which the parser reads slower the longer the run) is not read as one.
   */
  private parseOpen(openStart: number, openText: string, labels: string[], stand: Reading): Block[] {
    const proposals = this.cutter.starts.slice(this.proposed).filter((at) => at > openStart);
    const blocks: Block[] = [];
    let from = openStart;
    for (const at of proposals.slice(0, -1)) {
      const part = this.text.slice(from, this.text.indexOf('\n', at) + 1);
      const partStand = this.standInsFor(candidateLabels(part));
      const parsed = this.parseWith(part, from, partStand);
      if (!this.endsBlock(parsed.nodes, parsed.shift, at)) break;
      const [block] = this.cut(from, [at], parsed, partStand, blocks.length);
      this.addDefinitions(block);
      blocks.push(block);
      from = at;
    }
    const restLabels = from === openStart ? labels : candidateLabels(this.text.slice(from));
    const restStand = from === openStart ? stand : this.standInsFor(restLabels);
    const parsed = this.parseWith(from === openStart ? openText : this.text.slice(from), from, restStand);
    const cuts = proposals.filter((at) => at > from && this.endsBlock(parsed.nodes, parsed.shift, at));
    const rest = this.cut(from, [...cuts, this.text.length], parsed, restStand, blocks.length, restLabels);
    for (const block of rest.slice(0, -1)) this.addDefinitions(block);
    blocks.push(...rest);
    const open = blocks[blocks.length - 1];
    open.standInKey = restStand.key;
    this.open = open;
    return blocks;
  }

  /**
   * The blocks of a parse from `from` that end at `ends`; `lastLabels`, when
   * known, are those of the last.
   */
  private cut(from: number, ends: number[], { all, nodes, shift }: Parsed, stand: Reading, before: number, lastLabels?: string[]): Block[] {
    // What the parse read as defined: the stand-ins and every definition in it.
    const inParse = scan(all);
    const links = new Set(stand.links);
    const notes = new Set(stand.notes);
    const blocks: Block[] = [];
    let taken = 0;
    for (const at of ends) {
      let upTo = taken;
      while (upTo < nodes.length && startOf(nodes[upTo]) + shift < at) upTo++;
      const mine = nodes.slice(taken, upTo);
      taken = upTo;
      const text = this.text.slice(from, at);
      const blockLabels = at === this.text.length && lastLabels ? lastLabels : candidateLabels(text);
      blocks.push({
        index: this.finished.length + before + blocks.length,
        start: from,
        text,
        labels: blockLabels,
        nodes: mine,
        shift,
        key: reading(blockLabels, (l) => links.has(l) || inParse.links.has(l), (id) => notes.has(`^${id}`) || inParse.notes.has(id)).key,
        standInKey: '',
        own: scan(mine),
        produces: false,
      });
      from = at;
    }
    return blocks;
  }

  /** Whether the parser ended a block at `at`, and reads the line there as it would at the start. */
  private endsBlock(nodes: RootContent[], shift: number, at: number): boolean {
    let before: RootContent | undefined;
    for (const n of nodes) {
      if (startOf(n) + shift < at && endOf(n) + shift > at) return false;
      if (endOf(n) + shift <= at) before = n;
    }
    if (before?.type !== 'code') return true;
    // Indented code may go on after blank lines: the parser reads the next
    // line as interrupting it (a list then starts only at 1, with content).
    fenced.lastIndex = startOf(before) + shift;
    return fenced.test(this.text);
  }

  /** Takes a newly finished block's definitions into those of the answer. */
  private addDefinitions(block: Block) {
    for (const [id, d] of block.own.links) {
      if (this.links.has(id)) continue;
      this.links.set(id, d);
      this.defined(id);
    }
    for (const id of block.own.notes.keys()) {
      if (this.noteOwners.has(id)) continue;
      this.noteOwners.set(id, block);
      this.defined(`^${id}`);
    }
  }

  /** Blocks that mention a label whose definition appeared or changed may read it differently. */
  private defined(label: string) {
    this.defsVersion++;
    for (const i of this.users.get(label) ?? []) this.stale.add(i);
  }

  /** The open block's definitions that the other blocks see. */
  private openDefinitions(upTo: number) {
    const open = this.open;
    const links = new Map<string, Definition>();
    const notes = new Map<string, FootnoteDefinition>();
    const sigs = new Map<string, string>();
    if (open) {
      for (const [id, d] of open.own.links) {
        if (endOf(d) + open.shift > upTo) continue;
        links.set(id, d);
        sigs.set(id, definitionKey(d));
      }
      for (const [id, d] of open.own.notes) {
        if (endOf(d) + open.shift > upTo) continue;
        notes.set(id, d);
        sigs.set(`^${id}`, this.text.slice(startOf(d) + open.shift, endOf(d) + open.shift));
      }
    }
    for (const [label, sig] of sigs) if (this.openSigs.get(label) !== sig) this.defined(label);
    for (const label of this.openSigs.keys()) if (!sigs.has(label)) this.defined(label);
    this.openLinks = links;
    this.openNotes = notes;
    this.openSigs = sigs;
  }

  /** The labels to define before the open block: those the finished blocks define. */
  private standInsFor(labels: string[]): Reading {
    return reading(labels, (l) => this.links.has(l), (id) => this.noteOwners.has(id));
  }

  private linkDef(label: string): Definition | undefined {
    return this.links.get(label) ?? this.openLinks.get(label);
  }

  private known(labels: string[]): Reading {
    return reading(labels, (l) => this.linkDef(l) !== undefined, (id) => this.noteOwners.has(id) || this.openNotes.has(id));
  }

  /** A block the open one finished: drawn, indexed by its labels, its calls counted. */
  private finish(block: Block) {
    // A definition later in the parse, not yet known for sure, may have made it read a reference.
    if (block.key !== this.known(block.labels).key) this.stale.add(block.index);
    for (const label of block.labels) {
      let list = this.users.get(label);
      if (!list) this.users.set(label, (list = []));
      list.push(block.index);
    }
    this.finished.push(block);
    if (block.own.calls.length) {
      countCalls(this.calls, block.own.calls, block.index, this.numbers);
      this.callsVersion++;
    }
    this.render(block);
  }

  /** Blocks that may read definitions differently, newest first, within the budget (at least one). */
  private redrawStale(budgetMs: number) {
    if (this.stale.size === 0) return;
    const started = performance.now();
    let callsChanged = false;
    let redrawn = 0;
    for (const i of Array.from(this.stale).sort((a, b) => b - a)) {
      if (redrawn > 0 && performance.now() - started > budgetMs) break;
      this.stale.delete(i);
      const block = this.finished[i];
      const r = this.known(block.labels);
      if (r.key !== block.key) {
        const { nodes, shift } = this.parseWith(block.text, block.start, r);
        const calls = block.own.calls.join('\u0001');
        block.nodes = nodes;
        block.shift = shift;
        block.key = r.key;
        block.own = scan(nodes);
        callsChanged ||= block.own.calls.join('\u0001') !== calls;
        if (block.own.notes.size) this.defsVersion++;
      }
      this.render(block);
      redrawn++;
    }
    if (callsChanged) {
      this.calls = emptyCalls();
      for (const b of this.finished) countCalls(this.calls, b.own.calls, b.index, this.numbers);
      this.callsVersion++;
    }
  }

  private render(block: Block) {
    // Definitions go first, so that the first definition of a label in the whole text wins.
    const used: Definition[] = [];
    for (const label of block.labels) {
      const d = this.linkDef(label);
      if (d) used.push(d);
    }
    const renderKey = `${block.key}\u0003${used.map(definitionKey).join('\u0001')}`;
    if (block.content === undefined || block.renderKey !== renderKey) {
      const hast = convert([...used, ...block.nodes], block.index);
      block.renderKey = renderKey;
      block.content = jsxOf(hast, this.components);
      block.element = undefined;
      this.produced(block, hast.children.length > 0);
    }
    this.place(block);
  }

  private blockAt(i: number): Block | undefined {
    return i < this.finished.length ? this.finished[i] : i === this.finished.length ? (this.open ?? undefined) : undefined;
  }

  /** Keeps the first and the last block that draw something: the blocks after the first start with a line break. */
  private produced(block: Block, produces: boolean) {
    block.produces = produces;
    if (produces && block.index > this.lastProducer) this.lastProducer = block.index;
    else if (!produces && block.index === this.lastProducer) {
      let previous = block.index - 1;
      while (previous >= 0 && !this.blockAt(previous)?.produces) previous--;
      this.lastProducer = previous;
    }
    const first = this.firstProducer;
    if (produces && block.index < first) {
      this.firstProducer = block.index;
      const was = this.blockAt(first);
      if (was) this.place(was);
    } else if (!produces && block.index === first) {
      let next = block.index + 1;
      while (next <= this.finished.length && !this.blockAt(next)?.produces) next++;
      this.firstProducer = next <= this.finished.length ? next : Infinity;
      const now = this.blockAt(next);
      if (now) this.place(now);
    }
  }

  /** The block's element, with the line break before it when blocks before it drew something. */
  private place(block: Block) {
    const separated = block.produces && block.index > this.firstProducer;
    if (block.element !== undefined && block.separated === separated) return;
    block.separated = separated;
    block.element = createElement(Fragment, { key: `b${block.index}` }, separated ? '\n' : null, block.content);
    const [one, two] = this.groups;
    one[Math.floor(block.index / fanOut)] = undefined;
    two[Math.floor(block.index / (fanOut * fanOut))] = undefined;
  }

  /** The blocks' elements in runs of fixed shape: an unchanged run keeps its element. */
  private assemble(): ReactNode[] {
    const count = this.finished.length + (this.open ? 1 : 0);
    // Blocks only go away with the whole text.
    if (count < this.shown) this.groups = [[], []];
    this.shown = count;
    const [one, two] = this.groups;
    // The runs of the first and the last block drawn (unless the footnotes come last) are marked for the margins at the ends.
    const edges = [
      this.firstProducer === Infinity ? -1 : Math.floor(this.firstProducer / fanOut),
      this.footer === null && this.lastProducer >= 0 ? Math.floor(this.lastProducer / fanOut) : -1,
    ];
    for (const [i, run] of edges.entries()) {
      const was = this.edgeRuns[i];
      if (run === was) continue;
      for (const g of [run, was].filter((g) => g >= 0)) {
        one[g] = undefined;
        two[Math.floor(g / fanOut)] = undefined;
      }
    }
    this.edgeRuns = edges;
    const run = (key: string, children: ReactNode[], g = -1) => {
      if (this.runClass === undefined) return createElement(Fragment, { key }, ...children);
      const edge = g < 0 ? '' : `${g === edges[0] ? ` ${this.runClass}-first` : ''}${g === edges[1] ? ` ${this.runClass}-last` : ''}`;
      return createElement('div', { key, className: this.runClass + edge }, ...children);
    };
    const top: ReactNode[] = [];
    for (let g = 0; g * fanOut * fanOut < count; g++) {
      two[g] ??= run(
        `h${g}`,
        Array.from({ length: Math.min(fanOut, Math.ceil(count / fanOut) - g * fanOut) }, (_, k) => {
          const h = g * fanOut + k;
          return (one[h] ??= run(
            `g${h}`,
            Array.from({ length: Math.min(fanOut, count - h * fanOut) }, (_, j) => this.blockAt(h * fanOut + j)!.element),
            h,
          ));
        }),
      );
      top.push(two[g]);
    }
    return top;
  }

  /** Numbers the open block's calls after those of the finished blocks; gives its calls' key. */
  private numberOpen(): string {
    const open = this.open;
    if (!open || open.own.calls.length === 0) return '';
    const added = new Map<string, number>();
    const counts = new Map<string, number>();
    open.own.calls.forEach((id, j) => {
      let n = this.calls.index.get(id) ?? added.get(id);
      if (n === undefined) added.set(id, (n = this.calls.order.length + added.size));
      const repeat = (counts.get(id) ?? this.calls.counts.get(id) ?? 0) + 1;
      counts.set(id, repeat);
      this.numbers.set(`${open.index}:${j}`, `${n + 1}:${repeat}`);
    });
    return open.own.calls.join('\u0001');
  }

  /** The calls of every block, the open one's included. */
  private allCalls(): CallState {
    const state: CallState = { order: [...this.calls.order], index: new Map(this.calls.index), counts: new Map(this.calls.counts) };
    if (this.open) countCalls(state, this.open.own.calls, this.open.index);
    return state;
  }

  private renderFooter(openCalls: string): ReactNode {
    const key = `${this.callsVersion}\u0002${openCalls}\u0002${this.defsVersion}`;
    if (key === this.footerKey) return this.footer;
    this.footerKey = key;
    const calls = this.allCalls();
    // The definitions as their blocks' parses read them, the first of each label winning.
    const notes: FootnoteDefinition[] = [];
    for (const id of calls.order) {
      const lower = id.toLowerCase();
      const note = this.noteOwners.get(lower)?.own.notes.get(lower) ?? this.openNotes.get(lower);
      if (note) notes.push(note);
    }
    this.footer = null;
    if (notes.length === 0) return null;
    // Every footnote, as one may call another, and the links they mention.
    for (const note of this.allNotes()) if (!notes.includes(note)) notes.push(note);
    const links = new Set<Definition>();
    for (const note of notes) {
      for (const label of this.noteLabels(note)) {
        const d = this.linkDef(label);
        if (d) links.add(d);
      }
    }
    const tree: MdRoot = { type: 'root', children: [priorCalls(calls), ...links, ...notes] };
    const out = (toHast(tree, { allowDangerousHtml: true }) as HRoot).children;
    const section = out[out.length - 1];
    const root: HRoot = { type: 'root', children: isFootnoteSection(section) ? [{ type: 'text', value: '\n' }, section] : [] };
    finishHast(root);
    this.footer = createElement(Fragment, { key: 'footnotes' }, jsxOf(root, this.components));
    return this.footer;
  }

  private readonly labelsOfNote = new WeakMap<FootnoteDefinition, string[]>();

  /** The labels a footnote's text could refer to. */
  private noteLabels(note: FootnoteDefinition): string[] {
    let labels = this.labelsOfNote.get(note);
    if (!labels) {
      const owner = this.noteOwners.get(note.identifier);
      const shift = owner?.own.notes.get(note.identifier) === note ? owner.shift : (this.open?.shift ?? 0);
      labels = candidateLabels(this.text.slice(startOf(note) + shift, endOf(note) + shift));
      this.labelsOfNote.set(note, labels);
    }
    return labels;
  }

  /** The footnote definitions the other blocks see, the first of each label. */
  private allNotes(): FootnoteDefinition[] {
    const out: FootnoteDefinition[] = [];
    for (const [id, owner] of this.noteOwners) out.push(owner.own.notes.get(id)!);
    for (const [id, note] of this.openNotes) if (!this.noteOwners.has(id)) out.push(note);
    return out;
  }
}
