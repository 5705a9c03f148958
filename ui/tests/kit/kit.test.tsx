import { act, fireEvent, render, renderHook, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { helpTexts } from '../../src/data/texts';
import { Badge } from '../../src/kit/Badge';
import { ConfirmDialog } from '../../src/kit/ConfirmDialog';
import { Fetched } from '../../src/kit/Fetched';
import { HelpPopover } from '../../src/kit/HelpPopover';
import { StatCard } from '../../src/kit/StatCard';
import { Switch } from '../../src/kit/Switch';
import { useNow } from '../../src/kit/useNow';
import { fakeHost, type FakeHost } from '../fakeHost';

afterEach(() => vi.useRealTimers());

describe('HelpPopover', () => {
  const renderHelp = () => {
    const view = render(
      <div>
        <input aria-label="name" />
        <div data-testid="panel" style={{ overflow: 'auto' }}>
          <HelpPopover label="throughput" text="Tokens per second." />
        </div>
      </div>,
    );
    return { ...view, button: screen.getByRole('button', { name: 'About throughput' }) };
  };
  const tip = () => screen.queryByRole('tooltip');

  it('opens on hover and closes when the pointer leaves', () => {
    const { button } = renderHelp();
    expect(tip()).toBeNull();
    fireEvent.pointerEnter(button);
    expect(tip()?.textContent).toBe('Tokens per second.');
    expect(button.getAttribute('aria-expanded')).toBe('true');
    expect(button.getAttribute('aria-describedby')).toBe(tip()!.id);
    expect(tip()!.parentElement).toBe(document.body);
    fireEvent.pointerLeave(button);
    expect(tip()).toBeNull();
  });

  it('a press pins it; a second press only unpins while the pointer stays over it', () => {
    const { button } = renderHelp();
    fireEvent.pointerEnter(button);
    fireEvent.click(button);
    fireEvent.pointerLeave(button);
    expect(tip()).not.toBeNull();
    fireEvent.pointerEnter(button);
    fireEvent.click(button);
    expect(tip()).not.toBeNull();
    fireEvent.pointerLeave(button);
    expect(tip()).toBeNull();
  });

  it('keeps a press from reaching what is under the button', () => {
    const outer = vi.fn();
    render(
      <label onClick={outer}>
        caption <HelpPopover label="x" text="y" />
      </label>,
    );
    const notCancelled = fireEvent.click(screen.getByRole('button', { name: 'About x' }));
    expect(notCancelled).toBe(false);
    expect(outer).not.toHaveBeenCalled();
  });

  const closers: [string, (ctx: { panel: HTMLElement; input: HTMLElement }) => void][] = [
    ['Escape', () => fireEvent.keyDown(document.body, { key: 'Escape' })],
    ['a pointer press elsewhere', ({ panel }) => fireEvent.pointerDown(panel)],
    ['the wheel inside a panel', ({ panel }) => fireEvent.wheel(panel, { deltaY: 40 })],
    ['a touch scroll', ({ panel }) => fireEvent.touchMove(panel)],
    ['Page Down', () => fireEvent.keyDown(document.body, { key: 'PageDown' })],
    ['Space on the page', () => fireEvent.keyDown(document.body, { key: ' ' })],
    ['a window resize', () => fireEvent(window, new Event('resize'))],
    ['focus moving away', ({ input }) => act(() => input.focus())],
  ];
  it.each(closers)('closes a pinned tooltip on %s', (_name, close) => {
    const { button, getByTestId, getByLabelText } = renderHelp();
    act(() => button.focus());
    fireEvent.click(button);
    expect(tip()).not.toBeNull();
    close({ panel: getByTestId('panel'), input: getByLabelText('name') });
    expect(tip()).toBeNull();
    expect(button.getAttribute('aria-expanded')).toBe('false');
  });

  const keepers: [string, (ctx: { panel: HTMLElement; input: HTMLElement }) => void][] = [
    ['a scroll the page makes itself', ({ panel }) => {
      panel.scrollTop = 200;
      fireEvent.scroll(panel);
      fireEvent.scroll(document);
    }],
    ['arrow keys typed in a text field', ({ input }) => fireEvent.keyDown(input, { key: 'ArrowDown' })],
    ['other keys', () => fireEvent.keyDown(document.body, { key: 'a' })],
    ['a press on the button itself', () => fireEvent.pointerDown(screen.getByRole('button', { name: 'About throughput' }))],
  ];
  it.each(keepers)('stays open on %s', (_name, act2) => {
    const { button, getByTestId, getByLabelText } = renderHelp();
    fireEvent.click(button);
    act2({ panel: getByTestId('panel'), input: getByLabelText('name') });
    expect(tip()).not.toBeNull();
  });

  it('is placed from its measured size, below the button by default', () => {
    const rect = (r: Partial<DOMRect>) => ({ top: 0, bottom: 0, left: 0, right: 0, width: 0, height: 0, x: 0, y: 0, ...r, toJSON() {} }) as DOMRect;
    const spy = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return this.getAttribute('role') === 'tooltip'
        ? rect({ width: 120, height: 40 })
        : rect({ top: 100, bottom: 114, left: 200, right: 214 });
    });
    const { button } = renderHelp();
    fireEvent.pointerEnter(button);
    expect(tip()!.style.left).toBe('147px');
    expect(tip()!.style.top).toBe('120px');
    expect(tip()!.style.visibility).toBe('visible');
    expect(tip()!.dataset.side).toBe('below');
    spy.mockRestore();
  });

  it('explains a help key in the words for the running daemon', async () => {
    let host: FakeHost | null = null;
    for (const [version, key] of [
      ['0.8.0', 'home.tokensBefore081'],
      ['0.9.10', 'home.tokens'],
    ] as const) {
      host = fakeHost({ daemon: { '/api/v1/status': { state: 'serving', version } } });
      host.render(<HelpPopover id="home.tokens" />);
      const button = await screen.findByRole('button', { name: `About ${helpTexts[key].label}` });
      await vi.waitFor(() => {
        fireEvent.pointerEnter(button);
        expect(tip()?.textContent).toBe(helpTexts[key].text);
      });
      host.dispose();
    }
  });
});

describe('ConfirmDialog', () => {
  const setUp = (props: { open?: boolean; confirmLabel?: string } = {}) => {
    const onConfirm = vi.fn();
    const onCancel = vi.fn();
    render(
      <ConfirmDialog open={props.open ?? true} title="Delete m1 from disk?" body="4 GB on disk." confirmLabel={props.confirmLabel} onConfirm={onConfirm} onCancel={onCancel} />,
    );
    return { onConfirm, onCancel };
  };

  it('draws nothing while closed', () => {
    setUp({ open: false });
    expect(screen.queryByRole('alertdialog')).toBeNull();
  });

  it('asks with Cancel and "Delete" by default, labelled by its title', () => {
    const { onConfirm, onCancel } = setUp();
    const dialog = screen.getByRole('alertdialog', { name: 'Delete m1 from disk?' });
    expect(dialog.getAttribute('aria-modal')).toBe('true');
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(onConfirm).toHaveBeenCalledOnce();
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onCancel).toHaveBeenCalledOnce();
  });

  it('cancels on Escape and on the backdrop, not on a click inside', () => {
    const { onCancel, onConfirm } = setUp({ confirmLabel: 'Delete from disk' });
    fireEvent.click(screen.getByText('4 GB on disk.'));
    expect(onCancel).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('alertdialog').parentElement!);
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onCancel).toHaveBeenCalledTimes(2);
    expect(onConfirm).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Delete from disk' })).toBeTruthy();
  });
});

describe('small parts', () => {
  it('a dim badge sits on the line colour, the other tones on their own tint', () => {
    render(
      <>
        <Badge tone="dim">off</Badge>
        <Badge tone="good">ok</Badge>
      </>,
    );
    expect(screen.getByText('off').className).toMatch(/\bbg-line\b/);
    expect(screen.getByText('off').className).toMatch(/\btext-dim\b/);
    expect(screen.getByText('ok').className).toMatch(/\bbg-good\/15\b/);
  });

  it('a switch reports its state and asks for the other one', () => {
    const onChange = vi.fn();
    render(<Switch checked label="Start minimized" onChange={onChange} />);
    const sw = screen.getByRole('switch', { name: 'Start minimized' });
    expect(sw.getAttribute('aria-checked')).toBe('true');
    fireEvent.click(sw);
    expect(onChange).toHaveBeenCalledWith(false);
  });

  it('a stat card takes its tip over its help key and colours the value by tone', () => {
    render(<StatCard label="Rate" value="1.5" tone="warn" help="home.tokens" tip={{ label: 'rate', text: 'per second' }} />);
    expect(screen.getByRole('button', { name: 'About rate' })).toBeTruthy();
    expect(screen.getByText('1.5').className).toMatch(/\btext-warn\b/);
  });
});

describe('Fetched', () => {
  const failed = new Error('cannot reach the daemon');
  it.each<[string, { data: string[] | undefined; error: unknown; isError: boolean }, string | null, string | null]>([
    ['waiting for the first answer', { data: undefined, error: null, isError: false }, null, null],
    ['a first fetch that failed', { data: undefined, error: failed, isError: true }, 'cannot reach the daemon', null],
    ['an answer', { data: ['a', 'b'], error: null, isError: false }, null, 'a b'],
    ['a refresh that failed after an answer', { data: ['a'], error: failed, isError: true }, 'cannot reach the daemon', 'a'],
  ])('shows %s', (_name, query, alert, list) => {
    render(<Fetched query={query}>{(items) => <p data-testid="list">{items.join(' ')}</p>}</Fetched>);
    expect(screen.queryByRole('alert')?.textContent ?? null).toBe(alert);
    expect(screen.queryByTestId('list')?.textContent ?? null).toBe(list);
    expect(screen.queryByRole('status', { name: 'Loading' }) !== null).toBe(alert === null && list === null);
  });
});

describe('useNow', () => {
  it('ticks every second while active and keeps its last value when not', () => {
    vi.useFakeTimers({ now: 1_000_000 });
    const { result, rerender } = renderHook(({ active }) => useNow(active), { initialProps: { active: true } });
    expect(result.current).toBe(1_000_000);
    act(() => vi.advanceTimersByTime(1000));
    expect(result.current).toBe(1_001_000);
    rerender({ active: false });
    act(() => vi.advanceTimersByTime(5000));
    expect(result.current).toBe(1_001_000);
    expect(vi.getTimerCount()).toBe(0);
    rerender({ active: true });
    expect(result.current).toBe(1_006_000);
  });

  it('stops while the page is hidden and catches up when it is shown again', () => {
    vi.useFakeTimers({ now: 1_000_000 });
    let state: DocumentVisibilityState = 'visible';
    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockImplementation(() => state);
    try {
      const { result } = renderHook(() => useNow(true));
      const showAs = (next: DocumentVisibilityState) =>
        act(() => {
          state = next;
          document.dispatchEvent(new Event('visibilitychange'));
        });
      showAs('hidden');
      act(() => vi.advanceTimersByTime(5000));
      expect(result.current).toBe(1_000_000);
      expect(vi.getTimerCount()).toBe(0);
      showAs('visible');
      expect(result.current).toBe(1_005_000);
      act(() => vi.advanceTimersByTime(1000));
      expect(result.current).toBe(1_006_000);
    } finally {
      visibility.mockRestore();
    }
  });
});
