import { describe, expect, it } from 'vitest';
import {
  isActivityEvent,
  isFinishedRequest,
  isInflightRequest,
  isUpdateEvent,
  readActivityList,
  readCatalogList,
  readModelList,
  readStatus,
  readUpdateInfo,
} from '../../src/data/records';

const req = { id: 'r1', model: 'm', started_at: '2026-01-01T00:00:00Z', kind: 'chat', origin: 'local' };
const inflight = { ...req, elapsed_ms: 10, tokens: 3 };
const finished = { ...req, duration_ms: 10, prompt_tokens: 1, completion_tokens: 2, outcome: 'ok' };

describe('validators', () => {
  it('checks activity events, allowing a missing model but not a null one', () => {
    const ev = { time: 't', kind: 'loaded', actor: 'daemon', message: 'm' };
    expect(isActivityEvent(ev)).toBe(true);
    expect(isActivityEvent({ ...ev, model: 'x', detail: 'd' })).toBe(true);
    expect(isActivityEvent({ ...ev, model: null })).toBe(false);
    expect(isActivityEvent({ ...ev, message: 1 })).toBe(false);
    expect(isActivityEvent([ev])).toBe(false);
  });

  it('checks update events', () => {
    expect(isUpdateEvent({ available: true, current: '1', latest: '2' })).toBe(true);
    expect(isUpdateEvent({ available: true, current: '1' })).toBe(false);
    expect(isUpdateEvent({ available: 'yes', current: '1', latest: '2' })).toBe(false);
  });

  it.each([
    ['valid', {}, true, true],
    ['kind image', { kind: 'image' }, false, false],
    ['origin customer', { origin: 'customer' }, false, false],
    ['empty id', { id: '' }, false, false],
    ['negative tokens', { tokens: -1 }, false, true],
    ['elapsed as text', { elapsed_ms: '12' }, false, true],
    ['infinite duration', { duration_ms: Infinity }, true, false],
    ['unknown outcome', { outcome: 'timeout' }, true, false],
  ])('request records: %s', (_name, change, okInflight, okFinished) => {
    expect(isInflightRequest({ ...inflight, ...change })).toBe(okInflight);
    expect(isFinishedRequest({ ...finished, ...change })).toBe(okFinished);
  });

  it('refuses lists and null as request records', () => {
    expect(isInflightRequest(null)).toBe(false);
    expect(isInflightRequest(Object.assign([], inflight))).toBe(false);
  });
});

describe('readers', () => {
  it('keep a status field only with its type, reading nested records and lists the same way', () => {
    const status = readStatus({
      state: 7,
      version: '0.9.1',
      node_id: { id: 'n' },
      uptime_seconds: 'long',
      standalone: 'no',
      models_loaded: NaN,
      inflight: 2,
      extra: [1],
      stats: { total_requests: '12', total_tokens: 5, lifetime_since: null },
      hardware: { cpu_model: 'C', ram_mb: null, gpus: [null, 'g', { model: 3, vram_mb: 1024 }] },
      memory: 'lots',
      activity: {
        models: [null, { model: 'm', inflight: 1, inflight_by_kind: { chat: 1, decision: '2' } }],
        operations: [5, { op: 'loading', model: 'm', started_at: 0 }],
      },
      update: { available: true, current: '0.9.1', latest: '0.9.2', url: 5, desktop: [] },
    });
    expect(status).toStrictEqual({
      version: '0.9.1',
      inflight: 2,
      extra: [1],
      stats: { total_tokens: 5 },
      hardware: { cpu_model: 'C', gpus: [{ vram_mb: 1024 }] },
      activity: {
        models: [{ model: 'm', inflight: 1, inflight_by_kind: { chat: 1 } }],
        operations: [{ op: 'loading', model: 'm' }],
      },
      update: { available: true, current: '0.9.1', latest: '0.9.2' },
    });
  });

  it('leave an activity without both lists without them', () => {
    expect(readStatus({ activity: { models: 'm', operations: [] } })).toStrictEqual({ activity: { operations: [] } });
  });

  it.each([[null], ['serving'], [3], [[]], [[{ state: 'serving' }]]])('read no status from %j', (body) => {
    expect(readStatus(body)).toBeUndefined();
  });

  it('read the lists of models, catalogue entries and model events, an odd body as an empty list', () => {
    expect(
      readModelList({ models: [null, 'm', { id: 'a', loaded: 'yes', assignment: { state: 'failed', error: { code: 1 } } }] }),
    ).toStrictEqual({ models: [{ id: 'a', assignment: { state: 'failed' } }] });
    expect(readCatalogList({ models: [7, { id: 'c', family: null, params_b: '7', quant: 'q4' }] })).toStrictEqual({
      models: [{ id: 'c', quant: 'q4' }],
    });
    // An odd field of a model event is read as missing; only entries that are not objects go.
    const event = { time: 't', kind: 'loaded', actor: 'daemon', message: 'm' };
    expect(
      readActivityList({
        events: [null, 'e', [event], { ...event, model: null }, { ...event, detail: 7, model: 'x' }, { time: 5, message: 'late', actor: null }, event],
      }),
    ).toStrictEqual({ events: [event, { ...event, model: 'x' }, { message: 'late' }, event] });
    for (const body of [null, 'x', [], { models: 'none', events: {} }]) {
      expect(readModelList(body)).toStrictEqual({ models: [] });
      expect(readCatalogList(body)).toStrictEqual({ models: [] });
      expect(readActivityList(body)).toStrictEqual({ events: [] });
    }
  });

  it('read an update as the stream takes it: none without its three facts, in a status too', () => {
    const update = { available: false, current: '1', latest: '1' };
    expect(readUpdateInfo({ ...update, url: null, minimum: 2 })).toStrictEqual(update);
    for (const odd of [null, 'x', { available: true }, { ...update, latest: 2 }, { ...update, available: 'no' }]) {
      expect(readUpdateInfo(odd)).toBeUndefined();
      expect(readStatus({ state: 'idle', update: odd })).toStrictEqual({ state: 'idle' });
    }
  });
});
