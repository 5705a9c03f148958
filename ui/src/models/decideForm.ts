// The Decide screen's own rules: list moves, the winning bar, the state hint,
// the picker's value, and the state kept while the page lives.
import {
  exampleQuestions,
  exampleState,
  hasIntegerKeys,
  parseState,
  type AnswerBar,
  type DecisionRequest,
  type DecisionResponse,
  type EditorQuestion,
  type QuestionType,
} from './decision';
import type { InferenceTarget } from './mesh';

export type TargetLabel = InferenceTarget['label'];

export const questionTypeLabels: Record<QuestionType, string> = {
  choice: 'choice — pick one option',
  score: 'score — rate on a scale',
  noul: 'yes / no — a probability',
};

/** Swaps the item at `index` with its neighbour `step` away; unchanged when there is none. */
export function moveItem<T>(list: T[], index: number, step: -1 | 1): T[] {
  const other = index + step;
  if (index < 0 || index >= list.length || other < 0 || other >= list.length) return list;
  const next = list.slice();
  next[index] = list[other];
  next[other] = list[index];
  return next;
}

/** The key of the first bar with the highest probability. */
export function topBarKey(bars: AnswerBar[]): string | undefined {
  let top: AnswerBar | undefined;
  for (const bar of bars) if (!top || bar.probability > top.probability) top = bar;
  return top?.key;
}

export function stateHint(stateText: string): string {
  const state = parseState(stateText);
  if (typeof state === 'string') return 'Sent as text. Paste a JSON object or array and it is sent as structured state.';
  const kind = Array.isArray(state) ? 'Sent as a JSON array.' : 'Sent as a JSON object.';
  return hasIntegerKeys(state) ? `${kind} Integer-like keys are sent in numeric order.` : kind;
}

export function pickerValue(target: TargetLabel, model: string): string {
  return `${target}:${model}`;
}

/** Splits at the first ":": "mesh" before it picks the mesh, anything else the local node. */
export function splitPickerValue(value: string): { target: TargetLabel; model: string } {
  const at = value.indexOf(':');
  const head = at < 0 ? value : value.slice(0, at);
  return { target: head === 'mesh' ? 'mesh' : 'local', model: at < 0 ? '' : value.slice(at + 1) };
}

/** The last successful run. */
export interface DecisionRun {
  request: DecisionRequest;
  response: DecisionResponse;
  elapsedMs: number;
  target: TargetLabel;
}

export interface SavedDecideState {
  stateText: string;
  questions: EditorQuestion[];
  target: TargetLabel;
  model: string;
  run: DecisionRun | null;
}

let saved: SavedDecideState | null = null;

/** What the screen starts with: the state it last had in this page, else the example. */
export function savedDecideState(): SavedDecideState {
  return saved ?? { stateText: exampleState, questions: exampleQuestions(), target: 'local', model: '', run: null };
}

export function saveDecideState(state: SavedDecideState): void {
  saved = state;
}

/** Forgets the kept state (tests start from the example). */
export function clearDecideState(): void {
  saved = null;
}
