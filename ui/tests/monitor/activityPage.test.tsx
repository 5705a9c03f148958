import { act, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { activityKey, logsKey } from '../../src/data/keys';
import type { LogLine } from '../../src/data/records';
import { ActivityPage } from '../../src/monitor/ActivityPage';
import { reply, screenHost, type ScreenHost, type ScreenHostOptions } from './screenHost';

let host: ScreenHost;
afterEach(() => {
  host?.shim.uninstall();
  vi.restoreAllMocks();
});

const base = 'http://127.0.0.1:7777';
const notFound = reply(404, '404 page not found');
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
// The log's lines, inside the chunks the box holds.
const rowsOf = (box: HTMLElement) => [...box.querySelectorAll(':scope > div > div')];
const tabSwitch = () => screen.queryByRole('group', { name: 'Activity view' });

// The cache tells its observers on a zero-delay timer, after the refetch itself settles.
async function refetch(queryKey: readonly unknown[]) {
  await act(() => host.qc.refetchQueries({ queryKey }));
  await settle();
}

function renderPage(options: ScreenHostOptions = {}) {
  host = screenHost(options);
  return host.render(<ActivityPage />);
}

const lines: LogLine[] = [
  { time: '2026-03-01T12:00:00Z', level: 'INFO', message: 'listening', attrs: 'addr=127.0.0.1:7777' },
  { time: '2026-03-01T12:00:01Z', level: 'debug', message: 'tick' },
  { time: '2026-03-01T12:00:02Z', level: 'Warning', message: 'slow disk' },
  { time: 'not a time', level: 'error', message: 'load failed', attrs: 'model=m1' },
  { time: '2026-03-01T12:00:04Z', level: 'verbose', message: 'long level' },
];

describe('activity tabs', () => {
  it('a daemon without the requests and activity endpoints: the log alone, no tab switch', async () => {
    renderPage({ daemon: { '/api/v1/requests': notFound, '/api/v1/activity': notFound } });
    expect(await screen.findByText("The daemon's live log — most recent 1,000 lines.")).toBeTruthy();
    await waitFor(() => expect(host.hits('/api/v1/activity')).toHaveLength(1));
    await settle();
    expect(tabSwitch()).toBeNull();
    expect(screen.getByText("The daemon's live log — most recent 1,000 lines.")).toBeTruthy();
  });

  it('a daemon without the events: opened again, the page shows the log alone from the start', async () => {
    host = screenHost({ daemon: { '/api/v1/requests': notFound, '/api/v1/activity': notFound } });
    function Reopened() {
      const [open, setOpen] = useState(true);
      return (
        <>
          <button type="button" onClick={() => setOpen((o) => !o)}>
            toggle
          </button>
          {open && <ActivityPage />}
        </>
      );
    }
    host.render(<Reopened />);
    await waitFor(() => expect(host.hits('/api/v1/activity')).toHaveLength(1));
    await settle();
    for (let visit = 2; visit <= 3; visit++) {
      fireEvent.click(screen.getByRole('button', { name: 'toggle' }));
      fireEvent.click(screen.getByRole('button', { name: 'toggle' }));
      expect(tabSwitch()).toBeNull();
      expect(screen.getByText("The daemon's live log — most recent 1,000 lines.")).toBeTruthy();
      await waitFor(() => expect(host.hits('/api/v1/activity')).toHaveLength(visit));
      await settle();
    }
  });

  it('opens on the requests and falls back when the chosen tab goes away', async () => {
    renderPage();
    const tabNames = () => within(tabSwitch()!).getAllByRole('button').map((b) => b.textContent);
    await waitFor(() => expect(tabNames()).toEqual(['requests', 'model events', 'daemon log']));
    const tabs = tabSwitch()!;
    expect(screen.getByText(/^What is running on this machine right now/)).toBeTruthy();
    fireEvent.click(within(tabs).getByRole('button', { name: 'model events' }));
    expect(screen.getByText('Nothing yet.')).toBeTruthy();
    host.daemon['/api/v1/activity'] = notFound;
    await refetch(activityKey(base));
    expect(within(tabSwitch()!).getAllByRole('button').map((b) => b.textContent)).toEqual(['requests', 'daemon log']);
    expect(screen.getByText(/^What is running on this machine right now/)).toBeTruthy();
  });

  it('shows model events with an odd field, reading that field as missing', async () => {
    const at = '2026-03-01T12:00:00Z';
    renderPage({
      daemon: {
        '/api/v1/activity': {
          events: [
            { time: at, kind: 'loaded', actor: 'daemon', message: 'no model given', model: null, detail: 'kept warm' },
            { time: at, kind: 'evicted', actor: 'mesh', message: 'odd detail', model: 'm2', detail: { bytes: 1 } },
            { time: null, kind: 3, actor: 'operator', message: 'odd time and kind' },
            'not an event',
          ],
        },
      },
    });
    fireEvent.click(await screen.findByRole('button', { name: 'model events' }));
    const row = async (message: string) => (await screen.findByText(message)).closest('li')!;
    expect((await row('no model given')).textContent).toMatch(/no model givenkept warm/);
    expect((await row('odd detail')).textContent).toMatch(/odd detailm2mesh$/);
    expect((await row('odd time and kind')).textContent).toBe('—odd time and kindyou');
    expect(screen.getAllByRole('listitem')).toHaveLength(3);
  });

  it('shows a failing activity request in the events tab, even over events it had', async () => {
    renderPage({ daemon: { '/api/v1/activity': { events: [{ time: '2026-03-01T12:00:00Z', kind: 'loaded', actor: 'daemon', message: 'm1 loaded' }] } } });
    fireEvent.click(await screen.findByRole('button', { name: 'model events' }));
    expect(await screen.findByText('m1 loaded')).toBeTruthy();
    host.daemon['/api/v1/activity'] = reply(500, { error: { message: 'activity log unavailable' } });
    await refetch(activityKey(base));
    expect(screen.getByRole('alert').textContent).toBe('activity log unavailable');
    expect(screen.queryByText('m1 loaded')).toBeNull();
  });
});

describe('daemon log', () => {
  async function renderLog(logs: LogLine[] = lines) {
    renderPage({ daemon: { '/api/v1/requests': notFound, '/api/v1/activity': notFound, '/api/v1/logs': { logs } } });
    await screen.findByText('listening');
    return screen.getByTestId('daemon-log');
  }

  it('filters by level, shows long levels whole and times that are no time as sent', async () => {
    const box = await renderLog();
    expect(box.textContent).toContain('not a time error load failed model=m1');
    expect(box.textContent).toContain('verbose long level');
    expect(box.textContent).toContain('INFO  listening addr=127.0.0.1:7777');
    fireEvent.click(screen.getByRole('button', { name: 'warn' }));
    expect(rowsOf(box).map((row) => row.textContent)).toEqual([
      expect.stringMatching(/Warning slow disk$/),
      'not a time error load failed model=m1',
    ]);
    fireEvent.click(screen.getByRole('button', { name: 'info' }));
    expect(rowsOf(box)).toHaveLength(5);
  });

  it('copies the filtered lines as raw fields through the clipboard', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { configurable: true, value: { writeText } });
    await renderLog();
    fireEvent.click(screen.getByRole('button', { name: 'error' }));
    fireEvent.click(screen.getByRole('button', { name: 'copy all' }));
    await waitFor(() => expect(writeText).toHaveBeenCalledWith('not a time error load failed model=m1'));
  });

  it('says "nothing yet" when no line passes, and keeps the lines under a failed refresh', async () => {
    await renderLog();
    fireEvent.click(screen.getByRole('button', { name: 'error' }));
    host.daemon['/api/v1/logs'] = { logs: lines.slice(0, 2) };
    await refetch(logsKey(base));
    expect(screen.getByText('nothing yet')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'all' }));
    host.daemon['/api/v1/logs'] = reply(500, { error: { message: 'log file rotated' } });
    await refetch(logsKey(base));
    expect(screen.getByRole('alert').textContent).toBe('log file rotated');
    expect(screen.getByText('listening')).toBeTruthy();
  });
});

describe('following the log', () => {
  // happy-dom lays nothing out: the box gets a fixed size and a content height that grows with its rows.
  function measure(box: HTMLElement) {
    let top = 0;
    Object.defineProperty(box, 'clientHeight', { configurable: true, get: () => 100 });
    Object.defineProperty(box, 'scrollHeight', { configurable: true, get: () => rowsOf(box).length * 40 });
    Object.defineProperty(box, 'scrollTop', {
      configurable: true,
      get: () => top,
      set: (v: number) => (top = Math.max(0, Math.min(v, rowsOf(box).length * 40 - 100))),
    });
    return { scrollTo: (v: number) => { box.scrollTop = v; fireEvent.scroll(box); }, top: () => top };
  }

  const nextFrame = () => act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));

  async function refreshWith(logs: LogLine[]) {
    host.daemon['/api/v1/logs'] = { logs };
    await refetch(logsKey(base));
    await nextFrame();
  }

  const more = (n: number) => Array.from({ length: n }, (_, i) => ({ time: '2026-03-01T13:00:00Z', level: 'info', message: `more ${i}` }));

  it('keeps to the end on refresh, stops on a scroll away from it by any means, and starts again on "follow"', async () => {
    renderPage({ daemon: { '/api/v1/requests': notFound, '/api/v1/activity': notFound, '/api/v1/logs': { logs: lines } } });
    await screen.findByText('listening');
    const box = screen.getByTestId('daemon-log');
    const view = measure(box);
    await refreshWith([...lines, ...more(3)]);
    expect(view.top()).toBe(8 * 40 - 100);

    view.scrollTo(8 * 40 - 100);
    expect(screen.getByRole('button', { name: 'following' })).toBeTruthy();

    view.scrollTo(40);
    expect(screen.getByRole('button', { name: 'follow' })).toBeTruthy();
    await refreshWith([...lines, ...more(6)]);
    expect(view.top()).toBe(40);

    fireEvent.click(screen.getByRole('button', { name: 'follow' }));
    await nextFrame();
    expect(view.top()).toBe(11 * 40 - 100);
    expect(screen.getByRole('button', { name: 'following' })).toBeTruthy();
  });
});
