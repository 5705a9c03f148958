import { QueryClient, QueryClientProvider, useQuery } from '@tanstack/react-query';
import { act, render, screen, within } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { statusKey } from '../../src/data/keys';
import { useNow } from '../../src/kit/useNow';
import { App, onboardedKey } from '../../src/shell/App';
import { WhileShown } from '../../src/shell/WhileShown';
import type { TrayModel } from '../../src/tray/trayModel';
import { fakeHost, token, type FakeHost } from '../fakeHost';

let visibility: DocumentVisibilityState = 'visible';
const showAs = (next: DocumentVisibilityState) =>
  act(() => {
    visibility = next;
    document.dispatchEvent(new Event('visibilitychange'));
  });

beforeEach(() => {
  visibility = 'visible';
  vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => visibility);
});
afterEach(() => vi.restoreAllMocks());

describe('a part of the page that sleeps while the window is hidden', () => {
  it('renders nothing for data nobody sees, keeps its effects, and shows what is current when shown', async () => {
    const qc = new QueryClient();
    const key = ['status'];
    qc.setQueryData(key, 'serving');
    const renders = { screen: 0, tray: 0 };
    const effects = { ended: 0 };
    const Reader = ({ who }: { who: 'screen' | 'tray' }) => {
      const { data } = useQuery({ queryKey: key, queryFn: () => 'asked', staleTime: Infinity });
      renders[who]++;
      useEffect(() => () => void effects.ended++, []);
      return <p data-who={who}>{String(data)}</p>;
    };
    render(
      <QueryClientProvider client={qc}>
        <Reader who="tray" />
        <WhileShown>
          <Reader who="screen" />
        </WhileShown>
      </QueryClientProvider>,
    );
    const text = (who: string) => document.querySelector(`[data-who="${who}"]`)!.textContent;
    expect(text('screen')).toBe('serving');

    showAs('hidden');
    const asleep = renders.screen;
    for (const state of ['yielded', 'draining', 'paused']) act(() => qc.setQueryData(key, state));
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(renders.screen).toBe(asleep);
    expect(text('screen')).toBe('serving');
    expect(text('tray')).toBe('paused');
    expect(effects.ended).toBe(0);

    showAs('visible');
    expect(text('screen')).toBe('paused');
    expect(renders.screen).toBe(asleep + 1);
    expect(effects.ended).toBe(0);
  });
});

describe('a clock in a part of the page that sleeps', () => {
  afterEach(() => vi.useRealTimers());

  it('stops its beat while the window is hidden and ticks again, current, once shown', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'], now: 1_000_000 });
    const Clock = () => <p data-testid="clock">{useNow(true)}</p>;
    render(
      <WhileShown>
        <Clock />
      </WhileShown>,
    );
    const clock = () => Number(screen.getByTestId('clock').textContent);
    act(() => vi.advanceTimersByTime(1000));
    expect(clock()).toBe(1_001_000);

    showAs('hidden');
    expect(vi.getTimerCount()).toBe(0);
    act(() => vi.advanceTimersByTime(5000));

    showAs('visible');
    await act(async () => {});
    expect(clock()).toBe(1_006_000);
    act(() => vi.advanceTimersByTime(1000));
    expect(clock()).toBe(1_007_000);
  });
});

describe('the page root while the window is hidden', () => {
  let host: FakeHost;
  afterEach(() => {
    host.dispose();
    localStorage.clear();
  });

  it('keeps the tray following the node while the frame waits, current, for the window', async () => {
    localStorage.setItem(onboardedKey, '1');
    host = fakeHost({ commands: { tray_apply: () => null } });
    host.render(<App />);
    const sidebar = within((await screen.findByRole('navigation')).parentElement!);
    await sidebar.findByText('Serving');
    const tooltips = () => host.shim.calls.filter((c) => c.name === 'tray_apply').map((c) => (c.args.model as TrayModel).tooltip);
    await vi.waitFor(() => expect(tooltips().at(-1)).toMatch(/serving/));

    showAs('hidden');
    host.daemon['/api/v1/status'] = { ...(host.daemon['/api/v1/status'] as object), state: 'yielded' };
    await act(() => host.qc.refetchQueries({ queryKey: ['status'] }));
    await vi.waitFor(() => expect(tooltips().at(-1)).toMatch(/yielded/));
    expect(sidebar.queryByText('Yielded')).toBeNull();

    showAs('visible');
    await sidebar.findByText('Yielded');
  });

  it("goes on taking Home's throughput samples from the statuses that come in, drawn once shown", async () => {
    localStorage.setItem(onboardedKey, '1');
    host = fakeHost({ commands: { tray_apply: () => null } });
    host.render(<App />);
    const key = statusKey('http://127.0.0.1:7777', token);
    await vi.waitFor(() => expect(host.qc.getQueryData(key)).toBeDefined());
    await screen.findByRole('heading', { level: 1, name: 'Serving' });
    const points = () => screen.queryByTestId('sparkline')?.querySelector('polyline')?.getAttribute('points')?.split(' ') ?? [];
    const drawn = points();

    showAs('hidden');
    // Statuses 2 s apart, as the tray's polls and the event stream bring them, each
    // with another rate: a level run would be drawn as one stretch of line.
    const from = Date.now() + 60_000;
    for (let i = 0; i < 5; i++) {
      act(() => host.qc.setQueryData(key, { state: 'serving', stats: { tokens_per_sec_1m: 40 + i } }, { updatedAt: from + i * 2000 }));
    }
    await act(() => new Promise((r) => setTimeout(r, 20)));
    expect(points()).toEqual(drawn);

    showAs('visible');
    await act(async () => {});
    // The samples before were all 0, at the bottom; those taken while hidden are the risen points.
    expect(points().filter((p) => !p.endsWith(',41'))).toHaveLength(5);
  });
});
