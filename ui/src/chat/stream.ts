// The client of the chat-completions endpoint, on the daemon or on the mesh:
// sends a conversation, reads the streamed answer piece by piece, and turns a
// failed request into the texts the Chat screen shows.
import { fetch as hostFetch } from '../host/http';
import type { FetchFn } from '../data/client';
import { createLineSplitter, LineTooLongError, maxPendingLineBytes } from '../data/eventLines';
import { wholeCount } from '../data/format';
import type { ChatParams } from '../data/prefs';
import { isPlainObject } from '../data/records';
import type { InferenceTarget } from '../models/mesh';

/** A picture as a message carries it to the model: a data: URL of a PNG or JPEG. */
export interface MessageImage {
  url: string;
}

export interface ChatMessage {
  role: 'system' | 'user' | 'assistant';
  content: string;
  images?: MessageImage[];
}

export type WireContentPart = { type: 'text'; text: string } | { type: 'image_url'; image_url: { url: string } };

export interface WireMessage {
  role: ChatMessage['role'];
  content: string | WireContentPart[];
}

/** The sampling keys of a request, each present only when it has a value. */
export interface SamplingParams {
  temperature?: number;
  top_p?: number;
  max_tokens?: number;
  seed?: number;
  stop?: string[];
  reasoning_effort?: string;
}

export interface StreamResult {
  promptTokens: number;
  completionTokens: number;
  tokPerSec: number;
  finishReason: string | null;
}

export type DeltaKind = 'reasoning' | 'content';

/** The local daemon declined to serve (HTTP 503); `state` is the serving state its message ends with. */
export class NotServingError extends Error {
  readonly state: string;
  constructor(message: string, state: string) {
    super(message);
    this.name = 'NotServingError';
    this.state = state;
  }
}

export const chatErrorTexts: Readonly<Record<string, string>> = Object.freeze({
  unsupported_content_type:
    'This model does not take images. Pick a model that does, or start a new chat without them.',
  no_image_capacity: 'No node has this model loaded with image input right now. Try again shortly.',
  image_too_large: 'An image is too large to send: the limit is 10 MiB and 36 megapixels each.',
  too_many_images: 'Too many images: one request can carry at most 4, counting earlier messages.',
  unsupported_image_type: 'An image is in a format this model cannot read. Attach a PNG or JPEG.',
  invalid_image: 'An image could not be read. Attach it again, or try a different file.',
  image_url_not_supported: 'An image was sent as a web link, and links are not fetched. Attach the image itself.',
  busy: 'Too many large requests are running at once. Try again in a moment.',
  request_too_large: 'The request is too large to send. Remove an image, or start a new chat.',
});

export function chatErrorText(code: string | null | undefined): string | undefined {
  if (typeof code !== 'string' || !Object.prototype.hasOwnProperty.call(chatErrorTexts, code)) return undefined;
  return chatErrorTexts[code];
}

/** Most characters of an error body that a message carries. */
const errorTextLimit = 300;

/** The first `n` characters of a text, never splitting one. */
function firstChars(text: string, n: number): string {
  if (text.length <= n) return text;
  return Array.from(text.slice(0, 2 * n))
    .slice(0, n)
    .join('');
}

export function parseErrorBody(text: string): { message: string; code: string | null } {
  let message = firstChars(text, errorTextLimit);
  let code: string | null = null;
  let parsed: unknown;
  try {
    parsed = JSON.parse(text);
  } catch {
    return { message, code };
  }
  if (isPlainObject(parsed) && isPlainObject(parsed.error)) {
    if (typeof parsed.error.message === 'string') message = parsed.error.message;
    if (typeof parsed.error.code === 'string') code = parsed.error.code;
  }
  return { message, code };
}

export function toWireMessages(messages: ChatMessage[]): WireMessage[] {
  return messages.map((m) => {
    if (!m.images || m.images.length === 0) return { role: m.role, content: m.content };
    const parts: WireContentPart[] = [];
    if (m.content !== '') parts.push({ type: 'text', text: m.content });
    for (const image of m.images) parts.push({ type: 'image_url', image_url: { url: image.url } });
    return { role: m.role, content: parts };
  });
}

export function thinkingParams(thinking: unknown): SamplingParams {
  return thinking === false ? { reasoning_effort: 'none' } : {};
}

export function chatRequestParams(chat: ChatParams): SamplingParams {
  const params: SamplingParams = { temperature: chat.temperature, top_p: chat.top_p };
  const maxTokens = wholeCount(chat.max_tokens);
  if (maxTokens !== 0) params.max_tokens = maxTokens;
  if (chat.seed !== null) params.seed = chat.seed;
  if (chat.stop !== '') {
    params.stop = chat.stop
      .split(',')
      .map((s) => s.trim())
      .filter((s) => s !== '');
  }
  return { ...params, ...thinkingParams(chat.thinking) };
}

const samplingOrder = ['temperature', 'top_p', 'max_tokens', 'seed', 'stop', 'reasoning_effort'] as const;

/** The request body: model, messages, stream, then the sampling keys in their fixed order. */
export function chatRequestBody(model: string, messages: ChatMessage[], params: SamplingParams): string {
  const body: Record<string, unknown> = { model, messages: toWireMessages(messages), stream: true };
  for (const key of samplingOrder) if (params[key] !== undefined) body[key] = params[key];
  return JSON.stringify(body);
}

const advice =
  "It reached Max tokens, or filled the model's context. If Max tokens is set, raise it (0 is no limit) and send again.";

export function finishNotice(
  finishReason: string | null | undefined,
  hasAnswer: boolean,
  completionTokens: number | null | undefined,
): string | undefined {
  if (finishReason !== 'length') return undefined;
  const count = completionTokens ? ` after ${completionTokens} tokens` : '';
  return hasAnswer
    ? `Cut off${count}. ${advice}`
    : `Cut off${count} while still thinking, so there is no answer. ${advice}`;
}

// A serving state in parentheses at the very end of the daemon's message.
const stateAtEnd = /\(([a-z-]+)\)\s*$/;

function requestError(status: number, bodyText: string, target: InferenceTarget): Error {
  const { message, code } = parseErrorBody(bodyText);
  const table = chatErrorText(code);
  if (table !== undefined) return new Error(table);
  if (status === 503 && target.label === 'local') {
    return new NotServingError(message, stateAtEnd.exec(message)?.[1] ?? '');
  }
  if (status === 401) {
    return new Error(
      target.label === 'mesh' ? 'the mesh rejected your API key — set it in Settings' : 'the node rejected the request token',
    );
  }
  return new Error(message || `HTTP ${status}`);
}

const isText = (v: unknown): v is string => typeof v === 'string';

/**
 * A stream that carried events and then ended with neither a finish reason
 * nor the end marker was cut: the host's HTTP layer can report a connection
 * the server dropped mid-body as a normal end, so the stream's own end decides.
 */
export const cutAnswerText = 'error sending request: connection closed before the answer';

/** A cut stream, with what it had reported before the cut (its usage included). */
export class AnswerCutError extends Error {
  readonly result: StreamResult;
  constructor(result: StreamResult) {
    super(cutAnswerText);
    this.name = 'AnswerCutError';
    this.result = result;
  }
}

export const answerLineTooLongText = `the answer could not be read: a line of its stream grew past ${
  maxPendingLineBytes / (1 << 20)
} MiB`;

/**
 * Streams one answer. `onDelta` gets every non-empty piece as it arrives,
 * reasoning before content within a line. Firing `signal` ends the call
 * quietly with what was reported so far and no finish reason.
 */
export async function streamChat(
  target: InferenceTarget,
  model: string,
  messages: ChatMessage[],
  params: SamplingParams,
  signal: AbortSignal,
  onDelta: (text: string, kind: DeltaKind) => void,
  fetchFn: FetchFn = hostFetch,
): Promise<StreamResult> {
  let promptTokens = 0;
  let completionTokens = 0;
  let finishReason: string | null = null;
  let first = -1;
  let last = -1;

  const result = (): StreamResult => {
    const elapsed = first >= 0 && last > first ? (last - first) / 1000 : 0;
    return {
      promptTokens,
      completionTokens,
      tokPerSec: elapsed > 0 && completionTokens > 1 ? (completionTokens - 1) / elapsed : 0,
      finishReason: signal.aborted ? null : finishReason,
    };
  };

  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (typeof target.token === 'string' && target.token !== '') headers.Authorization = `Bearer ${target.token}`;

  let res: Response;
  try {
    res = await fetchFn(`${target.baseUrl}/v1/chat/completions`, {
      method: 'POST',
      headers,
      body: chatRequestBody(model, messages, params),
      signal,
    });
  } catch {
    if (signal.aborted) return result();
    throw new Error(
      target.label === 'local'
        ? 'cannot reach your node — is the daemon running?'
        : 'cannot reach the mesh — check your connection and API key',
    );
  }

  if (res.status < 200 || res.status > 299) {
    let text: string;
    try {
      text = await res.text();
    } catch (err) {
      if (signal.aborted) return result();
      throw err;
    }
    throw requestError(res.status, text, target);
  }
  if (!res.body) throw new Error('no response stream');

  const piece = (text: unknown, kind: DeltaKind) => {
    if (!isText(text) || text === '') return;
    last = performance.now();
    if (first < 0) first = last;
    onDelta(text, kind);
  };

  let done = false;
  let events = false;
  const splitter = createLineSplitter((line) => {
    // Nothing after the end marker counts, however the network cut the body.
    if (done || !line.startsWith('data:')) return;
    const payload = line.slice(5).trim();
    if (payload === '[DONE]') {
      done = true;
      return;
    }
    let event: unknown;
    try {
      event = JSON.parse(payload);
    } catch {
      return;
    }
    events = true;
    if (!isPlainObject(event)) return;
    const choice = Array.isArray(event.choices) ? event.choices[0] : undefined;
    if (isPlainObject(choice)) {
      if (isText(choice.finish_reason) && choice.finish_reason !== '') finishReason = choice.finish_reason;
      const delta = choice.delta;
      if (isPlainObject(delta)) {
        const reasoning =
          delta.reasoning_content === undefined || delta.reasoning_content === null
            ? delta.reasoning
            : delta.reasoning_content;
        piece(reasoning, 'reasoning');
        piece(delta.content, 'content');
      }
    }
    if (isPlainObject(event.usage)) {
      if (typeof event.usage.prompt_tokens === 'number') promptTokens = event.usage.prompt_tokens;
      if (typeof event.usage.completion_tokens === 'number') completionTokens = event.usage.completion_tokens;
    }
  });

  const reader = res.body.getReader();
  const cancel = () => void reader.cancel().catch(() => {});
  signal.addEventListener('abort', cancel, { once: true });
  if (signal.aborted) cancel();
  try {
    for (;;) {
      const { done: ended, value } = await reader.read();
      if (ended) break;
      if (!done) splitter.push(value);
    }
  } catch (err) {
    if (!signal.aborted) {
      // Reading ends here: the rest of the body is not wanted.
      cancel();
      throw err instanceof LineTooLongError ? new Error(answerLineTooLongText) : err;
    }
  } finally {
    signal.removeEventListener('abort', cancel);
  }
  if (events && !done && finishReason === null && !signal.aborted) throw new AnswerCutError(result());
  return result();
}
