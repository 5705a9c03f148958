// Inputs shared by the Chat screen's browser and whole-app tests: a picture
// file, and answer text made of script-injection payloads.
import { deflateSync } from 'node:zlib';

const crcTable = Array.from({ length: 256 }, (_, n) => {
  let c = n;
  for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});

function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

function chunk(type, data) {
  const body = Buffer.concat([Buffer.from(type, 'ascii'), data]);
  const out = Buffer.alloc(body.length + 8);
  out.writeUInt32BE(data.length, 0);
  body.copy(out, 4);
  out.writeUInt32BE(crc32(body), body.length + 4);
  return out;
}

/** A PNG file of w × h pixels in one colour ([r, g, b]). */
export function solidPng(w, h, rgb = [0x7f, 0x7f, 0x7f]) {
  const head = Buffer.alloc(13);
  head.writeUInt32BE(w, 0);
  head.writeUInt32BE(h, 4);
  head[8] = 8; // bits per sample
  head[9] = 2; // truecolour
  const row = Buffer.concat([Buffer.from([0]), Buffer.concat(Array.from({ length: w }, () => Buffer.from(rgb)))]);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk('IHDR', head),
    chunk('IDAT', deflateSync(Buffer.concat(Array.from({ length: h }, () => row)))),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

/**
 * Markdown that would run script or fetch from `leak` if an answer were taken
 * as HTML: tags, event attributes, javascript: and data: links, SVG, pictures,
 * reference links and a footnote defined after their use.
 */
export function injectionCorpus(leak) {
  return [
    '<script>window.__pwned = "script"</script>',
    '<img src=x onerror="window.__pwned = \'img\'">',
    '<svg onload="window.__pwned = \'svg\'"><script>window.__pwned = "svg-script"</script></svg>',
    '<a href="javascript:window.__pwned = \'a\'">html link</a>',
    `<iframe src="${leak}/frame"></iframe>`,
    `<style>body { background: url(${leak}/css) }</style>`,
    '<details open ontoggle="window.__pwned = \'details\'"><summary>x</summary></details>',
    "[js link](javascript:window.__pwned='md')",
    '[data link](data:text/html,<script>window.__pwned=1</script>)',
    '[vb](vbscript:msgbox)',
    `![picture](${leak}/picture.png)`,
    '![by reference][pic] and [a reference][jsref] and a note[^n]',
    `<${leak}/autolink>`,
    `[pic]: ${leak}/ref.png`,
    "[jsref]: javascript:window.__pwned='ref'",
    `[^n]: <img src=y onerror="window.__pwned = 'note'"> ![note picture](${leak}/note.png)`,
  ].join('\n\n');
}

/** A first message that would run script if a title were HTML. */
export const injectionTitle = '<script>window.__pwned="title"</script><img src=z onerror="window.__pwned=\'title\'">';

/** A model name that would run script if it were HTML. */
export const injectionModel = '<img src=x onerror="window.__pwned=\'model\'">';
