// Typed decision requests: the editor records, their validation, the request
// body, the call to /v1/verdix on the daemon or the mesh, and the answer read
// back into display rows. Keys that come from the user or the remote side are
// held in Maps or prototype-free objects, never looked up on plain objects.
import { fetch as hostFetch } from '../host/http';
import type { FetchFn } from '../data/client';
import { isPlainObject } from '../data/records';
import type { InferenceTarget } from './mesh';

export const maxQuestions = 64;
export const minOptions = 2;
export const maxOptions = 255;
export const minLevels = 2;
export const maxLevels = 10;

export const questionTypes = ['choice', 'score', 'noul'] as const;
export type QuestionType = (typeof questionTypes)[number];

export function isQuestionType(v: unknown): v is QuestionType {
  return typeof v === 'string' && (questionTypes as readonly string[]).includes(v);
}

export function isBareInteger(text: string): boolean {
  return /^(0|[1-9][0-9]*)$/.test(text);
}

// Editor records ---------------------------------------------------------------

export interface EditorOption {
  uid: number;
  key: string;
  description: string;
}

export interface EditorLevel {
  uid: number;
  description: string;
}

interface QuestionBase {
  uid: number;
  id: string;
  instructions: string;
}

export interface ChoiceQuestion extends QuestionBase {
  type: 'choice';
  options: EditorOption[];
}

export interface ScoreQuestion extends QuestionBase {
  type: 'score';
  levels: EditorLevel[];
}

export interface NoulQuestion extends QuestionBase {
  type: 'noul';
  whenTrue: string;
  whenFalse: string;
}

export type EditorQuestion = ChoiceQuestion | ScoreQuestion | NoulQuestion;

let uidCounter = 1;

/** One counter for every editor row of the page's life. */
export function nextUid(): number {
  return uidCounter++;
}

export function newOption(key = '', description = ''): EditorOption {
  return { uid: nextUid(), key, description };
}

export function newLevel(description = ''): EditorLevel {
  return { uid: nextUid(), description };
}

function questionOf(uid: number, type: QuestionType, id: string, instructions: string): EditorQuestion {
  switch (type) {
    case 'choice':
      return { uid, id, instructions, type, options: [newOption(), newOption()] };
    case 'score':
      return { uid, id, instructions, type, levels: [newLevel(), newLevel()] };
    case 'noul':
      return { uid, id, instructions, type, whenTrue: '', whenFalse: '' };
  }
}

export function newQuestion(type: QuestionType, id = '', instructions = ''): EditorQuestion {
  return questionOf(nextUid(), type, id, instructions);
}

/** A new type starts its criteria afresh; the row keeps its uid, id and instructions. */
export function changeQuestionType(q: EditorQuestion, type: QuestionType): EditorQuestion {
  if (q.type === type) return q;
  return questionOf(q.uid, type, q.id, q.instructions);
}

// The example request ------------------------------------------------------------

export const exampleState = [
  'Subject: Payouts failing since Monday',
  '',
  'Hi — my weekly payouts have been failing for 3 days and the dashboard just says “transfer rejected”. I run a small shop and need this money to pay suppliers by Friday. Can someone look at this today?',
].join('\n');

export function exampleQuestions(): EditorQuestion[] {
  const department: ChoiceQuestion = {
    uid: nextUid(),
    id: 'department',
    instructions: 'Which team should handle this ticket?',
    type: 'choice',
    options: [
      newOption('billing', 'Payments, payouts, invoicing, refunds'),
      newOption('technical', 'Bugs, outages, API and integration problems'),
      newOption('account', 'Sign-in, profile and access changes'),
      newOption('other', ''),
    ],
  };
  const urgency: ScoreQuestion = {
    uid: nextUid(),
    id: 'urgency',
    instructions: 'How urgent is this ticket?',
    type: 'score',
    levels: [newLevel('can wait'), newLevel('this week'), newLevel('today'), newLevel('right now')],
  };
  const escalate: NoulQuestion = {
    uid: nextUid(),
    id: 'escalate',
    instructions: 'Does this need a human within the hour?',
    type: 'noul',
    whenTrue: '',
    whenFalse: '',
  };
  return [department, urgency, escalate];
}

// Validation ---------------------------------------------------------------------

export interface DecisionIssue {
  /** The uid of the question it belongs to; absent for the request as a whole. */
  question?: number;
  message: string;
}

const blank = (text: string) => text.trim() === '';

const integerKeyReason =
  'objects in this app move integer-like keys to the front in numeric order, and the order is part of the request';
export const reservedKeyMessage =
  '“__proto__” cannot be a key: objects in this app treat that name as their prototype, not as a property.';

export function validateDecision(model: string, stateText: string, questions: EditorQuestion[]): DecisionIssue[] {
  const issues: DecisionIssue[] = [];
  if (model === '') issues.push({ message: 'Pick a decision model.' });
  if (blank(stateText)) issues.push({ message: 'State is required.' });
  if (questions.length < 1 || questions.length > maxQuestions) {
    issues.push({ message: `A request takes 1 to ${maxQuestions} questions (this one has ${questions.length}).` });
  }

  const ids = new Set<string>();
  for (const q of questions) {
    const add = (message: string) => issues.push({ question: q.uid, message });
    if (blank(q.id)) add('Id is required.');
    else if (q.id === '__proto__') add(reservedKeyMessage);
    else if (isBareInteger(q.id)) add(`Id “${q.id}” is a bare integer — add a letter (${integerKeyReason}).`);
    else if (ids.has(q.id)) add(`Id “${q.id}” is used by another question.`);
    ids.add(q.id);

    if (blank(q.instructions)) add('Instructions are required.');

    if (q.type === 'choice') {
      const n = q.options.length;
      if (n < minOptions || n > maxOptions) {
        add(`A choice takes ${minOptions} to ${maxOptions} options (this one has ${n}).`);
      }
      const keys = new Set<string>();
      q.options.forEach((o, i) => {
        if (blank(o.key)) add(`Option ${i + 1} needs a key.`);
        else if (o.key === '__proto__') add(reservedKeyMessage);
        else if (isBareInteger(o.key)) {
          add(`Option key “${o.key}” is a bare integer — add a letter (${integerKeyReason}).`);
        } else if (keys.has(o.key)) add(`Option key “${o.key}” is used twice.`);
        keys.add(o.key);
      });
    } else if (q.type === 'score') {
      const n = q.levels.length;
      if (n < minLevels || n > maxLevels) {
        add(`A score takes ${minLevels} to ${maxLevels} levels (this one has ${n}).`);
      }
      q.levels.forEach((l, i) => {
        if (blank(l.description)) add(`Level ${i} needs a description.`);
      });
    } else if (blank(q.whenTrue) !== blank(q.whenFalse)) {
      add('Describe both true and false, or neither.');
    }
  }
  return issues;
}

// The request --------------------------------------------------------------------

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

export interface WireChoice {
  type: 'choice';
  instructions: string;
  /** Option key -> description; prototype-free, in editor order. */
  criteria: Record<string, string | null>;
}

export interface WireScore {
  type: 'score';
  instructions: string;
  criteria: string[];
}

export interface WireNoul {
  type: 'noul';
  instructions: string;
  criteria?: { true: string; false: string };
}

export type WireQuestion = WireChoice | WireScore | WireNoul;

export interface DecisionRequest {
  model: string;
  state: JsonValue;
  /** Question id -> wire form; prototype-free, in editor order. */
  questions: Record<string, WireQuestion>;
}

/** A JSON object or array when the trimmed text is one; otherwise the text as typed. */
export function parseState(stateText: string): JsonValue {
  const trimmed = stateText.trim();
  if (trimmed.startsWith('{') || trimmed.startsWith('[')) {
    try {
      const value: unknown = JSON.parse(trimmed);
      if (typeof value === 'object' && value !== null) return value as JsonValue;
    } catch {
      // not JSON: sent as text
    }
  }
  return stateText;
}

export function hasIntegerKeys(value: unknown): boolean {
  if (Array.isArray(value)) return value.some(hasIntegerKeys);
  if (typeof value !== 'object' || value === null) return false;
  return Object.entries(value).some(([k, v]) => isBareInteger(k) || hasIntegerKeys(v));
}

/** An object without a prototype, so that any key is a plain property. */
function bareObject<T>(): Record<string, T> {
  return Object.create(null) as Record<string, T>;
}

export function questionToWire(q: EditorQuestion): WireQuestion {
  switch (q.type) {
    case 'choice': {
      const criteria = bareObject<string | null>();
      for (const o of q.options) criteria[o.key] = blank(o.description) ? null : o.description;
      return { type: 'choice', instructions: q.instructions, criteria };
    }
    case 'score':
      return { type: 'score', instructions: q.instructions, criteria: q.levels.map((l) => l.description) };
    case 'noul':
      if (blank(q.whenTrue) || blank(q.whenFalse)) return { type: 'noul', instructions: q.instructions };
      return { type: 'noul', instructions: q.instructions, criteria: { true: q.whenTrue, false: q.whenFalse } };
  }
}

export function buildDecisionRequest(model: string, stateText: string, questions: EditorQuestion[]): DecisionRequest {
  const wire = bareObject<WireQuestion>();
  for (const q of questions) wire[q.id] = questionToWire(q);
  return { model, state: parseState(stateText), questions: wire };
}

// The answer ---------------------------------------------------------------------

export interface ChoiceAnswer {
  type: 'choice';
  choice: string;
  probabilities: Map<string, number>;
  confidence: number;
}

export interface ScoreAnswer {
  type: 'score';
  score: number;
  legend: Map<string, string>;
  probabilities: Map<string, number>;
  confidence: number;
}

export interface NoulAnswer {
  type: 'noul';
  noul: number;
}

export type DecisionAnswer = ChoiceAnswer | ScoreAnswer | NoulAnswer;

export interface DecisionResponse {
  model: string;
  answers: Map<string, DecisionAnswer>;
  usage: { input_tokens: number; output_tokens: number };
}

const isFiniteNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function readNumberMap(value: unknown, path: string): Map<string, number> {
  if (!isPlainObject(value)) throw new Error(`${path}: expected an object`);
  const out = new Map<string, number>();
  for (const [key, v] of Object.entries(value)) {
    if (!isFiniteNumber(v)) throw new Error(`${path}.${key}: expected a number`);
    out.set(key, v);
  }
  return out;
}

function parseAnswer(a: unknown, path: string): DecisionAnswer {
  if (!isPlainObject(a)) throw new Error(`${path}: expected an object`);
  switch (a.type) {
    case 'choice':
      if (typeof a.choice !== 'string' || !isFiniteNumber(a.confidence)) {
        throw new Error(`${path}: malformed choice answer`);
      }
      return {
        type: 'choice',
        choice: a.choice,
        probabilities: readNumberMap(a.probabilities, `${path}.probabilities`),
        confidence: a.confidence,
      };
    case 'score': {
      if (!isFiniteNumber(a.score) || !isFiniteNumber(a.confidence)) {
        throw new Error(`${path}: malformed score answer`);
      }
      const legend = new Map<string, string>();
      if (isPlainObject(a.legend)) {
        for (const [k, v] of Object.entries(a.legend)) legend.set(k, typeof v === 'string' ? v : JSON.stringify(v));
      }
      return {
        type: 'score',
        score: a.score,
        legend,
        probabilities: readNumberMap(a.probabilities, `${path}.probabilities`),
        confidence: a.confidence,
      };
    }
    case 'noul':
      if (!isFiniteNumber(a.noul)) throw new Error(`${path}: malformed noul answer`);
      return { type: 'noul', noul: a.noul };
    default:
      throw new Error(`${path}.type: unknown answer type ${a.type === undefined ? 'undefined' : JSON.stringify(a.type)}`);
  }
}

export function parseDecisionResponse(body: unknown): DecisionResponse {
  if (!isPlainObject(body) || !isPlainObject(body.answers)) throw new Error('the response has no `answers`');
  const answers = new Map<string, DecisionAnswer>();
  for (const [id, a] of Object.entries(body.answers)) answers.set(id, parseAnswer(a, `answers.${id}`));
  const usage = isPlainObject(body.usage) ? body.usage : {};
  return {
    model: typeof body.model === 'string' ? body.model : '',
    answers,
    usage: {
      input_tokens: isFiniteNumber(usage.input_tokens) ? usage.input_tokens : 0,
      output_tokens: isFiniteNumber(usage.output_tokens) ? usage.output_tokens : 0,
    },
  };
}

// Failures -----------------------------------------------------------------------

export type DecisionFailureKind = 'unsupported' | 'not-serving' | 'error';

export interface DecisionFailure {
  kind: DecisionFailureKind;
  message: string;
  /** For "not-serving": the node's serving state named in the message, or "". */
  state?: string;
}

export class DecisionError extends Error {
  readonly failure: DecisionFailure;
  constructor(failure: DecisionFailure) {
    super(failure.message);
    this.name = 'DecisionError';
    this.failure = failure;
  }
}

const bodyMessageLimit = 300;

export const unsupportedLocalMessage =
  'This daemon predates decision models: it has no /v1/verdix endpoint. Update vaned to a release that has them, then run again.';
export const unsupportedMeshMessage =
  'The mesh does not serve decision models at this address yet (/v1/verdix is not there). Try again later, or run a local decision model.';

export function classifyDecisionFailure(
  status: number,
  bodyText: string,
  label: InferenceTarget['label'],
): DecisionFailure {
  let message = bodyText.trim().slice(0, bodyMessageLimit);
  let json = false;
  try {
    const parsed: unknown = JSON.parse(bodyText);
    json = true;
    if (isPlainObject(parsed) && isPlainObject(parsed.error) && typeof parsed.error.message === 'string') {
      message = parsed.error.message;
    }
  } catch {
    // not JSON
  }

  const local = label === 'local';
  if (status === 405 || status === 501 || (status === 404 && !json)) {
    return { kind: 'unsupported', message: local ? unsupportedLocalMessage : unsupportedMeshMessage };
  }
  if (status === 503 && local) {
    return { kind: 'not-serving', message, state: /\(([a-z-]+)\)/.exec(message)?.[1] ?? '' };
  }
  if (status === 401) {
    return {
      kind: 'error',
      message: local ? 'the node rejected the request token' : 'the mesh rejected your API key — set it in Settings',
    };
  }
  if (status === 529) {
    return { kind: 'error', message: message || 'no node on the mesh could serve this model right now — retry shortly' };
  }
  return { kind: 'error', message: message || `HTTP ${status}` };
}

// Posting ------------------------------------------------------------------------

export function unreachableMessage(label: InferenceTarget['label']): string {
  return label === 'local'
    ? 'cannot reach your node — is the daemon running?'
    : 'cannot reach the mesh — check your connection and API key';
}

export async function postDecision(
  target: InferenceTarget,
  request: DecisionRequest,
  signal?: AbortSignal,
  fetchFn: FetchFn = hostFetch,
): Promise<DecisionResponse> {
  const fail = (message: string): never => {
    throw new DecisionError({ kind: 'error', message });
  };
  const headers: Record<string, string> = { 'Content-Type': 'application/json' };
  if (target.token) headers.Authorization = `Bearer ${target.token}`;

  let status: number;
  let text = '';
  try {
    const res = await fetchFn(`${target.baseUrl}/v1/verdix`, {
      method: 'POST',
      headers,
      body: JSON.stringify(request),
      signal,
    });
    status = res.status;
    text = await res.text();
  } catch {
    return fail(unreachableMessage(target.label));
  }

  if (status < 200 || status > 299) throw new DecisionError(classifyDecisionFailure(status, text, target.label));
  let body: unknown;
  try {
    body = JSON.parse(text);
  } catch {
    return fail('the response was not JSON');
  }
  try {
    return parseDecisionResponse(body);
  } catch (e) {
    return fail(`unexpected response: ${e instanceof Error ? e.message : String(e)}`);
  }
}

// Display rows -------------------------------------------------------------------

export interface AnswerBar {
  key: string;
  description: string | null;
  probability: number;
}

interface RowBase {
  id: string;
  instructions: string;
}

export type AnswerRow =
  | (RowBase & { type: 'choice'; choice: string; confidence: number; bars: AnswerBar[] })
  | (RowBase & { type: 'score'; score: number; maxLevel: number; confidence: number; bars: AnswerBar[] })
  | (RowBase & { type: 'noul'; probability: number; whenTrue: string | null; whenFalse: string | null })
  | (RowBase & { type: 'missing'; expected: QuestionType; got: QuestionType | null });

export function answerRows(request: DecisionRequest, response: DecisionResponse): AnswerRow[] {
  return Object.keys(request.questions).map((id): AnswerRow => {
    const q = request.questions[id];
    const base = { id, instructions: q.instructions };
    const a = response.answers.get(id);
    if (!a || a.type !== q.type) return { ...base, type: 'missing', expected: q.type, got: a?.type ?? null };

    if (q.type === 'choice' && a.type === 'choice') {
      const bars = Object.keys(q.criteria).map((key) => ({
        key,
        description: q.criteria[key],
        probability: a.probabilities.get(key) ?? 0,
      }));
      return { ...base, type: 'choice', choice: a.choice, confidence: a.confidence, bars };
    }
    if (q.type === 'score' && a.type === 'score') {
      const bars = q.criteria.map((text, level) => {
        const key = String(level);
        return { key, description: a.legend.get(key) ?? text, probability: a.probabilities.get(key) ?? 0 };
      });
      return { ...base, type: 'score', score: a.score, maxLevel: q.criteria.length - 1, confidence: a.confidence, bars };
    }
    const noul = a as NoulAnswer;
    const criteria = (q as WireNoul).criteria;
    return {
      ...base,
      type: 'noul',
      probability: noul.noul,
      whenTrue: criteria?.true ?? null,
      whenFalse: criteria?.false ?? null,
    };
  });
}

export function formatProbability(p: number): string {
  const clamped = Number.isFinite(p) ? Math.min(1, Math.max(0, p)) : 0;
  return `${(clamped * 100).toFixed(1)}%`;
}
