import { describe, expect, it } from 'vitest';
import {
  addListEntry,
  applyBadge,
  applyOptimistic,
  changedKeys,
  controlFor,
  defaultLine,
  errorKeyOf,
  formatSettingValue,
  groupOf,
  groupSettings,
  initialValues,
  isSettingVisible,
  parseSetting,
  parseSettings,
  pendingRestarts,
  runningLine,
  sameValue,
  settingValueText,
  settingsPayload,
  validateSettings,
  zeroLabel,
  type Setting,
} from '../../src/settings/schema';

// A descriptor as the daemon sends it, parsed.
function setting(fields: Record<string, unknown>): Setting {
  const s = parseSetting({ type: 'integer', configured: 0, tier: 'common', ...fields });
  if (!s) throw new Error(`unusable fixture ${JSON.stringify(fields)}`);
  return s;
}

// A schema shaped like a current daemon's.
const schemaDescriptors = [
  { key: 'serve_policy', config_key: 'governor.serve_policy', tier: 'common', type: 'enum', options: ['idle-only', 'always', 'scheduled'], configured: 'scheduled' },
  { key: 'idle_after_seconds', config_key: 'governor.idle_after_seconds', tier: 'common', type: 'integer', unit: 'seconds', min: 5, configured: 120 },
  { key: 'yield_grace_seconds', config_key: 'governor.yield_grace_seconds', type: 'integer', unit: 'seconds', configured: 2 },
  { key: 'schedule', config_key: 'governor.schedule', tier: 'common', type: 'string_list', configured: ['22:00-08:00'] },
  { key: 'max_ram_mb', config_key: 'budget.max_ram_mb', tier: 'common', type: 'integer', unit: 'MB', zero_means: 'auto', configured: 0, effective: 16384 },
  { key: 'min_context', config_key: 'runtime.min_context', type: 'integer', unit: 'tokens', configured: 4096 },
  { key: 'max_context', config_key: 'runtime.max_context', type: 'integer', unit: 'tokens', zero_means: '32768', configured: 8192 },
  { key: 'allowed_origins', config_key: 'local_api.allowed_origins', tier: 'common', type: 'string_list', configured: [] },
];
const schema = parseSettings({ settings: schemaDescriptors }) as Setting[];

describe('reading the schema', () => {
  it.each([
    ['no limits', null],
    ['a list for limits', []],
    ['no settings', {}],
    ['settings not a list', { settings: { key: 'a' } }],
    ['an empty list', { settings: [] }],
    ['only unusable entries', { settings: [null, 5, { key: 'a', type: 'boolean' }, { key: '', type: 'boolean', configured: true }, { key: 'b', type: '', configured: 1 }, { key: 'c', type: 'integer', configured: null }, { key: 'd', type: 'string_list', configured: ['x', 1] }, { key: 'e', type: 'number', configured: Number.NaN }, { key: 'f', type: 'string', configured: { a: 1 } }]}],
  ])('gives nothing for %s', (_name, limits) => {
    expect(parseSettings(limits)).toBeNull();
  });

  it('reads every field leniently, keeping the first entry of a key', () => {
    const settings = parseSettings({
      settings: [
        { key: 'zero', type: 'integer', configured: 0, title: '', tier: '', apply: 7, unit: '', min: 'x', max: Infinity, options: 5, zero_means: '', default: null, effective: [1], pending_restart: 'true' },
        { key: 'zero', type: 'boolean', configured: true, title: 'Better formed' },
        { key: 'mode', type: 'enum', configured: 'b', options: ['a', 5, 'b'], config_key: 'runtime.mode', title: 'Mode', description: 'How it runs.', tier: 'common', apply: 'restart', unit: 'slots', min: 1, max: 4, zero_means: 'auto', default: 'a', effective: 'a', pending_restart: true },
        { key: 'future', type: 'duration', configured: '5m' },
      ],
    });
    expect(settings).toEqual([
      { key: 'zero', configKey: '', title: 'zero', description: '', tier: 'advanced', apply: 'live', type: 'integer', unit: undefined, min: undefined, max: undefined, options: undefined, zeroMeans: undefined, default: undefined, configured: 0, effective: undefined, pendingRestart: false },
      { key: 'mode', configKey: 'runtime.mode', title: 'Mode', description: 'How it runs.', tier: 'common', apply: 'restart', type: 'enum', unit: 'slots', min: 1, max: 4, options: ['a', 'b'], zeroMeans: 'auto', default: 'a', configured: 'b', effective: 'a', pendingRestart: true },
      expect.objectContaining({ key: 'future', type: 'duration' }),
    ]);
    expect(Object.keys(settings![0])).toEqual(['key', 'configKey', 'title', 'description', 'tier', 'apply', 'type', 'unit', 'min', 'max', 'options', 'zeroMeans', 'default', 'configured', 'effective', 'pendingRestart']);
  });
});

describe('choosing a control', () => {
  it.each([
    [{ key: 'serve_policy', type: 'enum', configured: 'always' }, { kind: 'policy' }],
    [{ key: 'serve_policy', type: 'string', configured: 'always' }, { kind: 'text' }],
    [{ key: 'schedule', type: 'string_list', configured: [] }, { kind: 'schedule' }],
    [{ key: 'max_disk_mb', type: 'integer', unit: 'MB', configured: 0 }, { kind: 'budget', of: 'disk' }],
    [{ key: 'max_ram_mb', type: 'number', unit: 'MB', configured: 0 }, { kind: 'budget', of: 'memory' }],
    [{ key: 'max_ram_mb', type: 'integer', unit: 'GB', configured: 8 }, { kind: 'number', integer: true, scale: 1, unit: 'GB' }],
    [{ key: 'idle_unload_seconds', type: 'integer', unit: 'seconds', configured: 600 }, { kind: 'number', integer: true, scale: 60, unit: 'min' }],
    [{ key: 'idle_unload_seconds', type: 'integer', unit: 'ms', configured: 600 }, { kind: 'number', integer: true, scale: 1, unit: 'ms' }],
    [{ key: 'ratio', type: 'number', configured: 0.5 }, { kind: 'number', integer: false, scale: 1, unit: '' }],
    [{ key: 'ratio', type: 'number', configured: '0.5' }, { kind: 'readonly' }],
    [{ key: 'on', type: 'boolean', configured: true }, { kind: 'toggle' }],
    [{ key: 'on', type: 'boolean', configured: 'yes' }, { kind: 'readonly' }],
    [{ key: 'mode', type: 'enum', options: ['a', 'b'], configured: 'a' }, { kind: 'select', options: ['a', 'b'] }],
    [{ key: 'mode', type: 'enum', options: 5, configured: 'a' }, { kind: 'text' }],
    [{ key: 'mode', type: 'enum', options: ['a'], configured: 1 }, { kind: 'readonly' }],
    [{ key: 'peers', type: 'string_list', configured: ['x'] }, { kind: 'list' }],
    [{ key: 'peers', type: 'string_list', configured: 'x' }, { kind: 'readonly' }],
    [{ key: 'name', type: 'string', configured: '' }, { kind: 'text' }],
    [{ key: 'name', type: 'string', configured: false }, { kind: 'readonly' }],
    [{ key: 'when', type: 'duration', configured: '5m' }, { kind: 'readonly' }],
  ])('%j gets %j', (fields, control) => {
    expect(controlFor(setting(fields))).toEqual(control);
  });
});

describe('groups and visibility', () => {
  it.each([
    [{ key: 'a', tier: undefined, config_key: 'budget.a' }, 'advanced'],
    [{ key: 'a', tier: 'expert', config_key: 'budget.a' }, 'advanced'],
    [{ key: 'a', config_key: 'budget.a' }, 'resources'],
    [{ key: 'a', config_key: 'models.keep' }, 'resources'],
    [{ key: 'a', config_key: 'runtime.slots' }, 'resources'],
    [{ key: 'a', config_key: 'governor.x' }, 'serve'],
    [{ key: 'a', config_key: 'governorx.y' }, 'more'],
    [{ key: 'a', config_key: 'budget' }, 'resources'],
    [{ key: 'a' }, 'more'],
    [{ key: 'a', config_key: 'constructor.x' }, 'more'],
    [{ key: 'mesh_managed', config_key: 'models.mesh_managed' }, 'serve'],
    [{ key: 'mesh_managed', tier: 'advanced' }, 'advanced'],
  ])('%j goes to %s', (fields, group) => {
    expect(groupOf(setting(fields))).toBe(group);
  });

  it('keeps schema order inside each group', () => {
    const groups = groupSettings(schema);
    expect(Object.fromEntries(Object.entries(groups).map(([g, list]) => [g, list.map((s) => s.key)]))).toEqual({
      serve: ['serve_policy', 'idle_after_seconds', 'schedule'],
      resources: ['max_ram_mb'],
      more: ['allowed_origins'],
      advanced: ['yield_grace_seconds', 'min_context', 'max_context'],
    });
  });

  it.each([
    ['scheduled', ['schedule']],
    ['idle-only', ['idle_after_seconds']],
    ['always', []],
    [7, ['schedule', 'idle_after_seconds']],
    [undefined, ['schedule', 'idle_after_seconds']],
  ])('with the policy %j shows %j of the two', (policy, shown) => {
    const values = { ...initialValues(schema), serve_policy: policy as string };
    const pair = schema.filter((s) => s.key === 'schedule' || s.key === 'idle_after_seconds');
    expect(pair.filter((s) => isSettingVisible(s, values)).map((s) => s.key).sort()).toEqual([...shown].sort());
    expect(isSettingVisible(schema[4], values)).toBe(true);
  });
});

describe('edits and the save body', () => {
  it('compares values by kind and lists by entry', () => {
    expect(sameValue(1, true)).toBe(false);
    expect(sameValue(['a', 'b'], ['a', 'b'])).toBe(true);
    expect(sameValue(['a', 'b'], ['b', 'a'])).toBe(false);
    expect(sameValue(['a'], 'a')).toBe(false);
  });

  it('copies lists so an edit never reaches the schema', () => {
    const values = initialValues(schema);
    (values.schedule as string[]).push('12:00-13:00');
    expect(schema[3].configured).toEqual(['22:00-08:00']);
  });

  it('counts an edit made back to the configured value as no change', () => {
    const values = { ...initialValues(schema), max_ram_mb: 4096 };
    expect(changedKeys(schema, values)).toEqual(['max_ram_mb']);
    expect(changedKeys(schema, { ...values, max_ram_mb: 0, schedule: ['22:00-08:00'] })).toEqual([]);
  });

  it('sends the always-sent keys the schema has, then what changed', () => {
    const body = settingsPayload(schema, { ...initialValues(schema), max_ram_mb: 8192 });
    expect(Object.keys(body)).toEqual(['serve_policy', 'idle_after_seconds', 'yield_grace_seconds', 'schedule', 'max_ram_mb']);
    expect(body).toMatchObject({ serve_policy: 'scheduled', schedule: ['22:00-08:00'], max_ram_mb: 8192 });
  });

  it('falls back to configured values for keys missing from the values', () => {
    expect(settingsPayload(schema, {})).toEqual({
      serve_policy: 'scheduled',
      idle_after_seconds: 120,
      yield_grace_seconds: 2,
      schedule: ['22:00-08:00'],
    });
  });

  it('sends the two context limits together', () => {
    const body = settingsPayload(schema, { ...initialValues(schema), max_context: 16384 });
    expect(Object.keys(body).slice(4)).toEqual(['max_context', 'min_context']);
    expect(body).toMatchObject({ min_context: 4096, max_context: 16384 });
    const onlyMax = schema.filter((s) => s.key !== 'min_context');
    expect(Object.keys(settingsPayload(onlyMax, { max_context: 1 })).slice(4)).toEqual(['max_context']);
  });

  it('predicts the cache after a save', () => {
    const limits = { serve_policy: 'scheduled', schedule: ['22:00-08:00'], max_ram_mb: 0, extra: 'kept', settings: [...schemaDescriptors, 'junk'] as unknown[] };
    const payload = { serve_policy: 'always', schedule: ['22:00-08:00'], max_ram_mb: 8192 };
    const next = applyOptimistic(limits, payload);
    expect(next).toMatchObject({ serve_policy: 'always', max_ram_mb: 8192, extra: 'kept' });
    expect(next.settings[0]).toMatchObject({ key: 'serve_policy', configured: 'always' });
    expect(next.settings[3]).toBe(schemaDescriptors[3]); // unchanged value: the same entry
    expect(next.settings[4]).toEqual({ ...schemaDescriptors[4], configured: 8192, effective: undefined });
    expect('effective' in (next.settings[4] as object)).toBe(false);
    expect(next.settings[8]).toBe('junk');
    expect(limits.serve_policy).toBe('scheduled'); // the old object is left as it was
    expect(applyOptimistic(null, payload)).toBeNull();
    const legacy = { serve_policy: 'always' };
    expect(applyOptimistic(legacy, payload)).toBe(legacy);
  });
});

describe('validation', () => {
  it.each([
    [{ min: 1 }, Number.NaN, 'Enter a number.'],
    [{ min: 1 }, Infinity, 'Enter a number.'],
    [{ min: 1 }, 2.5, 'Enter a whole number.'],
    [{ type: 'number', min: 1 }, 2.5, undefined],
    [{ min: 1, zero_means: 'off' }, 0, undefined],
    [{ min: 1 }, 0, 'At least 1.'],
    [{ min: 5, unit: 'seconds' }, 0, 'At least 5 s.'],
    [{ min: 1024, unit: 'MB' }, 0, 'At least 1.0 GB.'],
    [{ max: 100, unit: 'percent' }, 101, 'At most 100%.'],
    [{ min: 1, max: 8, unit: 'slots' }, 8, undefined],
    [{ min: 1 }, 'text', undefined],
  ])('%j with %j gives %j', (fields, value, issue) => {
    const s = setting({ key: 'k', ...fields });
    expect(validateSettings([s], { k: value as number }).k).toBe(issue);
  });

  it('holds the smallest context to the largest', () => {
    const values = { ...initialValues(schema), min_context: 8192, max_context: 4096 };
    expect(validateSettings(schema, values)).toEqual({
      min_context: 'Must not be above the largest context (4,096 tokens). Lower this, or raise that one: both are saved together.',
    });
    expect(validateSettings(schema, { ...values, max_context: 0 })).toEqual({});
    const ranged = schema.map((s) => (s.key === 'min_context' ? { ...s, max: 6000 } : s));
    expect(validateSettings(ranged, values)).toEqual({ min_context: 'At most 6,000 tokens.' });
  });

  it('blocks on a configured value outside its bounds', () => {
    expect(validateSettings([setting({ key: 'k', configured: 0, min: 1 })], {})).toEqual({ k: 'At least 1.' });
  });
});

describe('routing an error to its setting', () => {
  const keys = ['max_ram_mb', 'min_context', 'a', 'a.b'];
  it.each([
    ['min_context must be below max_ram_mb', 'min_context'],
    ['budget: max_ram_mb then min_context', 'max_ram_mb'],
    ['max_ram_mbx is unknown', null],
    ['max_ram_mb_2 is unknown', null],
    ['Max_ram_mb is too low', null],
    ['bad value for max_ram_mb: too low', 'max_ram_mb'],
    ['(max_ram_mb) too low', 'max_ram_mb'],
    ['xmax_ram_mb then max_ram_mb.', 'max_ram_mb'],
    ['a.b must be set', 'a.b'],
    ['a must be set', 'a'],
    ['nothing named here', null],
    ['', null],
  ])('%j names %j', (message, key) => {
    expect(errorKeyOf(message, keys)).toBe(key);
  });
});

describe('list entries', () => {
  it('appends a trimmed new entry and returns the same list otherwise', () => {
    const list = ['a.example', 'b.example'];
    expect(addListEntry(list, '  c.example ')).toEqual(['a.example', 'b.example', 'c.example']);
    expect(addListEntry(list, '   ')).toBe(list);
    expect(addListEntry(list, ' b.example')).toBe(list);
  });
});

describe('value texts', () => {
  it.each([
    [undefined, undefined, '—'],
    [true, undefined, 'on'],
    [false, 'MB', 'off'],
    [[], undefined, 'none'],
    [['a', 'b'], undefined, 'a, b'],
    ['', undefined, 'none'],
    ['fast', 'MB', 'fast'],
    [0.12345, undefined, '0.123'],
    [1234567, '', '1,234,567'],
    [2048, 'MB', '2.0 GB'],
    [60, 'seconds', '60 s'],
    [90, 'seconds', '90 s'],
    [120, 'seconds', '2 min'],
    [3600, 'seconds', '60 min'],
    [86400, 'seconds', '1,440 min'],
    [85, 'percent', '85%'],
    [1, 'slots', '1 slot'],
    [4, 'slots', '4 slots'],
    [1, 'days', '1 day'],
    [0, 'days', '0 days'],
    [32768, 'tokens', '32,768 tokens'],
  ])('%j in %j reads %j', (value, unit, text) => {
    expect(formatSettingValue(value as never, unit)).toBe(text);
  });

  it('writes zero by its meaning', () => {
    const unlimited = setting({ key: 'k', unit: 'MB', zero_means: 'unlimited' });
    const numeric = setting({ key: 'k', unit: 'tokens', zero_means: '32768' });
    const plain = setting({ key: 'k', unit: 'MB' });
    expect([zeroLabel(unlimited), zeroLabel(numeric), zeroLabel(plain)]).toEqual(['Unlimited', 'Default', null]);
    expect([settingValueText(unlimited), settingValueText(numeric), settingValueText(plain)]).toEqual(['Unlimited', '32,768 tokens', '0 MB']);
    expect(settingValueText(unlimited, 2048)).toBe('2.0 GB');
  });

  it.each([
    ['no running value', { configured: 5 }, 5, null],
    ['the saved value', { configured: 5, effective: 6 }, 5, 'Running with 6.'],
    ['an unsaved edit', { configured: 5, effective: 6 }, 7, null],
    ['zero meaning auto', { configured: 0, effective: 16384, zero_means: 'auto', unit: 'MB' }, 0, 'Auto — 16 GB on this machine'],
    ['a pending restart', { configured: 8, effective: 0, zero_means: 'auto', pending_restart: true }, 9, 'Running with Auto until the daemon restarts.'],
  ])('running line with %s', (_name, fields, value, line) => {
    expect(runningLine(setting({ key: 'k', ...fields }), value)).toBe(line);
  });

  it('writes the default and the apply badge', () => {
    expect(defaultLine(setting({ key: 'k', default: 0, zero_means: 'unlimited' }))).toBe('Default: Unlimited.');
    expect(defaultLine(setting({ key: 'k', unit: 'seconds', default: 600 }))).toBe('Default: 10 min.');
    expect(defaultLine(setting({ key: 'k' }))).toBeNull();
    expect(['reload', 'restart', 'live', 'other'].map(applyBadge)).toEqual(['applies on next model load', 'needs a daemon restart', null, null]);
  });

  it('lists the settings waiting for a restart in schema order', () => {
    const list = [setting({ key: 'a', pending_restart: true }), setting({ key: 'b' }), setting({ key: 'c', pending_restart: true })];
    expect(pendingRestarts(list).map((s) => s.key)).toEqual(['a', 'c']);
  });
});
