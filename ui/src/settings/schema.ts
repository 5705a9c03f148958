// The daemon's own description of its settings, read leniently into Setting
// records, and everything the settings form derives from them: controls,
// groups, visibility, edits, validation, the save body, the optimistic cache
// update, error routing and the value texts.
import { formatMb } from '../data/format';
import { limitsAlwaysKeys } from '../data/limits';
import { isPlainObject, type SettingValue } from '../data/records';

export type { SettingValue };

export interface Setting {
  key: string;
  configKey: string;
  title: string;
  description: string;
  tier: string;
  apply: string;
  type: string;
  unit: string | undefined;
  min: number | undefined;
  max: number | undefined;
  options: string[] | undefined;
  zeroMeans: string | undefined;
  default: SettingValue | undefined;
  configured: SettingValue;
  effective: SettingValue | undefined;
  pendingRestart: boolean;
}

export type ControlSpec =
  | { kind: 'policy' }
  | { kind: 'schedule' }
  | { kind: 'budget'; of: 'disk' | 'memory' }
  | { kind: 'toggle' }
  | { kind: 'number'; integer: boolean; scale: number; unit: string }
  | { kind: 'select'; options: string[] }
  | { kind: 'text' }
  | { kind: 'list' }
  | { kind: 'readonly' };

export type SettingGroup = 'serve' | 'resources' | 'more' | 'advanced';
export type SettingGroups = Record<SettingGroup, Setting[]>;

/** Current values by key: the configured values with the user's edits over them. */
export type SettingValues = Record<string, SettingValue | undefined>;
export type SettingIssues = Record<string, string>;

export interface SaveError {
  key: string | null;
  message: string;
}

export const alwaysSentKeys: readonly string[] = limitsAlwaysKeys;
export const contextPairKeys = ['min_context', 'max_context'] as const;
export const configGroups: Readonly<Record<string, SettingGroup>> = {
  governor: 'serve',
  budget: 'resources',
  models: 'resources',
  runtime: 'resources',
};

export const policyOrder = ['idle-only', 'always', 'scheduled'] as const;
export const policyTexts: Readonly<Record<string, { label: string; detail: string }>> = {
  'idle-only': { label: "While I'm away", detail: 'Serve only when the keyboard and mouse have been quiet.' },
  always: { label: 'Always', detail: 'Serve whenever the machine is on, including while you are using it.' },
  scheduled: { label: 'On a schedule', detail: 'Serve inside the hours you set below.' },
};

const has = (o: object, key: string) => Object.prototype.hasOwnProperty.call(o, key);
const nonEmptyText = (v: unknown): string | undefined => (typeof v === 'string' && v !== '' ? v : undefined);
const finiteNumber = (v: unknown): number | undefined =>
  typeof v === 'number' && Number.isFinite(v) ? v : undefined;

/** A raw value as a setting value, else undefined. */
export function settingScalar(raw: unknown): SettingValue | undefined {
  if (typeof raw === 'boolean' || typeof raw === 'string') return raw;
  if (typeof raw === 'number') return Number.isFinite(raw) ? raw : undefined;
  if (Array.isArray(raw) && raw.every((v) => typeof v === 'string')) return raw as string[];
  return undefined;
}

export function parseSetting(descriptor: unknown): Setting | null {
  if (!isPlainObject(descriptor)) return null;
  const key = nonEmptyText(descriptor.key);
  const type = nonEmptyText(descriptor.type);
  const configured = settingScalar(descriptor.configured);
  if (key === undefined || type === undefined || configured === undefined) return null;
  const options = Array.isArray(descriptor.options)
    ? descriptor.options.filter((o): o is string => typeof o === 'string')
    : [];
  return {
    key,
    configKey: nonEmptyText(descriptor.config_key) ?? '',
    title: nonEmptyText(descriptor.title) ?? key,
    description: nonEmptyText(descriptor.description) ?? '',
    tier: nonEmptyText(descriptor.tier) ?? 'advanced',
    apply: nonEmptyText(descriptor.apply) ?? 'live',
    type,
    unit: nonEmptyText(descriptor.unit),
    min: finiteNumber(descriptor.min),
    max: finiteNumber(descriptor.max),
    options: options.length > 0 ? options : undefined,
    zeroMeans: nonEmptyText(descriptor.zero_means),
    default: settingScalar(descriptor.default),
    configured,
    effective: settingScalar(descriptor.effective),
    pendingRestart: descriptor.pending_restart === true,
  };
}

/** The usable settings of a limits answer, first entry of a key winning; null when there are none. */
export function parseSettings(limits: unknown): Setting[] | null {
  if (!isPlainObject(limits) || !Array.isArray(limits.settings) || limits.settings.length === 0) return null;
  const seen = new Set<string>();
  const settings: Setting[] = [];
  for (const entry of limits.settings) {
    const setting = parseSetting(entry);
    if (!setting || seen.has(setting.key)) continue;
    seen.add(setting.key);
    settings.push(setting);
  }
  return settings.length > 0 ? settings : null;
}

const numericTypes = new Set(['integer', 'number']);

function specialControl(setting: Setting): ControlSpec | null {
  const { key, type, unit } = setting;
  if (key === 'serve_policy' && type === 'enum') return { kind: 'policy' };
  if (key === 'schedule' && type === 'string_list') return { kind: 'schedule' };
  if ((key === 'max_disk_mb' || key === 'max_ram_mb') && numericTypes.has(type) && unit === 'MB') {
    return { kind: 'budget', of: key === 'max_disk_mb' ? 'disk' : 'memory' };
  }
  return null;
}

export function controlFor(setting: Setting): ControlSpec {
  const special = specialControl(setting);
  if (special) return special;
  const { configured } = setting;
  switch (setting.type) {
    case 'boolean':
      return typeof configured === 'boolean' ? { kind: 'toggle' } : { kind: 'readonly' };
    case 'integer':
    case 'number': {
      if (typeof configured !== 'number') return { kind: 'readonly' };
      const integer = setting.type === 'integer';
      if (setting.key === 'idle_unload_seconds' && setting.unit === 'seconds') {
        return { kind: 'number', integer, scale: 60, unit: 'min' };
      }
      return { kind: 'number', integer, scale: 1, unit: setting.unit ?? '' };
    }
    case 'enum':
      if (typeof configured !== 'string') return { kind: 'readonly' };
      return setting.options ? { kind: 'select', options: setting.options } : { kind: 'text' };
    case 'string_list':
      return Array.isArray(configured) ? { kind: 'list' } : { kind: 'readonly' };
    case 'string':
      return typeof configured === 'string' ? { kind: 'text' } : { kind: 'readonly' };
    default:
      return { kind: 'readonly' };
  }
}

export function groupOf(setting: Setting): SettingGroup {
  if (setting.tier !== 'common') return 'advanced';
  if (setting.key === 'mesh_managed') return 'serve';
  const head = setting.configKey.split('.')[0];
  return has(configGroups, head) ? configGroups[head] : 'more';
}

export function groupSettings(settings: readonly Setting[]): SettingGroups {
  const groups: SettingGroups = { serve: [], resources: [], more: [], advanced: [] };
  for (const s of settings) groups[groupOf(s)].push(s);
  return groups;
}

/** The schedule shows only under the scheduled policy, the idle time only under idle-only. */
export function isSettingVisible(setting: Setting, values: SettingValues): boolean {
  const policy = values.serve_policy;
  if (typeof policy !== 'string') return true;
  if (setting.key === 'schedule') return policy === 'scheduled';
  if (setting.key === 'idle_after_seconds') return policy === 'idle-only';
  return true;
}

const copyValue = (v: SettingValue): SettingValue => (Array.isArray(v) ? [...v] : v);

export function initialValues(settings: readonly Setting[]): SettingValues {
  const values: SettingValues = {};
  for (const s of settings) values[s.key] = copyValue(s.configured);
  return values;
}

export function sameValue(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) && Array.isArray(b)) return a.length === b.length && a.every((v, i) => v === b[i]);
  return a === b;
}

/** The setting's value in `values`, else its configured one. */
export function currentValue(setting: Setting, values: SettingValues): SettingValue | undefined {
  return has(values, setting.key) ? values[setting.key] : setting.configured;
}

export function changedKeys(settings: readonly Setting[], values: SettingValues): string[] {
  return settings
    .filter((s) => has(values, s.key) && !sameValue(values[s.key], s.configured))
    .map((s) => s.key);
}

/**
 * The save body: the always-sent keys, then what changed; the two context
 * limits go together whenever one of them changed.
 */
export function settingsPayload(settings: readonly Setting[], values: SettingValues): Record<string, SettingValue> {
  const byKey = new Map(settings.map((s) => [s.key, s]));
  const body: Record<string, SettingValue> = {};
  const put = (key: string) => {
    const value = has(values, key) && values[key] !== undefined ? values[key] : byKey.get(key)?.configured;
    if (value !== undefined) body[key] = value;
  };
  for (const key of alwaysSentKeys) put(key);
  const changed = changedKeys(settings, values);
  for (const key of changed) put(key);
  if (contextPairKeys.some((k) => changed.includes(k))) for (const key of contextPairKeys) put(key);
  return body;
}

/** The cached limits as the daemon will have them once it took `payload`. */
export function applyOptimistic<T>(limits: T, payload: Record<string, SettingValue>): T {
  if (!isPlainObject(limits) || !Array.isArray(limits.settings)) return limits;
  const settings = limits.settings.map((entry: unknown) => {
    if (!isPlainObject(entry) || typeof entry.key !== 'string' || !has(payload, entry.key)) return entry;
    const next = payload[entry.key];
    if (sameValue(settingScalar(entry.configured), next)) return entry;
    const { effective: _running, ...rest } = entry;
    return { ...rest, configured: next };
  });
  return { ...limits, ...payload, settings } as T;
}

export function validateSettings(settings: readonly Setting[], values: SettingValues): SettingIssues {
  const issues: SettingIssues = {};
  for (const s of settings) {
    const v = currentValue(s, values);
    if (typeof v !== 'number') continue;
    if (!Number.isFinite(v)) issues[s.key] = 'Enter a number.';
    else if (s.type === 'integer' && !Number.isInteger(v)) issues[s.key] = 'Enter a whole number.';
    else if (v === 0 && s.zeroMeans !== undefined) continue;
    else if (s.min !== undefined && v < s.min) issues[s.key] = `At least ${formatSettingValue(s.min, s.unit)}.`;
    else if (s.max !== undefined && v > s.max) issues[s.key] = `At most ${formatSettingValue(s.max, s.unit)}.`;
  }
  const valueOf = (key: string) => {
    const s = settings.find((x) => x.key === key);
    return s ? currentValue(s, values) : undefined;
  };
  const minCtx = valueOf('min_context');
  const maxCtx = valueOf('max_context');
  if (
    typeof minCtx === 'number' &&
    typeof maxCtx === 'number' &&
    maxCtx > 0 &&
    minCtx > maxCtx &&
    !has(issues, 'min_context')
  ) {
    issues.min_context =
      `Must not be above the largest context (${formatSettingValue(maxCtx, 'tokens')}). ` +
      'Lower this, or raise that one: both are saved together.';
  }
  return issues;
}

const isWordChar = (c: string) => /[a-z0-9_]/.test(c);

/** Where `key` first stands as a whole word in `message` (the index before it), else -1. */
function wordPlace(message: string, key: string): number {
  for (let at = message.indexOf(key); at >= 0; at = message.indexOf(key, at + 1)) {
    const before = at === 0 ? '' : message[at - 1];
    const after = message.charAt(at + key.length);
    if ((before === '' || !isWordChar(before)) && (after === '' || !isWordChar(after))) return at === 0 ? 0 : at - 1;
  }
  return -1;
}

/** The key an error message names first; on a tie the longer key. */
export function errorKeyOf(message: string, keys: readonly string[]): string | null {
  let best: string | null = null;
  let bestPlace = Infinity;
  for (const key of keys) {
    if (key === '') continue;
    const place = wordPlace(message, key);
    if (place < 0) continue;
    if (place < bestPlace || (place === bestPlace && best !== null && key.length > best.length)) {
      best = key;
      bestPlace = place;
    }
  }
  return best;
}

export function pendingRestarts(settings: readonly Setting[]): Setting[] {
  return settings.filter((s) => s.pendingRestart);
}

/** The list with the trimmed text appended; the same list when that adds nothing. */
export function addListEntry(list: readonly string[], text: string): readonly string[] {
  const entry = text.trim();
  if (entry === '' || list.includes(entry)) return list;
  return [...list, entry];
}

// Value texts.

export function capitalizeFirst(text: string): string {
  return text.charAt(0).toUpperCase() + text.slice(1);
}

export function isNumericText(text: string): boolean {
  return /^\d+(\.\d+)?$/.test(text);
}

const grouped = (n: number) => n.toLocaleString('en-US', { maximumFractionDigits: 3 });
const counted = (n: number, one: string, many: string) => `${grouped(n)} ${n === 1 ? one : many}`;

export function formatSettingValue(value: SettingValue | null | undefined, unit?: string): string {
  if (value === undefined || value === null) return '—';
  if (typeof value === 'boolean') return value ? 'on' : 'off';
  if (Array.isArray(value)) return value.length > 0 ? value.join(', ') : 'none';
  if (typeof value === 'string') return value !== '' ? value : 'none';
  switch (unit) {
    case 'MB':
      return formatMb(value);
    case 'seconds':
      return value >= 120 && value % 60 === 0 ? `${grouped(value / 60)} min` : `${grouped(value)} s`;
    case 'percent':
      return `${grouped(value)}%`;
    case 'slots':
      return counted(value, 'slot', 'slots');
    case 'days':
      return counted(value, 'day', 'days');
    case undefined:
    case '':
      return grouped(value);
    default:
      return `${grouped(value)} ${unit}`;
  }
}

export function zeroLabel(setting: Setting): string | null {
  if (setting.zeroMeans === undefined) return null;
  return isNumericText(setting.zeroMeans) ? 'Default' : capitalizeFirst(setting.zeroMeans);
}

export function settingValueText(setting: Setting, value: SettingValue | undefined = setting.configured): string {
  if (value === 0 && setting.zeroMeans !== undefined) {
    return isNumericText(setting.zeroMeans)
      ? formatSettingValue(Number(setting.zeroMeans), setting.unit)
      : capitalizeFirst(setting.zeroMeans);
  }
  return formatSettingValue(value, setting.unit);
}

/** What the daemon runs with, while the shown value is the saved one. */
export function runningLine(setting: Setting, value: SettingValue | undefined = setting.configured): string | null {
  const { effective } = setting;
  if (effective === undefined) return null;
  if (setting.pendingRestart) return `Running with ${settingValueText(setting, effective)} until the daemon restarts.`;
  if (!sameValue(value, setting.configured)) return null;
  if (setting.configured === 0 && setting.zeroMeans !== undefined) {
    return `${zeroLabel(setting)} — ${formatSettingValue(effective, setting.unit)} on this machine`;
  }
  return `Running with ${formatSettingValue(effective, setting.unit)}.`;
}

export function defaultLine(setting: Setting): string | null {
  if (setting.default === undefined) return null;
  return `Default: ${settingValueText(setting, setting.default)}.`;
}

export function applyBadge(apply: string): string | null {
  if (apply === 'reload') return 'applies on next model load';
  if (apply === 'restart') return 'needs a daemon restart';
  return null;
}
