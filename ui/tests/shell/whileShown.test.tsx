import { QueryClient, QueryClientProvider, useQuery } from '@tanstack/react-query';
import { act, render, screen, within } from '@testing-library/react';
import { useEffect } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App, onboardedKey } from '../../src/shell/App';
import { WhileShown } from '../../src/shell/WhileShown';
import type { TrayModel } from '../../src/tray/trayModel';
import { fakeHost, type FakeHost } from '../fakeHost';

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
});
