// One send of the Chat screen, from the user's text to the stored answer, and
// the page-wide registry of the sends that are running: at most one per
// conversation, so the rows of two sends never interleave. A send outlives the
// screen that started it; a screen shown again finds it here.
import { useCallback, useSyncExternalStore } from 'react';
import type { QueryClient } from '@tanstack/react-query';
import type { FetchFn } from '../data/client';
import { convsKey, modelsPrefix, msgsKey } from '../data/keys';
import type { InferenceTarget } from '../models/mesh';
import {
  budgetImages,
  fillEmptyUserTurns,
  recallImages,
  rememberImages,
  stripImages,
  type AttachedImage,
} from './attachments';
import { composeStored, historyContent, nextThinkTimes, ThinkParser, type Segment, type ThinkTimes } from './segments';
import {
  addMessage,
  conversationTitle,
  createConversation,
  listMessages,
  updateConversation,
  type Conversation,
  type Message,
  type MessageMeta,
} from './store';
import { Pacer } from './pacer';
import {
  AnswerCutError,
  NotServingError,
  streamChat,
  type ChatMessage,
  type SamplingParams,
  type StreamResult,
} from './stream';

/** The two messages of a running send, as the screen shows them. */
export interface LiveExchange {
  conversationId: number;
  user: { id: number; key: string; text: string; images: AttachedImage[] };
  answer: { key: string; text: string; segments: Segment[]; thinkStartedAt?: number; thinkMs?: number };
  /** The model the send asked for. */
  model: string;
  cold: boolean;
}

interface RunningSend {
  /** Null until the user's message is stored. */
  live: LiveExchange | null;
  stop(): void;
}

const running = new Map<number, RunningSend>();
const listeners = new Set<() => void>();
// Stored rows of live sends keep the live messages' keys, so the view swaps them in place.
const rowKeys = new Map<number, string>();
let sendCounter = 0;

function notify() {
  for (const l of Array.from(listeners)) l();
}

function subscribe(listener: () => void) {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

/** A send is running in the conversation (from its first write to its last refresh). */
export function isSending(conversationId: number | null): boolean {
  return conversationId !== null && running.has(conversationId);
}

export function stopSend(conversationId: number): void {
  running.get(conversationId)?.stop();
}

export function liveExchange(conversationId: number | null): LiveExchange | null {
  return conversationId === null ? null : (running.get(conversationId)?.live ?? null);
}

/** The running send of a conversation, re-rendered as it changes. */
export function useLiveExchange(conversationId: number | null): LiveExchange | null {
  const get = useCallback(() => liveExchange(conversationId), [conversationId]);
  return useSyncExternalStore(subscribe, get, get);
}

/** The model the running send of a conversation waits for to load, or null. */
export function useLoadingModel(conversationId: number | null): string | null {
  const get = useCallback(() => {
    const live = liveExchange(conversationId);
    return live?.cold ? live.model : null;
  }, [conversationId]);
  return useSyncExternalStore(subscribe, get, get);
}

/** A send is running in the conversation, re-rendered as sends start and end. */
export function useSendingIn(conversationId: number | null): boolean {
  const get = useCallback(() => isSending(conversationId), [conversationId]);
  return useSyncExternalStore(subscribe, get, get);
}

// Reasoning times of answers stored by this page: they are never written to the database.
const thinkTimes = new Map<number, number>();

/** The React key of a stored message: its live key while it came from a send of this page. */
export function messageKey(m: Message): string {
  return rowKeys.get(m.id) ?? `m${m.id}`;
}

/** How long the model reasoned for a stored answer, when this page saw it stream. */
export function storedThinkMs(messageId: number): number | undefined {
  return thinkTimes.get(messageId);
}

// The live view follows the stream at most about 15 times a second: what a
// reader can follow, and each draw of a long answer has a cost.
const livePacer = new Pacer(1000 / 15, notify);

export interface SendRequest {
  /** The selected conversation; null for a new chat, whose row this send creates. */
  conversationId: number | null;
  text: string;
  images: AttachedImage[];
  model: string;
  target: 'local' | 'mesh';
  chatTarget: InferenceTarget;
  /** The conversation's system prompt as it stands on screen. */
  systemPrompt: string;
  /** The chosen model takes pictures. */
  takesImages: boolean;
  /** The chosen local model was not loaded when the send began. */
  cold: boolean;
  params: SamplingParams;
}

export interface SendDeps {
  queryClient: QueryClient;
  /** The node's current serving state, for a decline that names none. */
  currentState?: () => string | undefined;
  /** A new chat got its row. */
  onConversation?: (conversation: Conversation) => void;
  /** The user's message is stored and the answer starts: the composer may be cleared. */
  onStarted?: () => void;
  fetchFn?: FetchFn;
}

export interface SendOutcome {
  conversationId: number | null;
  /** The send did not start: a send is running in this conversation. */
  busy?: boolean;
  /** An error to show, and whether it came before the answer started (the composer keeps its text then). */
  error?: string;
  beforeStream?: boolean;
  /** The node declined: its serving state ("" when unknown). */
  declined?: string;
}

const errorText = (e: unknown) => (e instanceof Error ? e.message : String(e));

function buildHistory(req: SendRequest, conversationId: number, stored: Message[]): ChatMessage[] {
  const history: ChatMessage[] = [];
  if (req.systemPrompt !== '') history.push({ role: 'system', content: req.systemPrompt });
  for (const m of stored) {
    if (m.role === 'assistant') {
      history.push({ role: 'assistant', content: historyContent(m.content) });
    } else {
      const images = recallImages(conversationId, m.id);
      history.push(images.length ? { role: 'user', content: m.content, images } : { role: 'user', content: m.content });
    }
  }
  history.push(req.images.length ? { role: 'user', content: req.text, images: req.images } : { role: 'user', content: req.text });
  return fillEmptyUserTurns(req.takesImages ? budgetImages(history) : stripImages(history));
}

function answerMeta(model: string, r: StreamResult): MessageMeta {
  const meta: MessageMeta = { model };
  if (r.promptTokens) meta.prompt_tokens = r.promptTokens;
  if (r.completionTokens) meta.completion_tokens = r.completionTokens;
  if (r.tokPerSec) meta.tok_per_sec = r.tokPerSec;
  if (r.finishReason !== null) meta.finish_reason = r.finishReason;
  return meta;
}

/**
 * Runs one send: stores the user's message (creating and naming the
 * conversation when needed), streams the answer, stores it, and refreshes the
 * conversation's queries. Resolves with what the screen should show; never throws.
 */
export async function runSend(req: SendRequest, deps: SendDeps): Promise<SendOutcome> {
  const qc = deps.queryClient;
  let conversationId = req.conversationId;
  if (conversationId !== null && running.has(conversationId)) return { conversationId, busy: true };

  const abort = new AbortController();
  const send: RunningSend = { live: null, stop: () => abort.abort() };
  const key = `send${++sendCounter}`;
  if (conversationId !== null) running.set(conversationId, send);
  notify();

  let stored: Message[];
  let userId: number;
  try {
    if (conversationId === null) {
      const created = await createConversation(req.model, req.target);
      conversationId = created.id;
      running.set(conversationId, send);
      deps.onConversation?.(created);
      void qc.invalidateQueries({ queryKey: convsKey });
    }
    const id = conversationId;
    // The history and the naming come from the stored messages as they are now.
    stored = await qc.fetchQuery({ queryKey: msgsKey(id), queryFn: () => listMessages(id), staleTime: 0 });
    userId = await addMessage(id, 'user', req.text);
    rememberImages(id, userId, req.images);
    rowKeys.set(userId, `${key}:user`);
    if (stored.length === 0) {
      await updateConversation(id, {
        title: conversationTitle(req.text, req.images.length),
        model: req.model,
        target: req.target,
      });
      void qc.invalidateQueries({ queryKey: convsKey });
    }
  } catch (e) {
    if (conversationId !== null) running.delete(conversationId);
    notify();
    if (conversationId !== null) void qc.invalidateQueries({ queryKey: msgsKey(conversationId) });
    return { conversationId, error: errorText(e), beforeStream: true };
  }

  const id = conversationId;
  const history = buildHistory(req, id, stored);
  const live: LiveExchange = {
    conversationId: id,
    user: { id: userId, key: `${key}:user`, text: req.text, images: req.images },
    answer: { key: `${key}:answer`, text: '', segments: [] },
    model: req.model,
    cold: req.cold,
  };
  send.live = live;
  notify();
  deps.onStarted?.();

  const parser = new ThinkParser();
  let reasoning = '';
  let content = '';
  let times: ThinkTimes = {};
  let cold = req.cold;
  const show = () => {
    const segments = parser.segments();
    if (send.live) {
      send.live = {
        ...send.live,
        cold,
        answer: {
          ...send.live.answer,
          text: composeStored(reasoning, content),
          segments,
          thinkStartedAt: times.startedAt,
          thinkMs: times.durationMs,
        },
      };
    }
  };

  const outcome: SendOutcome = { conversationId: id };
  let result: StreamResult | null = null;
  try {
    result = await streamChat(
      req.chatTarget,
      req.model,
      history,
      req.params,
      abort.signal,
      (text, kind) => {
        if (cold) {
          cold = false;
          void qc.invalidateQueries({ queryKey: modelsPrefix });
        }
        if (kind === 'reasoning') {
          reasoning += text;
          parser.feedReasoning(text);
        } else {
          content += text;
          parser.feed(text);
        }
        if (times.durationMs === undefined) times = nextThinkTimes(times, parser.segments(), Date.now());
        livePacer.schedule(show);
      },
      deps.fetchFn,
    );
  } catch (e) {
    if (e instanceof NotServingError) outcome.declined = e.state || deps.currentState?.() || '';
    else outcome.error = errorText(e);
    // A cut answer keeps the counts it reported before the cut.
    if (e instanceof AnswerCutError) result = e.result;
  }
  livePacer.cancel(show);
  show();
  notify();

  const answer = composeStored(reasoning, content);
  if (answer !== '') {
    try {
      const answerId = await addMessage(id, 'assistant', answer, result ? answerMeta(req.model, result) : { model: req.model });
      rowKeys.set(answerId, `${key}:answer`);
      // Row ids of deleted messages come back: never keep the time of an earlier answer.
      if (times.durationMs !== undefined) thinkTimes.set(answerId, times.durationMs);
      else thinkTimes.delete(answerId);
    } catch (e) {
      outcome.error ??= errorText(e);
    }
  }

  // The live messages stay until the stored ones are read back, so the view never blinks.
  await Promise.all([
    qc.invalidateQueries({ queryKey: msgsKey(id) }),
    qc.invalidateQueries({ queryKey: convsKey }),
  ]).catch(() => {});
  running.delete(id);
  notify();
  return outcome;
}
