// The benchmark's answer: about 100 KB of Markdown with headings, paragraphs,
// lists, tables and code blocks, whose reference links and footnotes are
// defined only at its end; and its cut into deltas of even length.

/** The answer comes as this many deltas, this many to a chunk, a chunk every gapMs; the figures are read between the marks. */
export const deltaCount = 4000;
export const perChunk = 4;
export const gapMs = 10;
export const marks = [0, 400, 3600, 4000];

function section(i) {
  const n = i + 1;
  const code = Array.from(
    { length: 8 + (i % 7) },
    (_, k) => `  const value${k} = compute(${k}, "${'x'.repeat(k % 5)}"); // step ${k} of section ${n}`,
  ).join('\n');
  const rows = Array.from({ length: 5 }, (_, r) => `| ${n}.${r} | ${'cell '.repeat(2 + (r % 3)).trim()} | \`${r * n}\` |`).join('\n');
  return [
    `## Section ${n}: what the node does`,
    '',
    `The node answers **locally** and keeps the model warm, as described in [the guide][guide-${n % 40}] ` +
      `and in the notes[^n${n % 30}]. A second sentence with *emphasis*, \`inline code\` and a bare link ` +
      `https://example.org/s/${n} goes on for a while so that paragraphs have a realistic length.`,
    '',
    `- first point of section ${n}, with [a shortcut][short-${n % 25}]`,
    `- second point, longer, explaining why the cache matters for latency and memory`,
    `  - a nested point with ~~struck~~ text`,
    `- third point[^n${(n + 7) % 30}]`,
    '',
    `1. ordered step one`,
    `2. ordered step two with \`code\``,
    '',
    '| key | value | code |',
    '| --- | :---: | ---: |',
    rows,
    '',
    '```ts',
    `function section${n}() {`,
    code,
    '  return value0;',
    '}',
    '```',
    '',
    `> A quoted remark for section ${n}, which spans a line.`,
    '',
  ].join('\n');
}

function definitions() {
  const lines = [];
  for (let i = 0; i < 40; i++) lines.push(`[guide-${i}]: https://docs.example.org/guide/${i} "Guide ${i}"`);
  for (let i = 0; i < 25; i++) lines.push(`[short-${i}]: https://example.org/short/${i}`);
  lines.push('');
  for (let i = 0; i < 30; i++) lines.push(`[^n${i}]: Footnote ${i}, with a [link][guide-${i}] of its own.`, '');
  return lines.join('\n');
}

export function benchAnswer(bytes = 100_000) {
  const parts = [];
  let size = 0;
  for (let i = 0; size < bytes - 4000; i++) {
    const s = section(i);
    parts.push(s);
    size += s.length + 1;
  }
  return `${parts.join('\n')}\n${definitions()}`;
}

/** Cuts the text into `count` pieces of nearly equal length, never inside a character. */
export function deltas(text, count) {
  const chars = Array.from(text);
  const out = [];
  for (let i = 0; i < count; i++) {
    out.push(chars.slice(Math.floor((i * chars.length) / count), Math.floor(((i + 1) * chars.length) / count)).join(''));
  }
  return out;
}
