import { act, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { ActivityEvent, FinishedRequest, InflightRequest, Operation } from '../../src/data/records';
import { ActivityList } from '../../src/monitor/ActivityList';
import { LiveRequests } from '../../src/monitor/LiveRequests';
import { controlSight } from '../kit/sight';
import { sampleStatus, screenHost, type ScreenHost } from './screenHost';

let host: ScreenHost;
afterEach(() => {
  host?.shim.uninstall();
  vi.useRealTimers();
});

const t0 = Date.parse('2026-03-01T12:00:00Z');

const running = (id: string, over: Partial<InflightRequest> = {}): InflightRequest => ({
  id,
  model: 'vane/llama-3.1-8b-q4',
  started_at: new Date(t0 - 5000).toISOString(),
  kind: 'chat',
  origin: 'local',
  elapsed_ms: 5000,
  tokens: 42,
  ...over,
});

const finished = (id: string, over: Partial<FinishedRequest> = {}): FinishedRequest => ({
  id,
  model: 'vane/llama-3.1-8b-q4',
  started_at: new Date(t0 - 60_000).toISOString(),
  kind: 'chat',
  origin: 'mesh',
  duration_ms: 1500,
  prompt_tokens: 10,
  completion_tokens: 20,
  outcome: 'ok',
  ...over,
});

async function renderTable(
  history: { inflight: InflightRequest[]; recent: FinishedRequest[] },
  compact = false,
  activity: { models: { model: string; inflight: number }[]; operations: Operation[] } = { models: [], operations: [] },
) {
  host = screenHost({ daemon: { '/api/v1/requests': history, '/api/v1/status': sampleStatus({ activity }) } });
  const view = host.render(<LiveRequests compact={compact} />);
  await screen.findByText(/Since the daemon started/);
  await act(() => new Promise((r) => setTimeout(r, 0)));
  return view;
}

const footer = () => screen.getByText(/Since the daemon started/).textContent;

describe('live requests', () => {
  it('an idle daemon: the idle text, the empty history and a footer counting none', async () => {
    await renderTable({ inflight: [], recent: [] });
    expect(screen.getByText('Nothing is running. A request shows up here the moment it reaches a model.')).toBeTruthy();
    expect(screen.getByText('No requests since the daemon started.')).toBeTruthy();
    expect(footer()).toBe('0 of at most 200 kept. Since the daemon started, in memory only. Never any content: no prompts, no replies. ?');
  });

  it('compact shows the last five finished requests of twelve', async () => {
    const recent = Array.from({ length: 12 }, (_, i) => finished(`f${i}`, { prompt_tokens: i, completion_tokens: 0 }));
    await renderTable({ inflight: [], recent }, true);
    expect(screen.getAllByText('ok')).toHaveLength(5);
    expect(footer()).toMatch(/^Showing the last 5 of 12\. /);
  });

  it('marks only the first verification check with its explanation', async () => {
    const inflight = [running('a', { origin: 'challenge' }), running('b', { origin: 'challenge' })];
    await renderTable({ inflight, recent: [finished('c', { origin: 'challenge' })] });
    expect(screen.getAllByRole('button', { name: 'About mesh verification checks' })).toHaveLength(1);
    expect(screen.getAllByText(/mesh verification check/)).toHaveLength(3);
  });

  it('a download of unknown size, a finished request without tokens, a start time that is no time', async () => {
    const op = { op: 'downloading', model: 'vane/big', started_at: new Date(t0).toISOString() };
    await renderTable({ inflight: [], recent: [finished('r', { prompt_tokens: 0, completion_tokens: 0, started_at: 'later' })] }, false, {
      models: [],
      operations: [op],
    });
    const row = screen.getByText('vane/big').closest('tr')!;
    expect(within(row).getByText('downloading')).toBeTruthy();
    expect(within(row).getAllByText('—')).toHaveLength(1);
    const done = screen.getByText('ok').closest('tr')!;
    expect(within(done).getAllByText('—').map((e) => e.textContent)).toEqual(['—', '—']);
  });

  it('shows the status summary for requests the list does not hold yet', async () => {
    await renderTable({ inflight: [], recent: [] }, false, { models: [{ model: 'vane/qwen', inflight: 2 }], operations: [] });
    expect(screen.getByTitle('vane/qwen: 2 requests')).toBeTruthy();
    expect(screen.queryByText(/Nothing is running/)).toBeNull();
  });

  it('ticks the elapsed time of a running request every second', async () => {
    vi.useFakeTimers({ now: t0, shouldAdvanceTime: true });
    await renderTable({ inflight: [running('a')], recent: [] });
    const elapsed = screen.getByText('42').previousElementSibling!;
    const seconds = () => Number(/^(\d+)s$/.exec(elapsed.textContent ?? '')?.[1]);
    const before = seconds();
    expect(before).toBeGreaterThanOrEqual(5);
    await act(() => vi.advanceTimersByTimeAsync(2000));
    expect(seconds() - before).toBeGreaterThanOrEqual(2);
  });

  it('holds the clock and the running dots while the running table is out of view', async () => {
    vi.useFakeTimers({ now: t0, shouldAdvanceTime: true });
    const sight = controlSight();
    try {
      await renderTable({ inflight: [running('a')], recent: [] });
      const table = screen.getByText('Running now').closest('table')!;
      const elapsed = screen.getByText('42').previousElementSibling!;
      const dot = within(table).getByText('vane/llama-3.1-8b-q4').previousElementSibling as HTMLElement;
      sight.inView(table, false);
      sight.inView(dot, false);
      const held = elapsed.textContent;
      await act(() => vi.advanceTimersByTimeAsync(3000));
      expect(elapsed.textContent).toBe(held);
      expect(dot.style.opacity).toBe('');
      sight.inView(table, true);
      sight.inView(dot, true);
      await act(() => vi.advanceTimersByTimeAsync(1000));
      expect(elapsed.textContent).not.toBe(held);
      expect(dot.style.opacity).not.toBe('');
    } finally {
      sight.restore();
    }
  });
});

describe('activity list', () => {
  const event = (i: number, over: Partial<ActivityEvent> = {}): ActivityEvent => ({
    time: new Date(t0 - i * 60_000).toISOString(),
    kind: 'loaded',
    actor: 'daemon',
    message: `event ${i}`,
    ...over,
  });

  it('limits to the first events, in the order given', () => {
    const { container } = render(<ActivityList events={Array.from({ length: 10 }, (_, i) => event(i))} limit={6} />);
    expect([...container.querySelectorAll('li')].map((li) => li.querySelector('.text-ink')!.textContent)).toEqual([
      'event 0', 'event 1', 'event 2', 'event 3', 'event 4', 'event 5',
    ]);
  });

  it.each([
    [false, { model: 'vane/m', detail: 'for a mesh customer' }, 'vane/m · for a mesh customer'],
    [true, { model: 'vane/m', detail: 'for a mesh customer' }, 'for a mesh customer'],
    [false, {}, null],
    [true, { model: 'vane/m' }, null],
  ])('compact %s with %j shows the second line %j', (compact, over, second) => {
    const { container } = render(<ActivityList events={[event(0, over)]} compact={compact} />);
    const lines = container.querySelectorAll('li .min-w-0 > div');
    expect(lines.length).toBe(second === null ? 1 : 2);
    if (second !== null) expect(lines[1].textContent).toBe(second);
  });

  it('shows the empty texts and the actor badge', () => {
    const { container, rerender } = render(<ActivityList events={[]} />);
    expect(container.textContent).toBe('Nothing yet.Downloads, loads, evictions, and mesh placements show up here as they happen.');
    rerender(<ActivityList events={[event(0, { actor: 'operator' })]} />);
    expect(screen.getByText('you')).toBeTruthy();
  });
});
