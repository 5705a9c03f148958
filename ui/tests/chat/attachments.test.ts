import { describe, expect, it, vi } from 'vitest';
import {
  budgetImages,
  describeImage,
  fillEmptyUserTurns,
  fitPixels,
  forgetImages,
  imageHeaderSize,
  imageSlots,
  ImageError,
  localImageSupport,
  maxImageBytes,
  meshImageSupport,
  overflowNotice,
  pasteCarriesImages,
  prepareImage,
  recallImages,
  rememberImageCapable,
  rememberImages,
  shrinkFactor,
  sniffImageType,
  stripImages,
  wasImageCapable,
  type AttachedImage,
  type ImageCodec,
  type PixelSize,
} from '../../src/chat/attachments';
import type { ModelRecord } from '../../src/data/records';
import type { ChatMessage } from '../../src/chat/stream';

// Headers of real formats, as small as the readers need.
const u8 = (...parts: (number[] | string)[]) =>
  new Uint8Array(parts.flatMap((p) => (typeof p === 'string' ? Array.from(p, (c) => c.charCodeAt(0)) : p)));
const be32 = (n: number) => [(n >>> 24) & 255, (n >>> 16) & 255, (n >>> 8) & 255, n & 255];
const be16 = (n: number) => [(n >> 8) & 255, n & 255];
const le16 = (n: number) => [n & 255, (n >> 8) & 255];
const le24 = (n: number) => [n & 255, (n >> 8) & 255, (n >> 16) & 255];

const png = (w: number, h: number) => u8([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a], be32(13), 'IHDR', be32(w), be32(h), [8, 6, 0, 0, 0]);
const jpeg = (w: number, h: number, sof = 0xc0, exifBytes = 0) =>
  u8(
    [0xff, 0xd8],
    [0xff, 0xe1], be16(exifBytes + 2), new Array(exifBytes).fill(0x45),
    [0xff, 0xdb], be16(4), [0, 0],
    [0xff, sof], be16(11), [8], be16(h), be16(w), [3, 1, 0x22],
  );
const gif = (w: number, h: number) => u8('GIF89a', le16(w), le16(h), [0, 0, 0]);
const riff = (chunk: string, body: number[]) => u8('RIFF', [0, 0, 0, 0], 'WEBP', chunk, [0, 0, 0, 0], body, new Array(16).fill(0));
const webpLossy = (w: number, h: number) => riff('VP8 ', [0, 0, 0, 0x9d, 0x01, 0x2a, ...le16(w), ...le16(h)]);
const webpLossless = (w: number, h: number) => {
  const bits = (w - 1) | ((h - 1) << 14);
  return riff('VP8L', [0x2f, bits & 255, (bits >>> 8) & 255, (bits >>> 16) & 255, (bits >>> 24) & 255]);
};
const webpExtended = (w: number, h: number) => riff('VP8X', [0x10, 0, 0, 0, ...le24(w - 1), ...le24(h - 1)]);

const blob = (bytes: Uint8Array) => new Blob([bytes as BlobPart]);

describe('reading a picture', () => {
  it.each([
    ['PNG', png(1000, 700), { width: 1000, height: 700 }],
    ['baseline JPEG after a large EXIF block', jpeg(4032, 3024, 0xc0, 60_000), { width: 4032, height: 3024 }],
    ['progressive JPEG', jpeg(640, 480, 0xc2), { width: 640, height: 480 }],
    ['GIF', gif(320, 200), { width: 320, height: 200 }],
    ['lossy WebP', webpLossy(1920, 1080), { width: 1920, height: 1080 }],
    ['lossless WebP', webpLossless(16383, 2), { width: 16383, height: 2 }],
    ['extended WebP', webpExtended(20000, 15000), { width: 20000, height: 15000 }],
    ['text', u8('just some words, not a picture'), null],
    ['a JPEG that ends before its frame', jpeg(10, 10).subarray(0, 12), null],
  ])('the header of a %s gives its size without decoding', async (_name, bytes, want) => {
    expect(await imageHeaderSize(blob(bytes))).toEqual(want);
  });

  it('sniffs PNG and JPEG only', () => {
    expect(sniffImageType(png(1, 1))).toBe('image/png');
    expect(sniffImageType(jpeg(1, 1))).toBe('image/jpeg');
    expect(sniffImageType(gif(1, 1))).toBeUndefined();
    expect(sniffImageType(u8([0xff, 0xd8]))).toBeUndefined();
  });

  it('fits the pixel budget and shrinks by the byte ratio within its bounds', () => {
    expect(fitPixels(1000, 1000)).toEqual({ width: 1000, height: 1000 });
    expect(fitPixels(12000, 4000)).toEqual({ width: 10392, height: 3464 });
    expect(fitPixels(1, 100, 50)).toEqual({ width: 1, height: 50 });
    expect(fitPixels(10, 10, 50)).toEqual({ width: 7, height: 7 });
    expect(fitPixels(3, 1, 2)).toEqual({ width: 2, height: 1 });
    expect(shrinkFactor(maxImageBytes)).toBe(1);
    expect(shrinkFactor(maxImageBytes * 1.1)).toBe(0.9);
    expect(shrinkFactor(maxImageBytes * 100)).toBe(0.25);
    expect(shrinkFactor(maxImageBytes * 4)).toBeCloseTo(0.475);
  });
});

/** A codec that "decodes" the size the test gives and encodes `bytesPerPixel` bytes per pixel. */
function fakeCodec(decoded: PixelSize | Error, bytesPerPixel = 1, encodes = true) {
  const drawn: PixelSize[] = [];
  const codec: ImageCodec = {
    decode: vi.fn(async () => {
      if (decoded instanceof Error) throw decoded;
      return { ...decoded, source: {} as CanvasImageSource, release: vi.fn() };
    }),
    encode: async (_img, size) => {
      drawn.push(size);
      if (!encodes) return null;
      return { size: Math.round(size.width * size.height * bytesPerPixel) } as Blob;
    },
    dataUrl: async () => 'data:image/png;base64,AAAA',
  };
  return { codec, drawn };
}

describe('preparing a picture', () => {
  it('keeps a PNG within the limits as it is', async () => {
    const { codec, drawn } = fakeCodec({ width: 1000, height: 1000 }, 2);
    const img = await prepareImage(blob(png(1000, 1000)), 'shot.png', codec);
    expect(img).toMatchObject({ mime: 'image/png', width: 1000, height: 1000, bytes: 2_000_000, name: 'shot.png' });
    expect(img.id).toMatch(/^img\d+$/);
    expect(img).not.toHaveProperty('changed');
    expect(drawn).toEqual([{ width: 1000, height: 1000 }]);
  });

  it('draws a 48-megapixel JPEG at 36 megapixels first and keeps it JPEG', async () => {
    const { codec, drawn } = fakeCodec({ width: 12000, height: 4000 }, 0.1);
    const img = await prepareImage(blob(jpeg(12000, 4000)), 'wide.jpg', codec);
    expect(drawn[0]).toEqual({ width: 10392, height: 3464 });
    expect(img).toMatchObject({ mime: 'image/jpeg', changed: 'resized' });
  });

  it('converts other formats to PNG, and shrinks an encoding that is too large', async () => {
    const small = fakeCodec({ width: 100, height: 100 });
    expect(await prepareImage(blob(gif(100, 100)), 'a.gif', small.codec)).toMatchObject({ mime: 'image/png', changed: 'converted' });
    const big = fakeCodec({ width: 4000, height: 4000 }, 2);
    const img = await prepareImage(blob(webpLossy(4000, 4000)), 'b.webp', big.codec);
    expect(big.drawn.length).toBeGreaterThan(1);
    expect(img.bytes).toBeLessThanOrEqual(maxImageBytes);
    expect(img).toMatchObject({ mime: 'image/png', changed: 'resized', width: big.drawn.at(-1)!.width });
  });

  it('refuses what cannot be read, made small enough or decoded safely', async () => {
    const broken = fakeCodec(new Error('decode failed'));
    await expect(prepareImage(blob(u8('hello')), 'notes.png', broken.codec)).rejects.toThrow(
      new ImageError('notes.png could not be read as an image.'),
    );
    await expect(prepareImage(blob(png(1, 1)), '', fakeCodec({ width: 0, height: 5 }).codec)).rejects.toThrow(
      'The image could not be read as an image.',
    );
    const huge = fakeCodec({ width: 4000, height: 4000 }, 1e8);
    await expect(prepareImage(blob(png(4000, 4000)), 'x.png', huge.codec)).rejects.toThrow(
      'x.png could not be made small enough to send (the limit is 10 MiB per image).',
    );
    expect(huge.drawn).toHaveLength(8);
    const noEncoder = fakeCodec({ width: 10, height: 10 }, 1, false);
    await expect(prepareImage(blob(png(10, 10)), 'y.png', noEncoder.codec)).rejects.toThrow('could not be made small enough');
    expect(noEncoder.drawn).toHaveLength(1);
    // A header beyond the decoding ceiling is refused before anything is decoded.
    const bomb = fakeCodec({ width: 30000, height: 30000 });
    await expect(prepareImage(blob(png(30000, 30000)), 'bomb.png', bomb.codec)).rejects.toThrow(
      'bomb.png is too large to attach (30000 × 30000 pixels; the most is 120 megapixels).',
    );
    expect(bomb.codec.decode).not.toHaveBeenCalled();
  });

  it('numbers only the pictures that decode', async () => {
    const ok = fakeCodec({ width: 2, height: 2 });
    const a = await prepareImage(blob(png(2, 2)), 'a', ok.codec);
    await expect(prepareImage(blob(u8('x')), 'b', fakeCodec(new Error('no')).codec)).rejects.toThrow();
    const c = await prepareImage(blob(png(2, 2)), 'c', ok.codec);
    expect(Number(c.id.slice(3))).toBe(Number(a.id.slice(3)) + 1);
  });
});

describe('attach rules', () => {
  it('takes what fits in the four slots and says how many were left', () => {
    expect(imageSlots(0, 5)).toEqual({ take: 4, over: 1 });
    expect(imageSlots(2, 3)).toEqual({ take: 2, over: 1 });
    expect(imageSlots(4, 2)).toEqual({ take: 0, over: 2 });
    expect(imageSlots(6, 1)).toEqual({ take: 0, over: 1 });
    expect(overflowNotice(1)).toBe('A message can carry at most 4 images, so 1 was not attached.');
    expect(overflowNotice(3)).toBe('A message can carry at most 4 images, so 3 were not attached.');
  });

  it('pastes text copied from a page as text, and screenshots as pictures', () => {
    expect(pasteCarriesImages(['Files'], 1)).toBe(true);
    expect(pasteCarriesImages(['text/plain', 'text/html', 'Files'], 1)).toBe(false);
    expect(pasteCarriesImages(['text/plain', 'text/rtf', 'Files'], 1)).toBe(false);
    expect(pasteCarriesImages(['text/html', 'Files'], 1)).toBe(true);
    expect(pasteCarriesImages(['text/plain'], 0)).toBe(false);
  });

  it('describes a thumbnail', () => {
    const img = { id: 'img1', url: '', mime: 'image/png', width: 800, height: 600, name: 'a.png' } as const;
    expect(describeImage({ ...img, bytes: 300 })).toBe('a.png · 800 × 600 · 1 KB');
    expect(describeImage({ ...img, bytes: 2_621_440, changed: 'resized' })).toBe('a.png · 800 × 600 · 2.5 MB, scaled down to fit');
    expect(describeImage({ ...img, bytes: 10_240, changed: 'converted' })).toBe('a.png · 800 × 600 · 10 KB, converted to PNG');
  });
});

describe('which models take pictures', () => {
  const model = (over: Partial<ModelRecord>) => ({ id: 'm', loaded: true, ...over }) as ModelRecord;
  const notLoaded = 'This model is not loaded yet, so the app cannot tell whether it takes images. Send a message to load it.';
  it.each([
    ['no record', undefined, false, false, 'This model does not take images.'],
    ['image input', model({ image_input: true }), false, true, ''],
    ['loaded without image input', model({}), true, false, 'This model does not take images.'],
    ['not loaded, never seen', model({ loaded: false }), false, false, notLoaded],
    ['not loaded, seen taking pictures', model({ loaded: false }), true, true, ''],
  ])('local: %s', (_name, record, seen, ok, reason) => {
    expect(localImageSupport(record, seen)).toEqual({ ok, reason });
  });

  it('mesh models by their input modalities; remembered local models by daemon', () => {
    expect(meshImageSupport({ id: 'a', input_modalities: ['text', 'image'] }).ok).toBe(true);
    expect(meshImageSupport({ id: 'a', input_modalities: ['text'] }).ok).toBe(false);
    expect(meshImageSupport(undefined)).toEqual({ ok: false, reason: 'This model does not take images.' });
    rememberImageCapable('http://a', [model({ id: 'vl', image_input: true }), model({ id: 'txt' })]);
    expect(wasImageCapable('http://a', 'vl')).toBe(true);
    expect(wasImageCapable('http://a', 'txt')).toBe(false);
    expect(wasImageCapable('http://b', 'vl')).toBe(false);
  });
});

describe('pictures in the history', () => {
  const pic = (n: number): AttachedImage => ({ id: `p${n}`, url: `u${n}`, mime: 'image/png', bytes: 1, width: 1, height: 1, name: 'p' });
  const user = (content: string, ...ids: number[]): ChatMessage => ({ role: 'user', content, images: ids.map(pic) });

  it('keeps the newest four over the whole request', () => {
    const history: ChatMessage[] = [
      { role: 'system', content: 's' },
      user('', 1, 2, 3),
      { role: 'assistant', content: 'a' },
      user('two', 4, 5),
      { role: 'assistant', content: 'b' },
      user('new', 6, 7),
    ];
    const sent = fillEmptyUserTurns(budgetImages(history));
    expect(sent[1]).toEqual({ role: 'user', content: '(image not included)' });
    expect(sent[3].images?.map((i) => i.url)).toEqual(['u4', 'u5']);
    expect(sent[5].images?.map((i) => i.url)).toEqual(['u6', 'u7']);
    expect(budgetImages([user('', 1, 2, 3), user('', 4, 5, 6)])[0].images?.map((i) => i.url)).toEqual(['u3']);
    expect(history[1].images).toHaveLength(3);
  });

  it('strips every picture for a model that takes none', () => {
    expect(fillEmptyUserTurns(stripImages([user('', 1), user('hi', 2)]))).toEqual([
      { role: 'user', content: '(image not included)' },
      { role: 'user', content: 'hi' },
    ]);
  });

  it('remembers pictures by conversation and message for the page life only', () => {
    rememberImages(7, 70, [pic(1)]);
    rememberImages(7, 71, []);
    expect(recallImages(7, 70)).toEqual([pic(1)]);
    expect(recallImages(7, 71)).toEqual([]);
    expect(recallImages(null, 70)).toEqual([]);
    forgetImages(7);
    expect(recallImages(7, 70)).toEqual([]);
  });
});
