// Pictures attached to chat messages: which models take them, reading and
// re-encoding a file within the endpoints' limits, the pictures kept in memory
// for the page's life, and how many of them one request carries.
import type { ModelRecord } from '../data/records';
import type { MeshModel } from '../models/mesh';
import type { ChatMessage } from './stream';

export const maxImages = 4;
export const maxImageBytes = 10 * 1024 * 1024;
export const maxImagePixels = 36_000_000;
/**
 * Most pixels of a picture that is decoded at all. Larger ones are refused
 * from their header, before decoding would take their whole bitmap in memory
 * (about 480 MB at this size).
 */
export const maxDecodedPixels = 120_000_000;
const encodePasses = 8;
const encodeQuality = 0.9;

export type ImageMime = 'image/jpeg' | 'image/png';

export interface AttachedImage {
  id: string;
  url: string;
  mime: ImageMime;
  bytes: number;
  width: number;
  height: number;
  name: string;
  changed?: 'resized' | 'converted';
}

export interface ImageSupport {
  ok: boolean;
  reason: string;
}

/** A failure of prepareImage whose message is shown to the user as it is. */
export class ImageError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ImageError';
  }
}

// Which models take pictures.

const noImages = 'This model does not take images.';
const allowed: ImageSupport = { ok: true, reason: '' };
const refused = (reason: string): ImageSupport => ({ ok: false, reason });

export const noModelReason = 'Pick a model before attaching images.';

export function localImageSupport(model: ModelRecord | null | undefined, seenCapable: boolean): ImageSupport {
  if (!model) return refused(noImages);
  if (model.image_input === true) return allowed;
  if (model.loaded === false) {
    return seenCapable
      ? allowed
      : refused(
          'This model is not loaded yet, so the app cannot tell whether it takes images. Send a message to load it.',
        );
  }
  return refused(noImages);
}

export function meshImageSupport(model: MeshModel | null | undefined): ImageSupport {
  return model && Array.isArray(model.input_modalities) && model.input_modalities.includes('image')
    ? allowed
    : refused(noImages);
}

const imageCapableSeen = new Set<string>();

export function rememberImageCapable(baseUrl: string, models: readonly ModelRecord[]): void {
  for (const m of models) if (m.image_input === true) imageCapableSeen.add(`${baseUrl} ${m.id}`);
}

export function wasImageCapable(baseUrl: string, id: string): boolean {
  return imageCapableSeen.has(`${baseUrl} ${id}`);
}

// Reading a file.

export function sniffImageType(bytes: Uint8Array): ImageMime | undefined {
  const png = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
  if (bytes.length >= 8 && png.every((b, i) => bytes[i] === b)) return 'image/png';
  if (bytes.length >= 3 && bytes[0] === 0xff && bytes[1] === 0xd8 && bytes[2] === 0xff) return 'image/jpeg';
  return undefined;
}

export interface PixelSize {
  width: number;
  height: number;
}

async function readBytes(blob: Blob, start: number, end: number): Promise<Uint8Array> {
  return new Uint8Array(await blob.slice(start, end).arrayBuffer());
}

const be16 = (b: Uint8Array, at: number) => (b[at] << 8) | b[at + 1];
const le16 = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8);
const le24 = (b: Uint8Array, at: number) => b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
const be32 = (b: Uint8Array, at: number) => ((b[at] << 24) >>> 0) + ((b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]);
const ascii = (b: Uint8Array, at: number, n: number) => String.fromCharCode(...b.subarray(at, at + n));

// JPEG start-of-frame markers: C0-CF except DHT (C4), JPG (C8) and DAC (CC).
const isStartOfFrame = (m: number) => m >= 0xc0 && m <= 0xcf && m !== 0xc4 && m !== 0xc8 && m !== 0xcc;

async function jpegSize(file: Blob): Promise<PixelSize | null> {
  let at = 2;
  // Walk the segments up to the frame header, reading only their heads.
  for (let segments = 0; segments < 1000 && at < file.size; segments++) {
    const head = await readBytes(file, at, at + 9);
    if (head.length < 4 || head[0] !== 0xff) return null;
    const marker = head[1];
    if (marker === 0xff) {
      at += 1; // fill byte
      continue;
    }
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2;
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return null;
    if (isStartOfFrame(marker)) return head.length < 9 ? null : { height: be16(head, 5), width: be16(head, 7) };
    at += 2 + be16(head, 2);
  }
  return null;
}

/**
 * The pixel size a PNG, JPEG, GIF or WebP file declares in its header, read
 * without decoding it; null for other files and for headers that cannot be read.
 */
export async function imageHeaderSize(file: Blob): Promise<PixelSize | null> {
  const b = await readBytes(file, 0, 32);
  if (sniffImageType(b) === 'image/png') {
    return b.length >= 24 && ascii(b, 12, 4) === 'IHDR' ? { width: be32(b, 16), height: be32(b, 20) } : null;
  }
  if (sniffImageType(b) === 'image/jpeg') return jpegSize(file);
  if (b.length >= 10 && (ascii(b, 0, 6) === 'GIF87a' || ascii(b, 0, 6) === 'GIF89a')) {
    return { width: le16(b, 6), height: le16(b, 8) };
  }
  if (b.length >= 30 && ascii(b, 0, 4) === 'RIFF' && ascii(b, 8, 4) === 'WEBP') {
    const chunk = ascii(b, 12, 4);
    if (chunk === 'VP8 ') return { width: le16(b, 26) & 0x3fff, height: le16(b, 28) & 0x3fff };
    if (chunk === 'VP8L' && b[20] === 0x2f) {
      const bits = b[21] | (b[22] << 8) | (b[23] << 16) | (b[24] << 24);
      return { width: 1 + (bits & 0x3fff), height: 1 + ((bits >>> 14) & 0x3fff) };
    }
    if (chunk === 'VP8X') return { width: 1 + le24(b, 24), height: 1 + le24(b, 27) };
  }
  return null;
}

export function fitPixels(width: number, height: number, max = maxImagePixels): PixelSize {
  if (width * height <= max) return { width, height };
  const s = Math.sqrt(max / (width * height));
  let w = Math.max(1, Math.floor(width * s));
  let h = Math.max(1, Math.floor(height * s));
  if (w * h > max) {
    if (w >= h) w = Math.floor(max / h);
    else h = Math.floor(max / w);
  }
  return { width: w, height: h };
}

export function shrinkFactor(size: number, limit = maxImageBytes): number {
  if (size <= limit) return 1;
  return Math.min(0.9, Math.max(0.25, Math.sqrt(limit / size) * 0.95));
}

/** A decoded picture, ready to be drawn at any size. */
export interface DecodedImage {
  width: number;
  height: number;
  source: CanvasImageSource;
  release(): void;
}

/** How pictures are decoded and encoded; the page's own by default, a stand-in in tests. */
export interface ImageCodec {
  decode(file: Blob): Promise<DecodedImage>;
  /** Draws the picture at the given size and encodes it; null when no encoding is produced. */
  encode(image: DecodedImage, size: PixelSize, type: ImageMime, quality: number): Promise<Blob | null>;
  dataUrl(blob: Blob): Promise<string>;
}

export const browserCodec: ImageCodec = {
  async decode(file) {
    const url = URL.createObjectURL(file);
    try {
      const img = new Image();
      img.src = url;
      await img.decode();
      return { width: img.naturalWidth, height: img.naturalHeight, source: img, release: () => {} };
    } finally {
      URL.revokeObjectURL(url);
    }
  },
  encode(image, size, type, quality) {
    const canvas = document.createElement('canvas');
    canvas.width = size.width;
    canvas.height = size.height;
    const ctx = canvas.getContext('2d');
    if (!ctx) return Promise.resolve(null);
    ctx.drawImage(image.source, 0, 0, size.width, size.height);
    return new Promise((resolve) => canvas.toBlob(resolve, type, quality));
  },
  dataUrl(blob) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error ?? new Error('the picture could not be read'));
      reader.readAsDataURL(blob);
    });
  },
};

let imageCounter = 0;

export const imageName = (name: string | null | undefined) => name || 'The image';

/**
 * Reads a picture and re-encodes it as PNG (JPEG when it was one) within the
 * pixel and byte limits. The file's own bytes are never sent.
 */
export async function prepareImage(file: Blob, name: string, codec: ImageCodec = browserCodec): Promise<AttachedImage> {
  const shown = imageName(name);
  const unreadable = () => new ImageError(`${shown} could not be read as an image.`);

  let sniffed: ImageMime | undefined;
  let declared: PixelSize | null;
  try {
    sniffed = sniffImageType(await readBytes(file, 0, 12));
    declared = await imageHeaderSize(file);
  } catch {
    throw unreadable();
  }
  if (declared && declared.width * declared.height > maxDecodedPixels) {
    throw new ImageError(
      `${shown} is too large to attach (${declared.width} × ${declared.height} pixels; the most is ${maxDecodedPixels / 1_000_000} megapixels).`,
    );
  }

  let image: DecodedImage;
  try {
    image = await codec.decode(file);
  } catch {
    throw unreadable();
  }
  try {
    if (!(image.width > 0 && image.height > 0)) throw unreadable();
    const id = `img${++imageCounter}`;
    const mime: ImageMime = sniffed === 'image/jpeg' ? 'image/jpeg' : 'image/png';
    let size = fitPixels(image.width, image.height);
    for (let pass = 0; pass < encodePasses; pass++) {
      const encoded = await codec.encode(image, size, mime, encodeQuality);
      if (!encoded) break;
      if (encoded.size <= maxImageBytes) {
        const resized = size.width !== image.width || size.height !== image.height;
        const converted = sniffed === undefined;
        return {
          id,
          url: await codec.dataUrl(encoded),
          mime,
          bytes: encoded.size,
          width: size.width,
          height: size.height,
          name: shown,
          ...(resized ? { changed: 'resized' as const } : converted ? { changed: 'converted' as const } : {}),
        };
      }
      const f = shrinkFactor(encoded.size);
      size = { width: Math.max(1, Math.floor(size.width * f)), height: Math.max(1, Math.floor(size.height * f)) };
    }
    throw new ImageError(`${shown} could not be made small enough to send (the limit is 10 MiB per image).`);
  } finally {
    image.release();
  }
}

// The composer's attach rules.

export function imageSlots(held: number, offered: number, max = maxImages): { take: number; over: number } {
  const take = Math.max(0, Math.min(offered, max - held));
  return { take, over: offered - take };
}

export function overflowNotice(count: number): string {
  return count === 1
    ? 'A message can carry at most 4 images, so 1 was not attached.'
    : `A message can carry at most 4 images, so ${count} were not attached.`;
}

/** A paste carries pictures unless it is text copied from a page or document (text with HTML or RTF). */
export function pasteCarriesImages(types: readonly string[], imageCount: number): boolean {
  if (imageCount === 0) return false;
  return !(types.includes('text/plain') && (types.includes('text/html') || types.includes('text/rtf')));
}

export function describeImage(image: AttachedImage): string {
  const size =
    image.bytes >= 1_048_576
      ? `${(image.bytes / 1_048_576).toFixed(1)} MB`
      : `${Math.max(1, Math.round(image.bytes / 1024))} KB`;
  const suffix =
    image.changed === 'resized' ? ', scaled down to fit' : image.changed === 'converted' ? ', converted to PNG' : '';
  return `${image.name} · ${image.width} × ${image.height} · ${size}${suffix}`;
}

// Pictures kept for the page's life, by conversation and message. Nothing of it reaches the disk.

const imageMemory = new Map<number, Map<number, AttachedImage[]>>();

export function rememberImages(conversationId: number, messageId: number, images: AttachedImage[]): void {
  if (images.length === 0) return;
  let byMessage = imageMemory.get(conversationId);
  if (!byMessage) imageMemory.set(conversationId, (byMessage = new Map()));
  byMessage.set(messageId, images);
}

export function recallImages(conversationId: number | null | undefined, messageId: number): AttachedImage[] {
  if (conversationId === null || conversationId === undefined) return [];
  return imageMemory.get(conversationId)?.get(messageId) ?? [];
}

export function forgetImages(conversationId: number): void {
  imageMemory.delete(conversationId);
}

/** Every picture remembered for a conversation. */
export function rememberedImageCount(conversationId: number | null | undefined): number {
  if (conversationId === null || conversationId === undefined) return 0;
  let n = 0;
  for (const list of imageMemory.get(conversationId)?.values() ?? []) n += list.length;
  return n;
}

// Pictures in the history of one request.

/** Keeps the newest `max` pictures over the whole history; older ones fall away first. */
export function budgetImages(messages: ChatMessage[], max = maxImages): ChatMessage[] {
  let allowance = max;
  const out = messages.slice();
  for (let i = out.length - 1; i >= 0; i--) {
    const m = out[i];
    if (!m.images || m.images.length === 0) continue;
    const keep = Math.min(allowance, m.images.length);
    allowance -= keep;
    if (keep === 0) {
      const { images: _dropped, ...rest } = m;
      out[i] = rest;
    } else {
      out[i] = { ...m, images: m.images.slice(m.images.length - keep) };
    }
  }
  return out;
}

export function stripImages(messages: ChatMessage[]): ChatMessage[] {
  return messages.map((m) => {
    if (!('images' in m)) return m;
    const { images: _dropped, ...rest } = m;
    return rest;
  });
}

export function fillEmptyUserTurns(messages: ChatMessage[]): ChatMessage[] {
  return messages.map((m) =>
    m.role === 'user' && m.content === '' && !(m.images && m.images.length > 0)
      ? { ...m, content: '(image not included)' }
      : m,
  );
}
