import { describe, expect, it } from 'vitest';
import type { ActivityEvent, Limits, ModelRecord, NodeStatus } from '../../src/data/records';
import {
  buildTrayModel,
  creditsText,
  gbText,
  infoRow,
  loadAction,
  parseTrayAction,
  shortAge,
  shortStateText,
  shorten,
  trayEntry,
  traySeparator,
  traySubmenu,
  trayTitleModes,
  unloadAction,
  type TrayInputs,
  type TrayItem,
} from '../../src/tray/trayModel';

const now = Date.parse('2026-03-01T12:00:00Z');
const ago = (seconds: number) => new Date(now - seconds * 1000).toISOString();
const GiB = 1024 ** 3;

const schedule: Limits = {
  serve_policy: 'scheduled',
  idle_after_seconds: 60,
  yield_grace_seconds: 2,
  serve_on_battery: false,
  max_temp_celsius: 90,
  schedule: ['22:00-08:00'],
};
const paused: Limits = { ...schedule, schedule: [] };

const status: NodeStatus = {
  state: 'serving',
  version: '0.9.1',
  node_id: 'n-1',
  uptime_seconds: 3600,
  standalone: false,
  enrolled: true,
  default_model: 'qwen3-8b',
  models_loaded: 2,
  inflight: 1,
  temp_celsius: 61,
  on_battery: false,
  stats: {
    tokens_per_sec_1m: 12.34,
    requests_per_min: 3,
    total_requests: 900,
    total_tokens: 120000,
    earned_microcredits: 5_000_000,
    lifetime_since: '2026-01-01T00:00:00Z',
    session_earned_microcredits: 12_300,
  },
  memory: { used_mb: 2048, budget_mb: 0, total_mb: 16384 },
  disk: { dir: '/m', models_bytes: 30 * GiB, partial_bytes: 2 * GiB, budget_bytes: 100 * GiB, free_bytes: 400 * GiB },
};

const models: ModelRecord[] = [
  { id: 'qwen3-8b', state: 'ready', loaded: true, loaded_mb: 6144, default: true, pinned: false, origin: 'local', size_bytes: 5 * GiB },
  { id: 'org/coder:q4', state: 'ready', loaded: true, loaded_mb: 0, idle_since: ago(600), default: false, pinned: false, origin: 'mesh' },
  { id: 'gemma-2b', state: 'ready', loaded: false, default: false, pinned: false, origin: 'local', size_bytes: 1.5 * GiB },
  { id: 'llama-70b', state: 'downloading', loaded: false, default: false, pinned: false, origin: 'mesh', size_bytes: 40 * GiB },
];

const event = (seconds: number, message: string): ActivityEvent => ({ time: ago(seconds), kind: 'load', actor: 'user', message });
const activity = [
  event(30, 'loaded qwen3-8b'),
  event(7200, 'the mesh placed org/coder:q4 on this node because demand for it rose sharply'),
  event(3 * 86400, 'unloaded gemma-2b'),
  event(4 * 86400, 'never shown'),
];

const names = new Map([['qwen3-8b', 'Qwen3 8B']]);

function inputs(over: Partial<TrayInputs> = {}): TrayInputs {
  return {
    status,
    models,
    activity,
    limits: schedule,
    usdPerCredit: 0.5,
    ledger: null,
    displayName: (id) => names.get(id),
    titleMode: 'models',
    updateVerdict: { attention: false, item: null },
    doing: { busy: true, what: 'requests', text: 'qwen3-8b: chat from this machine', detail: [] },
    now,
    ...over,
  };
}

const offline = inputs({ status: null, models: [], activity: [], limits: null, doing: null });

// The goldens, one per state of the node; the text is compared byte for byte.
const scenarios: Record<string, TrayInputs> = {
  serving: inputs(),
  paused: inputs({
    status: { ...status, state: 'outside-schedule', inflight: 0, stats: { ...status.stats, tokens_per_sec_1m: 0 } },
    limits: paused,
    doing: { busy: false, what: 'idle', text: 'nothing running', detail: [] },
    titleMode: 'memory',
  }),
  offline,
  downloading: inputs({
    status: { ...status, state: 'idle', inflight: 0, models_loaded: 0, memory: undefined, stats: { ...status.stats, tokens_per_sec_1m: 0.01 } },
    models: models.map((m) => ({ ...m, loaded: false })),
    activity: [],
    doing: { busy: true, what: 'operation', text: 'downloading llama-70b 42%', detail: [] },
  }),
  'update-waiting': inputs({
    updateVerdict: { attention: true, item: 'Update Corvane to 0.3.0…' },
    titleMode: 'none',
  }),
  'ledger-earnings': inputs({
    ledger: { settled: 1_500_000, pending: 250_000, perUsd: 1_000_000 },
    titleMode: 'earnings',
  }),
};

describe('tray model goldens', () => {
  it.each(Object.keys(scenarios))('%s', async (name) => {
    const model = buildTrayModel(scenarios[name]);
    const text = JSON.stringify(model, null, 2) + '\n';
    // The host gets the JSON text: nothing may be lost on the way (an undefined member, NaN, a function).
    expect(JSON.parse(text)).toStrictEqual(model);
    await expect(text).toMatchFileSnapshot(`./golden/${name}.json`);
  });
});

const texts = (items: TrayItem[]): unknown[] =>
  items.map((i) => (i.kind === 'separator' ? '—' : i.kind === 'submenu' ? { [i.text]: texts(i.items) } : `${i.text}${i.enabled ? '' : ' (off)'}`));

describe('the menu', () => {
  it('without a daemon offers only what needs none', () => {
    const model = buildTrayModel(offline);
    expect(model).toMatchObject({ icon: 'attention', tooltip: 'Corvane · daemon not running', title: null });
    expect(texts(model.items)).toEqual([
      'Corvane · daemon not running (off)',
      '—',
      'Pause serving (off)',
      'Check for updates (off)',
      '—',
      'Open Corvane',
      'Open web dashboard (off)',
      '—',
      'Quit Corvane',
    ]);
    expect(texts(buildTrayModel({ ...offline, limits: paused }).items)[2]).toBe('Resume serving');
  });

  it('says paused only for the paused form of the schedule', () => {
    const outside = { ...status, state: 'outside-schedule' };
    expect(shortStateText(outside, paused)).toBe('paused');
    expect(shortStateText(outside, schedule)).toBe('outside schedule');
    expect(buildTrayModel(inputs({ status: outside, limits: paused })).items.map((i) => (i.kind === 'item' ? i.id : i.kind))).toContain('resume');
  });

  it.each([
    ['paused-battery', 'paused (battery)'],
    ['paused-thermal', 'paused (too hot)'],
    ['no-model', 'no model'],
    ['warming-up', 'warming-up'],
    ['', 'unknown'],
    ['constructor', 'constructor'],
  ])('writes the state %j as %j', (state, text) => {
    expect(shortStateText({ ...status, state }, null)).toBe(text);
  });

  it('keeps the default model loaded and unloads the others', () => {
    const loaded = buildTrayModel(inputs()).items.find((i) => i.kind === 'submenu' && i.text.startsWith('Loaded'));
    expect(loaded).toEqual(
      traySubmenu('Loaded models (2)', [
        traySubmenu('Qwen3 8B · 6.0 GB · serving · default', [trayEntry('unload:qwen3-8b', 'Unload (default model stays loaded)', false)]),
        traySubmenu('org/coder:q4 · idle 10m · mesh', [trayEntry('unload:org/coder:q4', 'Unload')]),
      ]),
    );
  });

  it('turns the icon for an update that needs attention but adds no entry without its text', () => {
    const model = buildTrayModel(inputs({ updateVerdict: { attention: true, item: '' } }));
    expect(model.icon).toBe('attention');
    expect(model.items.some((i) => i.kind === 'item' && i.id === 'update-now')).toBe(false);
  });

  it('shortens the Now line to 64 characters and activity to 60', () => {
    const model = buildTrayModel(
      inputs({
        doing: { busy: true, what: 'requests', text: 'x'.repeat(70), detail: [] },
        activity: [event(0, 'y'.repeat(60)), event(0, 'z'.repeat(61))],
      }),
    );
    const rows = model.items.filter((i): i is Extract<TrayItem, { kind: 'item' }> => i.kind === 'item').map((i) => i.text);
    expect(rows).toContain(`Now: ${'x'.repeat(63)}…`);
    expect(rows).toContain(`<1m · ${'y'.repeat(60)}`);
    expect(rows).toContain(`<1m · ${'z'.repeat(59)}…`);
  });
});

describe('titles', () => {
  const serving = (tps: number, extra: Partial<NodeStatus> = {}) => ({ ...status, ...extra, stats: { ...status.stats, tokens_per_sec_1m: tps } });
  const idle = { busy: false, what: 'idle' as const, text: 'nothing running', detail: [] };
  it.each([
    ['models', { status: serving(12.34) }, '12 tok/s'],
    ['models', { status: serving(0.5), doing: idle }, '0.5 tok/s'],
    ['models', { status: serving(0.01) }, 'working'],
    ['models', { status: serving(0, { inflight: 1 }), doing: idle }, '0.0 tok/s'],
    ['models', { status: serving(0, { state: 'idle', models_loaded: 1, inflight: 0 }), doing: idle }, '1 model'],
    ['memory', {}, '2 GB'],
    ['memory', { status: { ...status, memory: undefined } }, null],
    ['earnings', {}, '$2.50'],
    ['earnings', { usdPerCredit: null }, '5.000 cr'],
    ['earnings', { ledger: { settled: 1_500_000, pending: 250_000, perUsd: 0 } }, '$1.75'],
    ['none', {}, null],
    ['models', { status: null }, null],
  ])('%s with %j reads %j', (titleMode, over, title) => {
    expect(buildTrayModel(inputs({ titleMode, ...(over as Partial<TrayInputs>) })).title).toBe(title);
  });

  it('leaves the title out for a mode it does not know', () => {
    expect(Object.keys(buildTrayModel(inputs({ titleMode: 'weather' })))).toEqual(['icon', 'tooltip', 'items']);
    expect(trayTitleModes.map((m) => m.id)).toEqual(['models', 'memory', 'earnings']);
  });
});

describe('vocabulary', () => {
  it('builds and splits action ids', () => {
    expect(loadAction('org/m:q4')).toBe('load:org/m:q4');
    expect(parseTrayAction(unloadAction('org/m:q4'))).toEqual({ verb: 'unload', arg: 'org/m:q4' });
    expect(parseTrayAction('go:settings')).toEqual({ verb: 'go', arg: 'settings' });
    expect(parseTrayAction('pause')).toEqual({ verb: 'pause', arg: '' });
    expect(parseTrayAction('load:')).toEqual({ verb: 'load', arg: '' });
  });

  it('builds entries with their keys in order', () => {
    expect(JSON.stringify([trayEntry('a', 'A'), infoRow('i'), traySeparator, traySubmenu('S', [], false)])).toBe(
      '[{"kind":"item","id":"a","text":"A","enabled":true},{"kind":"item","id":"info:i","text":"i","enabled":false},' +
        '{"kind":"separator"},{"kind":"submenu","text":"S","enabled":false,"items":[]}]',
    );
  });

  it.each([
    [2048, '2'],
    [2.04 * 1024, '2'],
    [2.25 * 1024, '2.3'],
    [0.05 * 1024, '0.1'],
    [99.96 * 1024, '100'],
    [150.5 * 1024, '151'],
    [-5, '0'],
    [undefined, '0'],
    ['12', '0'],
  ])('gbText(%j) is %j', (mb, text) => {
    expect(gbText(mb)).toBe(text);
  });

  it.each([
    [ago(59), '<1m'],
    [ago(60), '1m'],
    [ago(3599), '59m'],
    [ago(3600), '1h'],
    [ago(86399), '23h'],
    [ago(86400 * 3), '3d'],
    [ago(-600), '<1m'],
    ['yesterday-ish', '<1m'],
  ])('shortAge(%j) is %j', (time, text) => {
    expect(shortAge(time, now)).toBe(text);
  });

  it('writes credits and shortens by characters', () => {
    expect([creditsText(0.0123), creditsText(0), creditsText(1.5)]).toEqual(['0.01230 credits', '0.00000 credits', '1.500 credits']);
    expect(shorten('abc', 3)).toBe('abc');
    expect(shorten('abcd', 3)).toBe('ab…');
    expect(shorten('😀😀😀😀', 3)).toBe('😀😀…');
  });
});
