import { describe, expect, it } from 'vitest';
import { isActivityEvent, isFinishedRequest, isInflightRequest, isUpdateEvent } from '../../src/data/records';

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
