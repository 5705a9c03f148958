// Splits an answer into thinking and answer segments, whether the reasoning
// came in the stream's own fields or inline between <think> tags.

export interface Segment {
  kind: 'thinking' | 'answer';
  text: string;
}

const openTag = '<think>';
const closeTag = '</think>';
const openTagRe = /<think>/i;
const closeTagRe = /<\/think>/i;

const whiteSpace = /\p{White_Space}/u;
const visible = /[^\p{White_Space}]/u;

/** The text has a character that is not white space. */
export const hasVisibleText = (text: string) => visible.test(text);
const isSpace = (c: string) => whiteSpace.test(c);

function trimStartSpace(text: string): string {
  let i = 0;
  while (i < text.length && isSpace(text[i])) i++;
  return text.slice(i);
}

function trimEndSpace(text: string): string {
  let i = text.length;
  while (i > 0 && isSpace(text[i - 1])) i--;
  return text.slice(0, i);
}

const lowerAscii = (c: string) => (c >= 'A' && c <= 'Z' ? String.fromCharCode(c.charCodeAt(0) + 32) : c);

/** How many characters at the end of `text` could begin `tag` (letter case ignored). */
export function partialTagLength(text: string, tag: string): number {
  for (let n = Math.min(text.length, tag.length - 1); n >= 1; n--) {
    let same = true;
    for (let i = 0; i < n && same; i++) same = lowerAscii(text[text.length - n + i]) === tag[i];
    if (same) return n;
  }
  return 0;
}

export class ThinkParser {
  private segs: Segment[] = [];
  private inThink = false;
  private held = '';
  private trimLead = false;

  get thinking(): boolean {
    return this.inThink;
  }

  feed(piece: string): void {
    if (piece === '') return;
    let work = this.held + piece;
    this.held = '';
    for (;;) {
      const tag = this.inThink ? closeTag : openTag;
      const found = (this.inThink ? closeTagRe : openTagRe).exec(work);
      if (!found) {
        const k = partialTagLength(work, tag);
        this.emit(work.slice(0, work.length - k));
        this.held = work.slice(work.length - k);
        return;
      }
      this.emit(work.slice(0, found.index));
      work = work.slice(found.index + tag.length);
      this.toggle();
    }
  }

  feedReasoning(piece: string): void {
    if (piece === '') return;
    const held = this.held;
    this.held = '';
    this.emit(held);
    this.append('thinking', piece);
  }

  segments(): Segment[] {
    return this.segs.map((s) => ({ ...s }));
  }

  finish(): Segment[] {
    const held = this.held;
    this.held = '';
    this.emit(held);
    if (this.inThink) this.trimThinking();
    return this.segments();
  }

  private toggle() {
    if (this.inThink) this.trimThinking();
    this.inThink = !this.inThink;
    this.trimLead = true;
  }

  private emit(text: string) {
    if (text === '') return;
    if (this.trimLead) {
      text = trimStartSpace(text);
      if (text === '') return;
      this.trimLead = false;
    }
    this.append(this.inThink ? 'thinking' : 'answer', text);
  }

  private append(kind: Segment['kind'], text: string) {
    const last = this.segs[this.segs.length - 1];
    if (last && last.kind === kind) last.text += text;
    else this.segs.push({ kind, text });
  }

  private trimThinking() {
    const last = this.segs[this.segs.length - 1];
    if (!last || last.kind !== 'thinking') return;
    last.text = trimEndSpace(last.text);
    if (last.text === '') this.segs.pop();
  }
}

export function parseSegments(text: string): Segment[] {
  const parser = new ThinkParser();
  parser.feed(text);
  return parser.finish();
}

export function joinSegments(segments: Segment[]): { thinking: string; answer: string } {
  const thinking: string[] = [];
  let answer = '';
  for (const s of segments) {
    if (s.kind === 'thinking') thinking.push(s.text);
    else answer += s.text;
  }
  return { thinking: thinking.join('\n\n'), answer };
}

/** The one text stored for an answer: the stream's reasoning in think tags, then its content. */
export function composeStored(reasoning: string, content: string): string {
  return reasoning === '' ? content : `${openTag}\n${reasoning}\n${closeTag}\n\n${content}`;
}

/** What goes back to the model for a stored answer: the answer without its reasoning. */
export function historyContent(stored: string): string {
  const { answer } = joinSegments(parseSegments(stored));
  return hasVisibleText(answer) ? answer : stored;
}

export interface ThinkTimes {
  startedAt?: number;
  durationMs?: number;
}

/**
 * Thinking time of a live answer, updated after each piece: it starts at the
 * first piece after which a thinking segment exists, and ends at the first one
 * after which the last segment is answer text that is not blank.
 */
export function nextThinkTimes(times: ThinkTimes, segments: Segment[], now: number): ThinkTimes {
  if (times.durationMs !== undefined) return times;
  let startedAt = times.startedAt;
  if (startedAt === undefined) {
    if (!segments.some((s) => s.kind === 'thinking')) return times;
    startedAt = now;
  }
  const last = segments[segments.length - 1];
  if (last && last.kind === 'answer' && hasVisibleText(last.text)) return { startedAt, durationMs: now - startedAt };
  return startedAt === times.startedAt ? times : { startedAt };
}
