import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { statusKey } from '../../src/data/keys';
import { HomePage, offlineText } from '../../src/monitor/HomePage';
import { opacities } from '../kit/sight';
import { connection, hang, reply, sampleStatus, screenHost, token, unreachable, type ScreenHost, type ScreenHostOptions } from './screenHost';

let host: ScreenHost;
afterEach(() => {
  host?.shim.uninstall();
  vi.restoreAllMocks();
});

function renderHome(options: ScreenHostOptions = {}, props: Partial<Parameters<typeof HomePage>[0]> = {}) {
  host = screenHost(options);
  const onNavigate = vi.fn();
  const view = host.render(<HomePage invite={null} onNavigate={onNavigate} {...props} />);
  const header = () => screen.getByRole('heading', { level: 1 }).closest('.card') as HTMLElement;
  return { ...view, onNavigate, header };
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

async function menuOf(el: Element, pick: string | null = null) {
  const before = host.menus().length;
  host.pickNext = pick;
  fireEvent.contextMenu(el);
  await waitFor(() => expect(host.menus().length).toBe(before + 1));
  await settle();
  return host.menus()[before];
}

describe('home screen without a status', () => {
  it('while the first status request is pending: offline text, no start panel', async () => {
    renderHome({ daemon: { '/api/v1/status': hang } });
    await settle();
    expect(screen.getByRole('heading', { name: 'Node offline' })).toBeTruthy();
    expect(screen.getByText(offlineText)).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Start the daemon' })).toBeNull();
  });

  it('when the daemon is unreachable: offline text and the start panel', async () => {
    renderHome({ daemon: { '/api/v1/status': unreachable } });
    expect(await screen.findByRole('button', { name: 'Start the daemon' })).toBeTruthy();
    expect(screen.getByText(offlineText)).toBeTruthy();
    expect(screen.getByText('corv up')).toBeTruthy();
  });

  it('keeps the start panel and its outcome through the status polls that follow', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      // Each poll takes a while to fail, as through the host.
      const slowlyRefused = () => new Promise((r) => setTimeout(() => r(unreachable), 300));
      renderHome({
        daemon: { '/api/v1/status': slowlyRefused },
        commands: { start_daemon: () => ({ ok: true, output: '', corv: '/usr/bin/corv', installed: false }) },
      });
      fireEvent.click(await screen.findByRole('button', { name: 'Start the daemon' }));
      expect(await screen.findByText('Started. Connecting…')).toBeTruthy();
      const polls = host.hits('/api/v1/status').length;
      await act(() => vi.advanceTimersByTimeAsync(4500));
      expect(host.hits('/api/v1/status').length).toBeGreaterThan(polls);
      expect(screen.getByText('Started. Connecting…')).toBeTruthy();
      expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });

  it.each([
    ['a rejected token', reply(401, { error: { message: 'unauthorized' } }), 'token rejected by the daemon'],
    ['a daemon error', reply(500, { error: { message: 'database is locked' } }), 'database is locked'],
  ])('with %s: its message under an unknown state, neither offline nor the start panel', async (_name, answer, message) => {
    renderHome({ daemon: { '/api/v1/status': answer } });
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect(screen.getByRole('heading', { level: 1 }).textContent).toBe('Unknown');
    expect(screen.queryByText(offlineText)).toBeNull();
    await settle();
    expect(host.commandCalls('daemon_install_state')).toEqual([]);
    expect(screen.queryByRole('button', { name: /start/i })).toBeNull();
  });

  it('shows where it looks for the token while the connection has none', async () => {
    renderHome({ daemon: { '/api/v1/status': unreachable }, conn: connection({ token: null }) });
    expect((await screen.findByText('/d/local_api_token')).closest('p')!.textContent).toBe(
      "Looking for the daemon's token at /d/local_api_token — it appears the first time the daemon starts.",
    );
  });
});

describe('home screen with a status', () => {
  it('shows the state, counters, earnings and hardware', async () => {
    renderHome({
      daemon: {
        '/api/v1/status': sampleStatus({
          inflight: 2,
          hardware: {
            cpu_model: 'Apple M3 Max',
            cpu_cores: 14,
            ram_mb: 36_864,
            os: 'darwin',
            arch: 'arm64',
            gpus: [{ model: 'Apple M3 Max', accel: 'metal', unified_memory: true, vram_mb: 0 }],
          },
        }),
        '/api/v1/earnings': { source: 'ledger', est_usd: 3.5, earned_credits: 0 },
      },
    });
    expect(await screen.findByRole('heading', { name: 'Serving' })).toBeTruthy();
    expect(screen.getByText('Your node is available to run inference.')).toBeTruthy();
    expect(screen.getByText('up 2h 0m')).toBeTruthy();
    expect(screen.getByText('node-7f3a')).toBeTruthy();
    expect(screen.getByText('12.3')).toBeTruthy();
    expect(screen.getByText('3.0/min · 2 in flight')).toBeTruthy();
    expect(await screen.findByText('$3.50 account balance')).toBeTruthy();
    const hardware = screen.getByText('Hardware').closest('section')!;
    expect(within(hardware).getByText('36 GB unified')).toBeTruthy();
    expect(within(hardware).getByText('Apple M3 Max (metal)')).toBeTruthy();
    expect(within(hardware).queryByText('Temperature')).toBeNull();
    expect(within(hardware).queryByText('Power')).toBeNull();
  });

  it('draws a status that carries little more than its state', async () => {
    const { header } = renderHome({ daemon: { '/api/v1/status': { state: 'idle', version: '0.7.0' } } });
    expect(await screen.findByRole('heading', { name: 'Idle' })).toBeTruthy();
    // No uptime or node id that the daemon did not tell.
    expect(header().textContent).toMatch(/or placement\.v0\.7\.0$/);
    expect(screen.getByText('0.0/min · 0 in flight')).toBeTruthy();
    expect(document.querySelector('main, body')!.textContent).not.toMatch(/undefined|NaN/);
  });

  it.each([
    ['stops: offline with the start panel', unreachable, 'Node offline', 'Start the daemon'],
    ['refuses the token: the refusal under an unknown state, no start panel', reply(401, { error: { message: 'unauthorized' } }), 'Unknown', 'token rejected by the daemon'],
  ])('when the daemon %s, keeping the last totals and hardware', async (_name, answer, heading, shown) => {
    renderHome();
    await screen.findByRole('heading', { name: 'Serving' });
    host.daemon['/api/v1/status'] = answer;
    await act(() => host.qc.refetchQueries({ queryKey: statusKey('http://127.0.0.1:7777', token) }));
    expect(await screen.findByRole('heading', { name: heading })).toBeTruthy();
    expect(await screen.findByText(shown)).toBeTruthy();
    expect(!!screen.queryByRole('button', { name: 'Start the daemon' })).toBe(answer === unreachable);
    expect(screen.queryByText('node-7f3a')).toBeNull();
    // The enrolment card follows the header: no enrolment of a node whose state is not known now.
    const mesh = screen.getByRole('heading', { name: 'Mesh' }).closest('section')!;
    expect(mesh.textContent).toBe('Mesh—');
    expect(screen.getByText('Ryzen 9 7950X · 16 cores')).toBeTruthy();
    expect(screen.getByText('1,234')).toBeTruthy();

    host.daemon['/api/v1/status'] = sampleStatus();
    await act(() => host.qc.refetchQueries({ queryKey: statusKey('http://127.0.0.1:7777', token) }));
    expect(await screen.findByRole('heading', { name: 'Serving' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Start the daemon' })).toBeNull();
  });

  it('asks for the model events again as soon as the daemon is back', async () => {
    renderHome({ daemon: { '/api/v1/status': unreachable, '/api/v1/activity': unreachable } });
    expect(await screen.findByRole('button', { name: 'Start the daemon' })).toBeTruthy();
    await screen.findByText('Nothing yet.');
    host.daemon['/api/v1/status'] = sampleStatus();
    host.daemon['/api/v1/activity'] = {
      events: [{ time: new Date().toISOString(), kind: 'loaded', actor: 'daemon', message: 'loaded llama into memory' }],
    };
    await act(() => host.qc.refetchQueries({ queryKey: statusKey('http://127.0.0.1:7777', token) }));
    expect(await screen.findByText('loaded llama into memory')).toBeTruthy();
  });

  it.each([
    ['without the activity endpoint, no Activity section', reply(404, '404 page not found'), false],
    ['with a failing activity endpoint, an empty Activity section', reply(500, { error: { message: 'boom' } }), true],
  ])('%s', async (_name, answer, shown) => {
    renderHome({ daemon: { '/api/v1/activity': answer } });
    await screen.findByRole('heading', { name: 'Serving' });
    await waitFor(() => expect(host.hits('/api/v1/activity').length).toBe(1));
    await settle();
    expect(!!screen.queryByRole('heading', { name: 'Activity', level: 2 })).toBe(shown);
    expect(!!screen.queryByText('Nothing yet.')).toBe(shown);
  });
});

describe('home screen menus', () => {
  it('offers pause or resume through the tray action, once status and limits are known', async () => {
    const { header } = renderHome({ daemon: { '/api/v1/limits': { serve_policy: 'scheduled', schedule: [] } } });
    await screen.findByRole('heading', { name: 'Serving' });
    await waitFor(() => expect(host.hits('/api/v1/limits').length).toBe(1));
    await settle();
    expect(await menuOf(header(), 'Resume Serving')).toEqual([
      'Resume Serving',
      '-',
      'Copy Node ID',
      'Copy Daemon Version',
      '-',
      'Open Settings',
    ]);
    await waitFor(() => expect(host.trayActions()).toEqual(['resume']));
  });

  it('without a status: pause is disabled and nothing can be copied', async () => {
    const { header } = renderHome({ daemon: { '/api/v1/status': unreachable } });
    await screen.findByRole('button', { name: 'Start the daemon' });
    expect(await menuOf(header())).toEqual(['Pause Serving (disabled)', '-', 'Open Settings']);
  });

  it('copies the node id and the hardware summary through the clipboard', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    const { header } = renderHome();
    await screen.findByRole('heading', { name: 'Serving' });
    await menuOf(header(), 'Copy Node ID');
    await waitFor(() => expect(writeText).toHaveBeenCalledWith('node-7f3a'));
    await menuOf(screen.getByText('Hardware'), 'Copy Hardware Summary');
    await waitFor(() =>
      expect(writeText).toHaveBeenLastCalledWith(
        'Machine: Ryzen 9 7950X · 16 cores\nMemory: 64 GB\nAccelerator: none\nOS: linux/amd64',
      ),
    );
  });

  it('opens Activity from the activity card and its Show All', async () => {
    const { onNavigate } = renderHome();
    await screen.findByText('Nothing yet.');
    expect(await menuOf(screen.getByText('Nothing yet.'), 'Open Activity')).toEqual(['Open Activity']);
    await waitFor(() => expect(onNavigate).toHaveBeenCalledWith('logs'));
    fireEvent.click(screen.getAllByRole('button', { name: 'Show All' })[0]);
    expect(onNavigate).toHaveBeenCalledTimes(2);
  });
});

describe('the state dot on the home screen', () => {
  it('pulses for as long as the node is draining, and rests once it serves', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval', 'Date'] });
    try {
      const { header } = renderHome({ daemon: { '/api/v1/status': sampleStatus({ state: 'draining' }) } });
      await screen.findByRole('heading', { name: 'Draining' });
      const dot = () => header().querySelector<HTMLElement>('.rounded-full')!;
      act(() => vi.advanceTimersByTime(60_000));
      expect([...new Set(opacities(dot, 4))].sort()).toEqual(['0.35', '0.675', '1']);
      host.daemon['/api/v1/status'] = sampleStatus();
      await act(() => host.qc.refetchQueries({ queryKey: ['status'] }));
      await screen.findByRole('heading', { name: 'Serving' });
      act(() => vi.advanceTimersByTime(1000));
      expect(dot().style.opacity).toBe('');
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('throughput samples on the home screen', () => {
  it('takes a steady rate from each refresh at least 1.8 s apart', async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    try {
      renderHome();
      await screen.findByRole('heading', { name: 'Serving' });
      expect(screen.getByTestId('sparkline-empty')).toBeTruthy();
      await act(() => vi.advanceTimersByTimeAsync(4500));
      // An unchanged status keeps its data object: the samples follow the updates all the same.
      await waitFor(() => {
        const points = screen.getByTestId('sparkline').querySelector('polyline')!.getAttribute('points')!.split(' ');
        expect(points.length).toBeGreaterThanOrEqual(2);
        expect(points.every((p) => p.endsWith(',5'))).toBe(true);
      });
    } finally {
      vi.useRealTimers();
    }
  });
});
