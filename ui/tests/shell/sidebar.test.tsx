import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { Sidebar } from '../../src/shell/Sidebar';
import type { ScreenId } from '../../src/kit/screens';
import { fakeHost, unreachable, type FakeHost, type FakeHostOptions } from '../fakeHost';
import { opacities } from '../kit/sight';

let host: FakeHost;
afterEach(() => {
  host?.dispose();
  vi.useRealTimers();
});

function renderSidebar(options: FakeHostOptions = {}, screenId: ScreenId = 'home') {
  host = fakeHost(options);
  const onNavigate = vi.fn();
  const view = host.render(<Sidebar screen={screenId} onNavigate={onNavigate} />);
  const footer = () => view.container.querySelector('aside > div:last-child') as HTMLElement;
  return { ...view, onNavigate, footer };
}

const status = (over: Record<string, unknown> = {}) => ({
  state: 'serving',
  version: '0.9.10',
  inflight: 2,
  stats: { tokens_per_sec_1m: 12.34 },
  activity: { models: [], operations: [] },
  ...over,
});
const settle = () => new Promise((r) => setTimeout(r, 0));

// Right-clicks the element and answers the menu service by picking `choose`; returns the menu shown.
async function menuOf(el: Element, choose: string | null = null) {
  const before = host.menus().length;
  pickNext = choose;
  fireEvent.contextMenu(el);
  await vi.waitFor(() => expect(host.menus().length).toBe(before + 1));
  await settle();
  return (host.menus()[before] as { text?: string; enabled?: boolean; accelerator?: string; kind: string }[]).map((i) =>
    i.kind === 'separator' ? '-' : `${i.text}${i.enabled ? '' : ' (disabled)'}${i.accelerator ? ` [${i.accelerator}]` : ''}`,
  );
}
let pickNext: string | null = null;
const pick = () => pickNext;

describe('sidebar footer', () => {
  it('before any status: a grey dot and "Offline", no doing button or rate line, pause disabled', async () => {
    const { footer } = renderSidebar({ daemon: { '/api/v1/status': unreachable }, pick });
    await settle();
    expect(within(footer()).getByText('Offline')).toBeTruthy();
    expect(footer().querySelector('[data-tone]')!.className).toMatch(/\bbg-night-600\b/);
    expect(within(footer()).queryByText(/tok\/s/)).toBeNull();
    expect(within(footer()).queryAllByRole('button').map((b) => b.getAttribute('aria-label'))).toEqual(['About the status line']);
    expect(await menuOf(footer())).toEqual(['Pause Serving (disabled)', '-', 'Open Activity', 'Open Settings']);
  });

  it('goes back to "Offline" when the daemon stops answering, and follows it when it returns', async () => {
    const { footer } = renderSidebar({ daemon: { '/api/v1/status': status() } });
    await within(footer()).findByText('Serving');
    host.daemon['/api/v1/status'] = unreachable;
    await host.qc.refetchQueries({ queryKey: ['status'] });
    await within(footer()).findByText('Offline');
    expect(within(footer()).queryByText(/tok\/s/)).toBeNull();
    host.daemon['/api/v1/status'] = status();
    await host.qc.refetchQueries({ queryKey: ['status'] });
    await within(footer()).findByText('Serving');
  });

  it('a status without an activity record shows the state and rate, but no doing button', async () => {
    const { footer } = renderSidebar({ daemon: { '/api/v1/status': status({ activity: undefined }) } });
    await within(footer()).findByText('Serving');
    expect(footer().textContent).toContain('12.3 tok/s · 2 in flight');
    expect(within(footer()).queryByTitle(/Open Activity/)).toBeNull();
    expect(footer().querySelector('[data-tone]')!.className).toMatch(/\bbg-good\b/);
  });

  it('a status without stats or a valid state still draws', async () => {
    const { footer } = renderSidebar({ daemon: { '/api/v1/status': { state: 7 } } });
    await within(footer()).findByText('Unknown');
    expect(footer().textContent).toContain('0.0 tok/s · 0 in flight');
  });

  it('pulses the dot for as long as the state is warn, through a change to another warn state; an idle node shows a quiet doing line', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    const { footer } = renderSidebar({ daemon: { '/api/v1/status': status({ state: 'yielded' }) } });
    await within(footer()).findByText('Yielded');
    const dot = () => footer().querySelector<HTMLElement>('[data-tone]')!;
    expect(dot().className).toMatch(/\bbg-warn\b/);
    act(() => vi.advanceTimersByTime(1000));
    expect(dot().style.opacity).toBe('0.35');
    // A node that stays yielded keeps pulsing, long after a few cycles.
    act(() => vi.advanceTimersByTime(60_000));
    expect(dot().style.opacity).toBe('0.35');

    host.daemon['/api/v1/status'] = status({ state: 'paused-thermal' });
    await act(() => host.qc.refetchQueries({ queryKey: ['status'] }));
    await within(footer()).findByText('Paused — too hot');
    expect([...new Set(opacities(dot, 4))].sort()).toEqual(['0.35', '0.675', '1']);

    host.daemon['/api/v1/status'] = status();
    await act(() => host.qc.refetchQueries({ queryKey: ['status'] }));
    await within(footer()).findByText('Serving');
    act(() => vi.advanceTimersByTime(1000));
    expect(dot().style.opacity).toBe('');
    const doing = within(footer()).getByTitle('Open Activity');
    expect(doing.textContent).toBe('nothing running');
    expect(doing.lastElementChild!.className).toMatch(/\btext-night-500\b/);
  });

  it('a running request shows a busy doing button whose elapsed time ticks every second', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'], now: Date.parse('2026-01-01T00:00:10Z') });
    const started = '2026-01-01T00:00:05Z';
    const { footer, onNavigate } = renderSidebar({
      daemon: {
        '/api/v1/status': status({ inflight: 1, activity: { models: [{ model: 'm1', inflight: 1 }], operations: [] } }),
        '/api/v1/requests': {
          inflight: [{ id: 'r1', model: 'm1', started_at: started, kind: 'chat', origin: 'local', elapsed_ms: 0, tokens: 0 }],
          recent: [],
        },
      },
    });
    const doing = await within(footer()).findByText('m1: chat from this machine, 5s');
    const button = doing.closest('button')!;
    expect(button.title).toBe('m1: chat from this machine, 5s\n\nOpen Activity');
    expect(doing.className).toMatch(/\btext-ink\b/);
    vi.advanceTimersByTime(1000);
    await within(footer()).findByText('m1: chat from this machine, 6s');
    vi.advanceTimersByTime(2000);
    await within(footer()).findByText('m1: chat from this machine, 8s');
    fireEvent.click(button);
    expect(onNavigate).toHaveBeenCalledWith('logs');
  });

  it.each([
    ['serving normally', { serve_policy: 'idle-only', schedule: [] }, 'Pause Serving', 'pause'],
    ['paused', { serve_policy: 'scheduled', schedule: [] }, 'Resume Serving', 'resume'],
  ])('while %s the menu offers %s and sends it as a tray action', async (_name, limits, text, action) => {
    const { footer } = renderSidebar({ daemon: { '/api/v1/status': status(), '/api/v1/limits': limits }, pick });
    await within(footer()).findByText('Serving');
    // Disabled until the limits are known; a disabled item cannot be picked.
    await vi.waitFor(async () => expect(await menuOf(footer(), text)).toEqual([text, '-', 'Open Activity', 'Open Settings']));
    await vi.waitFor(() => expect(host.trayActions()).toEqual([action]));
  });

  it('a schedule with entries is not paused', async () => {
    const { footer } = renderSidebar({
      daemon: { '/api/v1/status': status(), '/api/v1/limits': { serve_policy: 'scheduled', schedule: ['mon 09:00-17:00'] } },
    });
    await vi.waitFor(async () => expect(await menuOf(footer())).toEqual(['Pause Serving', '-', 'Open Activity', 'Open Settings']));
  });
});

describe('sidebar navigation', () => {
  it('marks the current screen and navigates on a click', async () => {
    const { onNavigate } = renderSidebar({}, 'logs');
    const nav = screen.getByRole('navigation');
    expect(within(nav).getAllByRole('button').map((b) => b.textContent)).toEqual([
      'Home', 'Chat', 'Decide', 'Models', 'Earnings', 'Activity', 'Settings',
    ]);
    expect(within(nav).getByRole('button', { name: 'Activity' }).getAttribute('aria-current')).toBe('page');
    expect(within(nav).getByRole('button', { name: 'Home' }).getAttribute('aria-current')).toBeNull();
    fireEvent.click(within(nav).getByRole('button', { name: 'Models' }));
    expect(onNavigate).toHaveBeenCalledWith('models');
    await settle();
  });

  it.each([
    ['Home', 'Open Home [CmdOrCtrl+1]', 'home'],
    ['Activity', 'Open Activity [CmdOrCtrl+6]', 'logs'],
    ['Settings', 'Open Settings [CmdOrCtrl+,]', 'settings'],
  ])('the %s entry has one menu item with its shortcut', async (label, want, id) => {
    const { onNavigate } = renderSidebar({ pick });
    const entry = within(screen.getByRole('navigation')).getByRole('button', { name: label });
    expect(await menuOf(entry, `Open ${label}`)).toEqual([want]);
    await vi.waitFor(() => expect(onNavigate).toHaveBeenCalledWith(id));
  });
});
