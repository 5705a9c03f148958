import { act, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { App, onboardedKey } from '../../src/shell/App';
import { frameRetryMs } from '../../src/kit/FrameBoundary';
import { aboutEvent, navigateEvent } from '../../src/kit/screens';
import { fakeHost, token, type FakeHost, type FakeHostOptions } from '../fakeHost';

// A screen that reads the throughput without a guard, as a daemon leaving out `stats` would break it.
vi.mock('../../src/models/ModelsPage', async () => {
  const { useStatus } = await import('../../src/data/queries');
  return {
    ModelsPage() {
      const status = useStatus().data;
      if (!status) return <p>Models</p>;
      return <p>Models {status.stats.tokens_per_sec_1m.toFixed(1)}</p>;
    },
  };
});

// The page root hands the wizard its invite and its end; the wizard's steps have tests of their own.
vi.mock('../../src/setup/SetupWizard', () => ({
  SetupWizard({ onDone, invite }: { onDone: () => void; invite: { code: string } | null }) {
    return (
      <div>
        <p>{invite ? `Enrolment code ${invite.code}` : 'Setup'}</p>
        <button type="button" onClick={onDone}>
          skip setup — I know what I'm doing
        </button>
      </div>
    );
  },
}));

// Home as a stand-in that shows only its name and the invite it was handed: these tests are about the frame.
vi.mock('../../src/monitor/HomePage', () => ({
  HomePage({ invite }: { invite: { code: string } | null }) {
    return <p>Home{invite ? `Enrolment code ${invite.code}` : ''}</p>;
  },
}));

// Faults a test can switch on in the frame's parts: the doing summary (sidebar footer and tray), the tray's
// menu builder, the update banner, and the context menus (every sidebar entry has one).
const { faults, failing } = vi.hoisted(() => {
  const faults = { summary: false, trayModel: false, banner: false, menus: false };
  const failing =
    <A extends unknown[], R>(fault: keyof typeof faults, real: (...args: A) => R) =>
    (...args: A): R => {
      if (faults[fault]) throw new Error(`${fault} failed`);
      return real(...args);
    };
  return { faults, failing };
});
vi.mock('../../src/data/requests', async (original) => {
  const real = await original<typeof import('../../src/data/requests')>();
  return { ...real, summarizeDoing: failing('summary', real.summarizeDoing) };
});
vi.mock('../../src/tray/trayModel', async (original) => {
  const real = await original<typeof import('../../src/tray/trayModel')>();
  return { ...real, buildTrayModel: failing('trayModel', real.buildTrayModel) };
});
vi.mock('../../src/updates/UpdateBanner', async (original) => {
  const real = await original<typeof import('../../src/updates/UpdateBanner')>();
  return { ...real, UpdateBanner: failing('banner', real.UpdateBanner) };
});
vi.mock('../../src/kit/contextMenu', async (original) => {
  const real = await original<typeof import('../../src/kit/contextMenu')>();
  return { ...real, contextMenuHandler: failing('menus', real.contextMenuHandler) };
});

let host: FakeHost;
beforeEach(() => {
  localStorage.clear();
  Object.assign(faults, { summary: false, trayModel: false, banner: false, menus: false });
});
afterEach(() => {
  host?.dispose();
  vi.useRealTimers();
  vi.restoreAllMocks();
  localStorage.clear();
});

function renderApp(stored: string | null, options: FakeHostOptions = {}) {
  if (stored !== null) localStorage.setItem(onboardedKey, stored);
  host = fakeHost(options);
  return host.render(<App />);
}

const navigate = (detail: unknown) => act(() => void window.dispatchEvent(new CustomEvent(navigateEvent, { detail })));
const shownScreen = () => document.querySelector('main')?.textContent ?? null;
const wizardShown = () => screen.queryByRole('button', { name: /skip setup/ }) !== null;
const finishWizard = () => fireEvent.click(screen.getByRole('button', { name: /skip setup/ }));
const nav = (label: string) => fireEvent.click(within(screen.getByRole('navigation')).getByRole('button', { name: label }));
const deepLink = (code: string) => act(async () => {
  host.shim.hostEvent('deep-link', { kind: 'enroll', code });
  await new Promise((r) => setTimeout(r, 5));
});
const registered = () => vi.waitFor(() => expect(host.shim.calls.some((c) => c.name === 'event|listen')).toBe(true));

describe('onboarding gate', () => {
  it.each([
    [null, true],
    ['true', true],
    ['0', true],
    [' 1', true],
    ['1', false],
  ])('a stored value of %j shows the wizard: %s', (stored, wizard) => {
    renderApp(stored);
    expect(wizardShown()).toBe(wizard);
    expect(screen.queryByRole('navigation') === null).toBe(wizard);
  });

  it('the main frame starts on Home with both drag strips marked', () => {
    const view = renderApp('1');
    expect(shownScreen()).toMatch(/^Home/);
    expect(view.container.querySelectorAll('[data-drag-region]').length).toBe(2);
  });

  it('the wizard frame has a drag strip with the wordmark', () => {
    const view = renderApp(null);
    const strip = view.container.querySelector('[data-drag-region]')!;
    expect(within(strip as HTMLElement).getByAltText('corvane').getAttribute('draggable')).toBe('false');
  });

  it('a storage that throws on read counts as not onboarded; a refused write keeps the frame for this page', () => {
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    renderApp(null);
    expect(wizardShown()).toBe(true);
    finishWizard();
    expect(shownScreen()).toMatch(/^Chat/);
  });

  it('ending the wizard stores "1" and opens Chat', () => {
    renderApp(null);
    finishWizard();
    expect(localStorage.getItem(onboardedKey)).toBe('1');
    expect(shownScreen()).toMatch(/^Chat/);
  });

  it('a navigate event during the wizard changes nothing, also after it ends', () => {
    renderApp(null);
    navigate('models');
    expect(wizardShown()).toBe(true);
    finishWizard();
    expect(shownScreen()).toMatch(/^Chat/);
  });
});

describe('screen switching', () => {
  it('the sidebar reaches every screen', () => {
    renderApp('1');
    for (const [label, text] of [
      ['Chat', 'Chat'], ['Decide', 'Decide'], ['Models', 'Models'], ['Earnings', 'Earnings'],
      ['Activity', 'Activity'], ['Settings', 'Settings'], ['Home', 'Home'],
    ]) {
      nav(label);
      expect(shownScreen()).toMatch(new RegExp(`^${text}`));
    }
  });

  it('a navigate event with a screen id switches; anything else is dropped', () => {
    renderApp('1');
    navigate('settings');
    expect(shownScreen()).toMatch(/^Settings/);
    for (const bad of ['about', '', 'Home', null, { id: 'home' }, 'constructor', 'toString']) {
      navigate(bad);
      expect(shownScreen()).toMatch(/^Settings/);
    }
  });

  it('a screen that fails to draw shows its error with a way back', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    renderApp('1', { daemon: { '/api/v1/status': { state: 'serving', version: '0.9.10' } } });
    nav('Models');
    const alert = await screen.findByRole('alert');
    expect(alert.textContent).toMatch(/tokens_per_sec_1m/);
    expect(screen.getByRole('navigation')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('alert')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Go to Home' }));
    expect(shownScreen()).toMatch(/^Home/);
    nav('Chat');
    expect(shownScreen()).toMatch(/^Chat/);
  });
});

describe('a fault in a part of the frame', () => {
  const footer = () => document.querySelector('aside > div:last-child')?.textContent ?? '';
  // Each entry makes its screen the current one (a screen that reads the failing part shows its own error).
  const sidebarReachesEveryScreen = () => {
    for (const label of ['Chat', 'Decide', 'Models', 'Earnings', 'Activity', 'Settings', 'Home']) {
      nav(label);
      const entry = within(screen.getByRole('navigation')).getByRole('button', { name: label });
      expect(entry.getAttribute('aria-current')).toBe('page');
      expect(shownScreen()).not.toBeNull();
    }
  };

  it('in the sidebar footer costs the footer only, which comes back once the fault is gone', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.useFakeTimers({ shouldAdvanceTime: true });
    faults.summary = true;
    renderApp('1');
    await vi.waitFor(() => expect(host.qc.getQueryData(['status', 'http://127.0.0.1:7777', token])).toBeTruthy());
    await act(() => vi.advanceTimersByTimeAsync(100));
    expect(footer()).not.toContain('Serving');
    sidebarReachesEveryScreen();
    faults.summary = false;
    await act(() => vi.advanceTimersByTimeAsync(frameRetryMs));
    await vi.waitFor(() => expect(footer()).toContain('Serving'));
  });

  it('in the tray menu leaves the sidebar and the tray actions working', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    faults.trayModel = true;
    renderApp('1');
    await vi.waitFor(() => expect(footer()).toContain('Serving'));
    await registered();
    await act(async () => {
      host.shim.hostEvent('tray-action', 'about');
      await new Promise((r) => setTimeout(r, 5));
    });
    expect(await screen.findByRole('dialog', { name: 'About Corvane' })).toBeTruthy();
    expect(host.shim.calls.some((c) => c.name === 'tray_apply')).toBe(false);
    sidebarReachesEveryScreen();
  });

  it('in the sidebar itself leaves plain buttons to the screens', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    faults.menus = true;
    renderApp('1');
    expect(document.querySelector('.sidebar-surface')).toBeNull();
    sidebarReachesEveryScreen();
  });

  it('in the update banner leaves the sidebar and the screens', async () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    faults.banner = true;
    renderApp('1');
    await vi.waitFor(() => expect(footer()).toContain('Serving'));
    sidebarReachesEveryScreen();
  });
});

describe('About and invites', () => {
  it('the about event opens the dialog over the wizard', async () => {
    renderApp(null);
    act(() => void window.dispatchEvent(new Event(aboutEvent)));
    expect(await screen.findByRole('dialog', { name: 'About Corvane' })).toBeTruthy();
    expect(wizardShown()).toBe(true);
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('an invite while Chat shows goes to Home with the code; each link after it, the same code too, goes to Home again', async () => {
    renderApp('1');
    await registered();
    for (const code of ['FIRSTCODE1', 'SECONDCODE', 'SECONDCODE']) {
      nav('Chat');
      await deepLink(code);
      await vi.waitFor(() => expect(shownScreen()).toBe(`HomeEnrolment code ${code}`));
    }
  });

  it('the wizard gets the invite; ending it with the invite pending lands on Home', async () => {
    renderApp(null, { commands: { take_deep_link: () => ({ kind: 'enroll', code: 'PENDING01' }) } });
    expect(await screen.findByText('Enrolment code PENDING01')).toBeTruthy();
    finishWizard();
    expect(shownScreen()).toBe('HomeEnrolment code PENDING01');
  });
});
