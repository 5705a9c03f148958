import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { usePulse } from '../../src/kit/motion';
import { Spinner } from '../../src/kit/Spinner';
import { useNow } from '../../src/kit/useNow';
import { controlSight, opacities } from './sight';

let sight: ReturnType<typeof controlSight>;
beforeEach(() => {
  vi.useFakeTimers({ now: 1_000_000 });
  sight = controlSight();
});
afterEach(() => {
  sight.restore();
  vi.useRealTimers();
});

function Dot({ on = true }: { on?: boolean }) {
  return <span data-testid="dot" ref={usePulse(on)} />;
}
const dot = () => screen.getByTestId('dot');

const dotOpacities = (steps: number) => opacities(dot, steps);

describe('stepped motion', () => {
  it('pulses in four steps a cycle while on, and rests with no timer once off', () => {
    const { rerender } = render(<Dot />);
    expect(dot().style.opacity).toBe('');
    expect(dotOpacities(5)).toEqual(['0.675', '0.35', '0.675', '1', '0.675']);
    rerender(<Dot on={false} />);
    expect(dot().style.opacity).toBe('');
    expect(vi.getTimerCount()).toBe(0);
  });

  it.each([
    ['out of view', (el: Element) => sight.inView(el, false), (el: Element) => sight.inView(el, true)],
    ['in a hidden page', () => sight.page('hidden'), () => sight.page('visible')],
  ])('stands still %s, with no timer, and moves again once seen', (_where, hide, show) => {
    render(<Dot />);
    dotOpacities(2);
    hide(dot());
    expect(dot().style.opacity).toBe('');
    expect(vi.getTimerCount()).toBe(0);
    expect(dotOpacities(3)).toEqual(['', '', '']);
    show(dot());
    expect(dotOpacities(2)).toEqual(['0.675', '0.35']);
  });

  it('pulses for as long as it is on', () => {
    render(<Dot />);
    act(() => vi.advanceTimersByTime(10 * 60_000));
    expect(dotOpacities(4)).toEqual(['0.675', '0.35', '0.675', '1']);
  });

  it('turns the spinner a quarter every 250 ms', () => {
    render(<Spinner />);
    const turns: string[] = [];
    for (let i = 0; i < 4; i++) {
      act(() => vi.advanceTimersByTime(250));
      turns.push(screen.getByRole('status').style.transform);
    }
    expect(turns).toEqual(['rotate(90deg)', 'rotate(180deg)', 'rotate(270deg)', 'rotate(0deg)']);
  });

  it('moves clocks, pulses and spinners on one timer, so their changes share a frame', () => {
    function Busy() {
      const now = useNow(true);
      return (
        <>
          <span data-testid="clock">{now}</span>
          <Dot />
          <Spinner />
        </>
      );
    }
    render(<Busy />);
    expect(vi.getTimerCount()).toBe(1);
    act(() => vi.advanceTimersByTime(1000));
    expect(screen.getByTestId('clock').textContent).toBe('1001000');
    expect(dot().style.opacity).toBe('0.35');
  });

  it('brings a clock and a pulse started apart onto the same beats', () => {
    function Clock({ dot }: { dot: boolean }) {
      const now = useNow(true);
      return (
        <>
          <span data-testid="clock">{now}</span>
          {dot && <Dot />}
        </>
      );
    }
    const { rerender } = render(<Clock dot={false} />);
    act(() => vi.advanceTimersByTime(1300));
    rerender(<Clock dot />);
    const clockAt: number[] = [];
    const dotAt: number[] = [];
    let clock = screen.getByTestId('clock').textContent;
    let opacity = dot().style.opacity;
    for (let t = 0; t < 6000; t += 50) {
      act(() => vi.advanceTimersByTime(50));
      if (screen.getByTestId('clock').textContent !== clock) clockAt.push(t);
      if (dot().style.opacity !== opacity) dotAt.push(t);
      clock = screen.getByTestId('clock').textContent;
      opacity = dot().style.opacity;
    }
    expect(clockAt.length).toBeGreaterThanOrEqual(5);
    expect(clockAt.slice(1).every((t) => dotAt.includes(t))).toBe(true);
  });
});
