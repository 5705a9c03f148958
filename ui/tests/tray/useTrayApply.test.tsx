import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';
import type { TrayModel } from '../../src/tray/trayModel';
import { useTrayApply } from '../../src/tray/useTrayApply';

const model = (tooltip: string): TrayModel => ({ icon: 'idle', tooltip, title: null, items: [] });

let shim: BrowserShim;
let refuse = false;

const sent = () => shim.calls.filter((c) => c.name === 'tray_apply').map((c) => (c.args.model as TrayModel).tooltip);
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));

beforeEach(() => {
  vi.useFakeTimers();
  refuse = false;
  shim = installBrowserShim({
    commands: {
      tray_apply: () => {
        if (refuse) throw new Error('tray not built');
        return null;
      },
    },
  });
});
afterEach(() => {
  shim.uninstall();
  vi.useRealTimers();
});

function mount(first: string) {
  return renderHook(({ m }) => useTrayApply(m), { initialProps: { m: model(first) } });
}

describe('useTrayApply', () => {
  it('sends the first model at once and an equal one never again', async () => {
    const hook = mount('a');
    await advance(0);
    expect(sent()).toEqual(['a']);
    // A new object with the same JSON text, long after the spacing.
    await advance(5000);
    hook.rerender({ m: model('a') });
    await advance(5000);
    expect(sent()).toEqual(['a']);
  });

  it('sends a burst once, a second after the last send, in its newest form', async () => {
    const hook = mount('a');
    await advance(0);
    for (const [at, text] of [[100, 'b'], [100, 'c'], [100, 'd']] as const) {
      await advance(at);
      hook.rerender({ m: model(text) });
    }
    await advance(699);
    expect(sent()).toEqual(['a']);
    await advance(1);
    expect(sent()).toEqual(['a', 'd']);
    // Past the spacing a change goes out at once.
    await advance(1500);
    hook.rerender({ m: model('e') });
    await advance(0);
    expect(sent()).toEqual(['a', 'd', 'e']);
  });

  it('drops a pending send when the model returns to what was last sent', async () => {
    const hook = mount('a');
    await advance(0);
    hook.rerender({ m: model('b') });
    await advance(200);
    hook.rerender({ m: model('a') });
    await advance(3000);
    expect(sent()).toEqual(['a']);
  });

  it('cancels a pending send at unmount', async () => {
    const hook = mount('a');
    await advance(0);
    hook.rerender({ m: model('b') });
    hook.unmount();
    await advance(3000);
    expect(sent()).toEqual(['a']);
  });

  it('ignores a refused send and neither retries it nor stops later ones', async () => {
    refuse = true;
    const hook = mount('a');
    await advance(3000);
    expect(sent()).toEqual(['a']);
    refuse = false;
    hook.rerender({ m: model('b') });
    await advance(0);
    expect(sent()).toEqual(['a', 'b']);
  });
});
