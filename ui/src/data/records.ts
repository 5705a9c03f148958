// Records of the daemon's local API and of the host's daemon commands, and the
// validators for what gets merged into caches (stream events, the requests list).

export interface NodeStats {
  tokens_per_sec_1m: number;
  requests_per_min: number;
  total_requests: number;
  total_tokens: number;
  earned_microcredits: number;
  lifetime_since?: string;
  session_requests?: number;
  session_tokens?: number;
  session_earned_microcredits?: number;
}

export interface Gpu {
  model: string;
  accel: string;
  unified_memory: boolean;
  vram_mb: number;
}

export interface Hardware {
  cpu_model: string;
  cpu_cores: number;
  ram_mb: number;
  os: string;
  arch: string;
  gpus?: Gpu[];
}

export interface MemoryInfo {
  used_mb: number;
  budget_mb: number;
  total_mb: number;
}

export interface DiskInfo {
  dir: string;
  models_bytes: number;
  partial_bytes: number;
  budget_bytes: number;
  free_bytes: number;
}

export interface ModelActivity {
  model: string;
  inflight: number;
  inflight_by_kind?: Record<string, number>;
}

export interface Operation {
  op: string;
  model: string;
  started_at: string;
  received_bytes?: number;
  total_bytes?: number;
}

export interface NodeActivity {
  models: ModelActivity[];
  operations: Operation[];
}

export interface DesktopRelease {
  latest: string;
  url?: string;
}

export interface UpdateInfo {
  available: boolean;
  below_minimum?: boolean;
  current: string;
  latest: string;
  minimum?: string;
  url?: string;
  checked_at?: string;
  desktop?: DesktopRelease;
}

export interface NodeStatus {
  state: string;
  version: string;
  node_id: string;
  uptime_seconds: number;
  standalone: boolean;
  enrolled?: boolean;
  cert_expires_at?: string;
  default_model: string;
  models_loaded: number;
  inflight: number;
  temp_celsius: number;
  on_battery: boolean;
  stats: NodeStats;
  hardware?: Hardware;
  memory?: MemoryInfo;
  disk?: DiskInfo;
  activity?: NodeActivity;
  update?: UpdateInfo;
}

export interface Assignment {
  state: string;
  reason?: string;
  error?: string;
  since?: string;
}

export interface ModelRecord {
  id: string;
  state: string;
  loaded: boolean;
  loaded_mb?: number;
  idle_since?: string;
  default: boolean;
  pinned: boolean;
  origin: string;
  placement_reason?: string;
  assignment?: Assignment;
  size_bytes?: number;
  received_bytes?: number;
  parts_done?: number;
  parts_total?: number;
  last_used?: string;
  path?: string;
  image_input?: boolean;
}

export interface CatalogEntry {
  id: string;
  display_name?: string;
  family: string;
  params_b: number;
  quant: string;
  context_length?: number;
  license?: string;
  size_bytes: number;
  total_bytes?: number;
  received_bytes?: number;
  parts_done?: number;
  parts_total?: number;
  installed: boolean;
  state?: string;
  min_ram_mb?: number;
  min_vram_mb?: number;
  payout_class?: string;
  kind?: string;
  decision?: boolean;
  embeddings?: boolean;
}

export type SettingValue = boolean | string | number | string[];

export interface SettingDescriptor {
  key: string;
  config_key?: string;
  title?: string;
  description?: string;
  tier?: string;
  apply?: string;
  type: string;
  unit?: string;
  min?: number;
  max?: number;
  options?: string[];
  zero_means?: string;
  default?: SettingValue;
  configured?: SettingValue;
  effective?: SettingValue;
  pending_restart?: boolean;
}

export interface Limits {
  serve_policy: string;
  idle_after_seconds: number;
  yield_grace_seconds: number;
  serve_on_battery: boolean;
  max_temp_celsius: number;
  schedule: string[];
  mesh_managed?: boolean;
  max_disk_mb?: number;
  retention_days?: number;
  max_ram_mb?: number;
  idle_unload_seconds?: number;
  settings?: SettingDescriptor[];
}

export interface ActivityEvent {
  time: string;
  kind: string;
  actor: string;
  message: string;
  model?: string;
  detail?: string;
}

export const requestKinds = ['chat', 'completion', 'embedding', 'decision'] as const;
export const requestOrigins = ['local', 'mesh', 'challenge'] as const;
export const requestOutcomes = ['ok', 'error', 'cancelled', 'invalid_input'] as const;

export type RequestKind = (typeof requestKinds)[number];
export type RequestOrigin = (typeof requestOrigins)[number];
export type RequestOutcome = (typeof requestOutcomes)[number];

export interface RequestRecord {
  id: string;
  model: string;
  started_at: string;
  kind: RequestKind;
  origin: RequestOrigin;
}

export interface InflightRequest extends RequestRecord {
  elapsed_ms: number;
  tokens: number;
}

export interface FinishedRequest extends RequestRecord {
  duration_ms: number;
  prompt_tokens: number;
  completion_tokens: number;
  outcome: RequestOutcome;
}

export interface LogLine {
  time: string;
  level: string;
  message: string;
  attrs?: string;
}

export interface Earnings {
  source: string;
  est_usd: number;
  est_usd_per_day?: number;
  earned_credits: number;
  escrow_credits?: number;
  lifetime_tokens?: number;
  note?: string;
  credits_per_usd?: number;
  settled_credits?: number;
  pending_credits?: number;
  next_vest_at?: string;
  earned_today_credits?: number;
  earned_7d_credits?: number;
  lifetime_payout_credits?: number;
  as_of?: string;
}

export interface ModelList {
  models: ModelRecord[];
}
export interface CatalogList {
  models: CatalogEntry[];
}
export interface ActivityList {
  events: ActivityEvent[];
}
export interface LogList {
  logs: LogLine[];
}

// Records the host's daemon commands answer with.

export interface NodeConnection {
  base_url: string;
  token: string | null;
  data_dir: string;
  token_path: string;
  config_path: string;
  config_exists: boolean;
}

export interface Installation {
  corv: string;
  vaned: string | null;
  version: string | null;
  source: string;
}

export interface InstallState {
  bundled_version: string | null;
  installed: Installation | null;
  plan: string;
  install_dir: string;
  active_corv: string | null;
}

/** How `start_daemon` went: the tool's exit status and output. */
export interface StartOutcome {
  ok: boolean;
  output: string;
  corv: string;
  installed: boolean;
}

export interface DaemonService {
  kind: string;
  name: string;
  definition_path: string | null;
  log_path: string | null;
}

// Validators. Each takes any parsed JSON value; nothing is repaired.

export function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

const isText = (v: unknown): v is string => typeof v === 'string';
const isCount = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v >= 0;
const optionalText = (v: unknown) => v === undefined || isText(v);
const oneOf = (list: readonly string[], v: unknown) => isText(v) && list.includes(v);

export function isActivityEvent(v: unknown): v is ActivityEvent {
  return (
    isPlainObject(v) &&
    isText(v.time) &&
    isText(v.kind) &&
    isText(v.actor) &&
    isText(v.message) &&
    optionalText(v.model) &&
    optionalText(v.detail)
  );
}

export function isUpdateEvent(v: unknown): v is UpdateInfo {
  return isPlainObject(v) && typeof v.available === 'boolean' && isText(v.current) && isText(v.latest);
}

export function isRequestRecord(v: unknown): v is RequestRecord {
  return (
    isPlainObject(v) &&
    isText(v.id) &&
    v.id !== '' &&
    isText(v.model) &&
    isText(v.started_at) &&
    oneOf(requestKinds, v.kind) &&
    oneOf(requestOrigins, v.origin)
  );
}

export function isInflightRequest(v: unknown): v is InflightRequest {
  return isRequestRecord(v) && isCount((v as InflightRequest).elapsed_ms) && isCount((v as InflightRequest).tokens);
}

export function isFinishedRequest(v: unknown): v is FinishedRequest {
  if (!isRequestRecord(v)) return false;
  const r = v as FinishedRequest;
  return (
    isCount(r.duration_ms) &&
    isCount(r.prompt_tokens) &&
    isCount(r.completion_tokens) &&
    oneOf(requestOutcomes, r.outcome)
  );
}

// Readers of the records the daemon answers with. Each takes any parsed JSON
// value and keeps what has the listed type: a field of another type is left out
// (read as missing), nested records are read the same way, and list entries that
// are not objects are dropped. Fields not listed are carried along.

type FieldReader = (v: unknown) => unknown;
type Shape = Record<string, FieldReader>;

const text = (v: unknown) => (isText(v) ? v : undefined);
const finite = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const flag = (v: unknown) => (typeof v === 'boolean' ? v : undefined);

function readRecord(v: unknown, shape: Shape): Record<string, unknown> | undefined {
  if (!isPlainObject(v)) return undefined;
  const out: Record<string, unknown> = { ...v };
  for (const key of Object.keys(shape)) {
    if (!Object.prototype.hasOwnProperty.call(out, key)) continue;
    const value = shape[key](out[key]);
    if (value === undefined) delete out[key];
    else out[key] = value;
  }
  return out;
}

const record = (shape: Shape) => (v: unknown) => readRecord(v, shape);
const listOf = (read: FieldReader) => (v: unknown) =>
  Array.isArray(v) ? v.map(read).filter((entry) => entry !== undefined) : undefined;
const counts = (v: unknown) =>
  isPlainObject(v) ? Object.fromEntries(Object.entries(v).filter(([, n]) => finite(n) !== undefined)) : undefined;

const updateInfo = record({
  available: flag,
  below_minimum: flag,
  current: text,
  latest: text,
  minimum: text,
  url: text,
  checked_at: text,
  desktop: record({ latest: text, url: text }),
});

const nodeStatus = record({
  state: text,
  version: text,
  node_id: text,
  uptime_seconds: finite,
  standalone: flag,
  enrolled: flag,
  cert_expires_at: text,
  default_model: text,
  models_loaded: finite,
  inflight: finite,
  temp_celsius: finite,
  on_battery: flag,
  stats: record({
    tokens_per_sec_1m: finite,
    requests_per_min: finite,
    total_requests: finite,
    total_tokens: finite,
    earned_microcredits: finite,
    lifetime_since: text,
    session_requests: finite,
    session_tokens: finite,
    session_earned_microcredits: finite,
  }),
  hardware: record({
    cpu_model: text,
    cpu_cores: finite,
    ram_mb: finite,
    os: text,
    arch: text,
    gpus: listOf(record({ model: text, accel: text, unified_memory: flag, vram_mb: finite })),
  }),
  memory: record({ used_mb: finite, budget_mb: finite, total_mb: finite }),
  disk: record({ dir: text, models_bytes: finite, partial_bytes: finite, budget_bytes: finite, free_bytes: finite }),
  activity: record({
    models: listOf(record({ model: text, inflight: finite, inflight_by_kind: counts })),
    operations: listOf(
      record({ op: text, model: text, started_at: text, received_bytes: finite, total_bytes: finite }),
    ),
  }),
  // Read as the stream's update event is: without its three facts there is no update to tell of.
  update: (v) => readUpdateInfo(v),
});

const modelRecord = record({
  id: text,
  state: text,
  loaded: flag,
  loaded_mb: finite,
  idle_since: text,
  default: flag,
  pinned: flag,
  origin: text,
  placement_reason: text,
  assignment: record({ state: text, reason: text, error: text, since: text }),
  size_bytes: finite,
  received_bytes: finite,
  parts_done: finite,
  parts_total: finite,
  last_used: text,
  path: text,
  image_input: flag,
});

const catalogEntry = record({
  id: text,
  display_name: text,
  family: text,
  params_b: finite,
  quant: text,
  context_length: finite,
  license: text,
  size_bytes: finite,
  total_bytes: finite,
  received_bytes: finite,
  parts_done: finite,
  parts_total: finite,
  installed: flag,
  state: text,
  min_ram_mb: finite,
  min_vram_mb: finite,
  payout_class: text,
  kind: text,
  decision: flag,
  embeddings: flag,
});

const activityEvent = record({ time: text, kind: text, actor: text, message: text, model: text, detail: text });

/** A status answer or stream payload as read; none when it is not an object. */
export function readStatus(v: unknown): NodeStatus | undefined {
  return nodeStatus(v) as NodeStatus | undefined;
}

/** An update record as read; none unless it passes `isUpdateEvent`. */
export function readUpdateInfo(v: unknown): UpdateInfo | undefined {
  return isUpdateEvent(v) ? (updateInfo(v) as unknown as UpdateInfo) : undefined;
}

function readList<T>(v: unknown, key: string, read: FieldReader): T[] {
  return ((isPlainObject(v) && listOf(read)(v[key])) || []) as T[];
}

/** The models answer as read: a missing or odd list is empty. */
export function readModelList(v: unknown): ModelList {
  return { models: readList<ModelRecord>(v, 'models', modelRecord) };
}

/** The catalogue answer as read: a missing or odd list is empty. */
export function readCatalogList(v: unknown): CatalogList {
  return { models: readList<CatalogEntry>(v, 'models', catalogEntry) };
}

/** The activity answer as read: a missing or odd list is empty. */
export function readActivityList(v: unknown): ActivityList {
  return { events: readList<ActivityEvent>(v, 'events', activityEvent) };
}
