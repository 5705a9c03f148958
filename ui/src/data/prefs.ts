// The interface's own settings in web storage, and the chosen default model.
import { meshOrigin } from './product';
import { isPlainObject } from './records';

export const prefsKey = 'corvane.prefs';
export const defaultModelKey = 'corvane.defaultModel';
export const prefsEvent = 'corvane:prefs';

export interface ChatParams {
  temperature: number;
  top_p: number;
  max_tokens: number;
  seed: number | null;
  stop: string;
  thinking: boolean;
}

export type TrayTitle = 'models' | 'memory' | 'earnings' | 'none';

export interface TrayPausedFrom {
  serve_policy: string;
  schedule: string[];
}

export interface Prefs {
  meshApiKey: string;
  meshBaseUrl: string;
  notifyMeshChanges: boolean;
  trayTitle: TrayTitle | string;
  trayPausedFrom: TrayPausedFrom | null;
  chatParams: ChatParams;
  [other: string]: unknown;
}

export const defaultChatParams: Readonly<ChatParams> = Object.freeze({
  temperature: 0.7,
  top_p: 0.95,
  max_tokens: 0,
  seed: null,
  stop: '',
  thinking: true,
});

export const defaultPrefs: Readonly<Prefs> = Object.freeze({
  meshApiKey: '',
  meshBaseUrl: meshOrigin,
  notifyMeshChanges: true,
  trayTitle: 'models',
  trayPausedFrom: null,
  chatParams: defaultChatParams,
});

const isNumber = (v: unknown) => typeof v === 'number' && Number.isFinite(v);

// What a stored member must be to replace its default; anything else keeps the default.
const prefChecks: Record<string, (v: unknown) => boolean> = {
  meshApiKey: (v) => typeof v === 'string',
  meshBaseUrl: (v) => typeof v === 'string',
  notifyMeshChanges: (v) => typeof v === 'boolean',
  trayTitle: (v) => typeof v === 'string',
  trayPausedFrom: (v) => v === null || isPlainObject(v),
};

const chatParamChecks: Record<keyof ChatParams, (v: unknown) => boolean> = {
  temperature: isNumber,
  top_p: isNumber,
  max_tokens: isNumber,
  seed: (v) => v === null || isNumber(v),
  stop: (v) => typeof v === 'string',
  thinking: (v) => typeof v === 'boolean',
};

function freshDefaults(): Prefs {
  return { ...defaultPrefs, chatParams: { ...defaultChatParams } };
}

function storage(): Storage | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function loadPrefs(): Prefs {
  let stored: unknown;
  try {
    const text = storage()?.getItem(prefsKey);
    if (!text) return freshDefaults();
    stored = JSON.parse(text);
  } catch {
    return freshDefaults();
  }
  if (!isPlainObject(stored)) return freshDefaults();

  const prefs = freshDefaults();
  for (const [key, value] of Object.entries(stored)) {
    if (key === 'chatParams' || key === '__proto__') continue;
    const check = prefChecks[key];
    if (!check || check(value)) prefs[key] = value;
  }
  if (isPlainObject(stored.chatParams)) {
    const params = stored.chatParams;
    const chat: Record<string, unknown> = { ...defaultChatParams };
    for (const [key, value] of Object.entries(params)) {
      if (key === '__proto__') continue;
      const check = chatParamChecks[key as keyof ChatParams];
      if (!check || check(value)) chat[key] = value;
    }
    prefs.chatParams = chat as unknown as ChatParams;
  }
  return prefs;
}

/** Writes the whole record, then announces it; a refused write is raised and announces nothing. */
export function savePrefs(prefs: Prefs): void {
  const s = storage();
  if (!s) throw new Error('web storage is not available');
  s.setItem(prefsKey, JSON.stringify(prefs));
  window.dispatchEvent(new Event(prefsEvent));
}

export function loadDefaultModel(): string | null {
  try {
    return storage()?.getItem(defaultModelKey) ?? null;
  } catch {
    return null;
  }
}

export function saveDefaultModel(id: string | null | undefined): void {
  try {
    if (id) storage()?.setItem(defaultModelKey, id);
    else storage()?.removeItem(defaultModelKey);
  } catch {
    // storage refused: nothing to keep
  }
}

export function defaultModelArg(stored: string | null | undefined, wantNone: boolean): string | undefined {
  if (stored) return stored;
  return wantNone ? 'none' : undefined;
}
