// The tray's picture, tooltip, title and menu, composed from one snapshot of
// the node's state. Pure: equal inputs give byte-identical JSON, so every
// object is built with its keys in a fixed order.
import { finiteOrZero, formatMb, formatUsd, lifetimeStats } from '../data/format';
import { isPaused, trayActions } from '../data/limits';
import type { ActivityEvent, Limits, ModelRecord, NodeStatus } from '../data/records';
import type { DoingSummary } from '../data/requests';

export type TrayItem =
  | { kind: 'item'; id: string; text: string; enabled: boolean }
  | { kind: 'separator' }
  | { kind: 'submenu'; text: string; enabled: boolean; items: TrayItem[] };

export type TrayIconName = 'attention' | 'serving' | 'idle';

export interface TrayModel {
  icon: TrayIconName;
  tooltip: string;
  /** Left out for a title mode the builder does not know. */
  title?: string | null;
  items: TrayItem[];
}

export interface TrayLedger {
  settled: number;
  pending: number;
  perUsd: number;
}

export interface TrayUpdateVerdict {
  attention: boolean;
  item: string | null;
}

export interface TrayInputs {
  status: NodeStatus | null;
  models: ModelRecord[];
  activity: ActivityEvent[];
  limits: Limits | null;
  usdPerCredit: number | null;
  ledger: TrayLedger | null;
  displayName: (id: string) => string | null | undefined;
  titleMode: string;
  updateVerdict: TrayUpdateVerdict;
  doing: DoingSummary | null;
  now: number;
}

export const trayTitleModes: readonly { id: 'models' | 'memory' | 'earnings'; label: string }[] = [
  { id: 'models', label: 'Models loaded (tok/s while serving)' },
  { id: 'memory', label: 'Memory used by models' },
  { id: 'earnings', label: 'Earnings (account balance once enrolled)' },
];

export const bytesPerMb = 1024 * 1024;
const nowLineLimit = 64;
const activityLimit = 60;
const microPerCredit = 1_000_000;

// Entry constructors.

export function trayEntry(id: string, text: string, enabled = true): TrayItem {
  return { kind: 'item', id, text, enabled };
}

/** A row that only informs; rows of the same text share an id. */
export function infoRow(text: string): TrayItem {
  return { kind: 'item', id: `info:${text}`, text, enabled: false };
}

export const traySeparator: TrayItem = Object.freeze({ kind: 'separator' });

export function traySubmenu(text: string, items: TrayItem[], enabled = true): TrayItem {
  return { kind: 'submenu', text, enabled, items };
}

// Action ids.

export function loadAction(id: string): string {
  return `load:${id}`;
}

export function unloadAction(id: string): string {
  return `unload:${id}`;
}

/** "load:org/model:q4" gives verb "load" and arg "org/model:q4". */
export function parseTrayAction(id: string): { verb: string; arg: string } {
  const colon = id.indexOf(':');
  if (colon < 0) return { verb: id, arg: '' };
  return { verb: id.slice(0, colon), arg: id.slice(colon + 1) };
}

// Number texts.

export function gbText(mb: unknown): string {
  const x = Math.max(0, finiteOrZero(mb)) / 1024;
  if (x >= 100) return x.toFixed(0);
  const text = x.toFixed(1);
  return text.endsWith('.0') ? x.toFixed(0) : text;
}

export function shortAge(time: unknown, now: number): string {
  const t = typeof time === 'string' ? Date.parse(time) : Number.NaN;
  const s = (now - t) / 1000;
  if (Number.isNaN(s) || s < 60) return '<1m';
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

export function creditsText(c: number): string {
  return `${c >= 1 ? c.toFixed(3) : c.toFixed(5)} credits`;
}

/** The text cut to `limit` characters, the last of them an ellipsis. */
export function shorten(text: string, limit: number): string {
  const chars = Array.from(text);
  return chars.length > limit ? `${chars.slice(0, limit - 1).join('')}…` : text;
}

const stateTexts: Record<string, string> = {
  serving: 'serving',
  yielded: 'yielded',
  'paused-battery': 'paused (battery)',
  'paused-thermal': 'paused (too hot)',
  draining: 'draining',
  starting: 'starting',
  idle: 'idle',
  'no-model': 'no model',
};

export function shortStateText(status: NodeStatus | null, limits: Limits | null): string {
  if (!status) return 'daemon not running';
  const state = typeof status.state === 'string' ? status.state : '';
  if (state === 'outside-schedule') return isPaused(limits) ? 'paused' : 'outside schedule';
  if (Object.prototype.hasOwnProperty.call(stateTexts, state)) return stateTexts[state];
  return state || 'unknown';
}

// Line texts.

const countText = (n: number) => `${n} ${n === 1 ? 'model' : 'models'}`;

function headline(status: NodeStatus | null, limits: Limits | null): string {
  const version = status && typeof status.version === 'string' && status.version !== '' ? ` ${status.version}` : '';
  return `Corvane${version} · ${shortStateText(status, limits)}`;
}

function nowLine(doing: DoingSummary | null): string | null {
  return doing?.busy ? `Now: ${shorten(doing.text, nowLineLimit)}` : null;
}

function memoryLine(status: NodeStatus): string | null {
  const memory = status.memory;
  if (!memory) return null;
  const budget = finiteOrZero(memory.budget_mb) > 0 ? memory.budget_mb : finiteOrZero(memory.total_mb);
  const used = gbText(memory.used_mb);
  return budget > 0 ? `Memory: ${used} / ${gbText(budget)} GB` : `Memory: ${used} GB`;
}

function diskLine(status: NodeStatus): string | null {
  const disk = status.disk;
  if (!disk) return null;
  const used = gbText((finiteOrZero(disk.models_bytes) + finiteOrZero(disk.partial_bytes)) / bytesPerMb);
  const budget = finiteOrZero(disk.budget_bytes);
  if (budget > 0) return `Disk: ${used} / ${gbText(budget / bytesPerMb)} GB`;
  return `Disk: ${used} GB · ${gbText(finiteOrZero(disk.free_bytes) / bytesPerMb)} GB free`;
}

function earnedLine(status: NodeStatus, usdPerCredit: number | null): string | null {
  const stats = lifetimeStats(status.stats);
  if (!stats) return null;
  const c = stats.sessionEarnedMicro / microPerCredit;
  const usd = usdPerCredit !== null && c > 0 ? ` · ≈ ${formatUsd(c * usdPerCredit)}` : '';
  return `Earned this session: ${creditsText(c)}${usd}`;
}

const perUsdOf = (ledger: TrayLedger) => (ledger.perUsd > 0 ? ledger.perUsd : microPerCredit);

function accountLine(ledger: TrayLedger | null): string | null {
  if (!ledger) return null;
  const per = perUsdOf(ledger);
  return `Account: ${formatUsd(ledger.settled / per)} settled · ${formatUsd(ledger.pending / per)} pending`;
}

function modelName(inputs: TrayInputs, id: string): string {
  return inputs.displayName(id) || id;
}

function loadedLabel(inputs: TrayInputs, m: ModelRecord): string {
  const parts = [modelName(inputs, m.id)];
  if (typeof m.loaded_mb === 'number' && m.loaded_mb !== 0) parts.push(formatMb(m.loaded_mb));
  parts.push(m.idle_since ? `idle ${shortAge(m.idle_since, inputs.now)}` : 'serving');
  if (m.origin === 'mesh') parts.push('mesh');
  if (m.default) parts.push('default');
  return parts.join(' · ');
}

function loadableLabel(inputs: TrayInputs, m: ModelRecord): string {
  const parts = [modelName(inputs, m.id), formatMb(finiteOrZero(m.size_bytes) / bytesPerMb)];
  if (m.origin === 'mesh') parts.push('mesh');
  return parts.join(' · ');
}

function activityLine(event: ActivityEvent, now: number): string {
  return `${shortAge(event.time, now)} · ${shorten(String(event.message ?? ''), activityLimit)}`;
}

// The menu.

function statusRows(inputs: TrayInputs, status: NodeStatus): TrayItem[] {
  const rows: TrayItem[] = [];
  const now = nowLine(inputs.doing);
  if (now) rows.push(infoRow(now));
  for (const line of [memoryLine(status), diskLine(status), earnedLine(status, inputs.usdPerCredit), accountLine(inputs.ledger)]) {
    if (line) rows.push(infoRow(line));
  }
  rows.push(traySeparator);

  const loaded = inputs.models.filter((m) => m.loaded === true);
  const loadedEntries = loaded.map((m) =>
    traySubmenu(loadedLabel(inputs, m), [
      m.default
        ? trayEntry(unloadAction(m.id), 'Unload (default model stays loaded)', false)
        : trayEntry(unloadAction(m.id), 'Unload'),
    ]),
  );
  rows.push(traySubmenu(`Loaded models (${loaded.length})`, loadedEntries.length > 0 ? loadedEntries : [infoRow('No models loaded')]));

  const loadable = inputs.models
    .filter((m) => m.loaded !== true && m.state === 'ready')
    .map((m) => trayEntry(loadAction(m.id), loadableLabel(inputs, m)));
  rows.push(traySubmenu('Load…', loadable.length > 0 ? loadable : [infoRow('Nothing else on disk')]));

  if (inputs.activity.length > 0) {
    rows.push(traySeparator);
    for (const event of inputs.activity.slice(0, 3)) rows.push(infoRow(activityLine(event, inputs.now)));
  }
  return rows;
}

function menu(inputs: TrayInputs): TrayItem[] {
  const { status, limits, updateVerdict } = inputs;
  const items: TrayItem[] = [infoRow(headline(status, limits))];
  if (status) items.push(...statusRows(inputs, status));
  items.push(traySeparator);
  items.push(
    isPaused(limits)
      ? trayEntry(trayActions.resume, 'Resume serving')
      : trayEntry(trayActions.pause, 'Pause serving', !!status && !!limits),
  );
  items.push(trayEntry(trayActions.checkUpdates, 'Check for updates', !!status));
  if (typeof updateVerdict.item === 'string' && updateVerdict.item !== '') {
    items.push(trayEntry(trayActions.updateNow, updateVerdict.item));
  }
  items.push(traySeparator);
  items.push(trayEntry(trayActions.open, 'Open Corvane'));
  items.push(trayEntry(trayActions.dashboard, 'Open web dashboard', !!status));
  items.push(traySeparator);
  items.push(trayEntry(trayActions.quit, 'Quit Corvane'));
  return items;
}

function icon(inputs: TrayInputs): TrayIconName {
  if (!inputs.status || inputs.updateVerdict.attention) return 'attention';
  return inputs.status.state === 'serving' ? 'serving' : 'idle';
}

function tooltip(inputs: TrayInputs): string {
  const { status } = inputs;
  if (!status) return 'Corvane · daemon not running';
  const parts = [headline(status, inputs.limits), countText(finiteOrZero(status.models_loaded))];
  if (status.memory) parts.push(`${gbText(status.memory.used_mb)} GB`);
  const now = nowLine(inputs.doing);
  if (now) parts.push(now);
  return parts.join(' · ');
}

function title(inputs: TrayInputs): string | null | undefined {
  const { status, titleMode } = inputs;
  if (titleMode === 'none' || !status) return null;
  switch (titleMode) {
    case 'models': {
      const r = finiteOrZero(status.stats?.tokens_per_sec_1m);
      if (inputs.doing?.busy && r < 0.05) return 'working';
      if (status.state === 'serving' && (finiteOrZero(status.inflight) > 0 || r >= 0.05)) {
        return `${r >= 10 ? r.toFixed(0) : r.toFixed(1)} tok/s`;
      }
      return countText(finiteOrZero(status.models_loaded));
    }
    case 'memory':
      return status.memory ? `${gbText(status.memory.used_mb)} GB` : null;
    case 'earnings': {
      if (inputs.ledger) return formatUsd((inputs.ledger.settled + inputs.ledger.pending) / perUsdOf(inputs.ledger));
      const c = finiteOrZero(status.stats?.earned_microcredits) / microPerCredit;
      return inputs.usdPerCredit !== null ? formatUsd(c * inputs.usdPerCredit) : `${c.toFixed(3)} cr`;
    }
    default:
      return undefined;
  }
}

export function buildTrayModel(inputs: TrayInputs): TrayModel {
  const head = { icon: icon(inputs), tooltip: tooltip(inputs) };
  const t = title(inputs);
  return t === undefined ? { ...head, items: menu(inputs) } : { ...head, title: t, items: menu(inputs) };
}
