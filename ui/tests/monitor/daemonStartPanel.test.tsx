import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { defaultModelKey } from '../../src/data/prefs';
import type { InstallState, StartOutcome } from '../../src/data/records';
import { DaemonStartPanel } from '../../src/monitor/DaemonStartPanel';
import { screenHost, type ScreenHost } from './screenHost';

let host: ScreenHost;
afterEach(() => {
  host?.shim.uninstall();
  localStorage.clear();
});

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

const freshInstall: InstallState = {
  bundled_version: '0.9.10',
  installed: null,
  plan: 'install-bundled',
  install_dir: '/home/u/.corvane/bin',
  active_corv: '/home/u/.corvane/bin/corv',
};

function renderPanel(install: () => unknown, start: (args: Record<string, unknown>) => unknown) {
  host = screenHost({ commands: { daemon_install_state: install, start_daemon: start } });
  return host.render(<DaemonStartPanel />);
}

describe('daemon start panel', () => {
  it('draws nothing until the install state answers, then the instructions when it fails', async () => {
    let fail: (e: Error) => void = () => {};
    const { container } = renderPanel(() => new Promise((_, reject) => (fail = reject)), () => null);
    await settle();
    expect(container.textContent).toBe('');
    await act(async () => fail(new Error('probe failed')));
    expect(await screen.findByText('No daemon is installed. Install it, then this screen connects by itself:')).toBeTruthy();
    expect(screen.getByText(/install\.sh \| sh && corv up$/)).toBeTruthy();
    expect(screen.queryByRole('button', { name: /start/i })).toBeNull();
  });

  it('installs and starts: the plan explained before the press only, then started', async () => {
    const outcome: StartOutcome = { ok: true, output: 'daemon started\n', corv: freshInstall.active_corv!, installed: true };
    renderPanel(() => freshInstall, () => outcome);
    const button = await screen.findByRole('button', { name: 'Install & start' });
    expect(screen.getByText(/^Installs vaned 0\.9\.10 into \/home\/u\/\.corvane\/bin/)).toBeTruthy();
    expect(screen.getByText('/home/u/.corvane/bin/corv up')).toBeTruthy();
    const probes = host.commandCalls('daemon_install_state').length;
    fireEvent.click(button);
    expect(await screen.findByText('Started. Connecting…')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
    expect(screen.queryByText(/^Installs vaned/)).toBeNull();
    expect(screen.queryByText('What the daemon said')).toBeNull();
    expect(host.commandCalls('start_daemon')).toEqual([{}]);
    await waitFor(() => expect(host.commandCalls('daemon_install_state').length).toBe(probes + 1));
  });

  it('passes the stored default model and shows the output of a start still coming up', async () => {
    localStorage.setItem(defaultModelKey, 'vane/qwen-7b');
    renderPanel(
      () => ({ ...freshInstall, plan: 'use-installed', installed: { corv: '/usr/bin/corv', vaned: null, version: '0.9.10', source: 'path' }, active_corv: '/usr/bin/corv' }),
      () => ({ ok: false, output: 'waiting for port 7777\n', corv: '/usr/bin/corv', installed: false }),
    );
    fireEvent.click(await screen.findByRole('button', { name: 'Start the daemon' }));
    expect(await screen.findByText('Still coming up. This screen connects when it answers.')).toBeTruthy();
    expect(screen.getByText('What the daemon said')).toBeTruthy();
    expect(screen.getByText('waiting for port 7777')).toBeTruthy();
    expect(host.commandCalls('start_daemon')).toEqual([{ defaultModel: 'vane/qwen-7b' }]);
    expect(screen.getByText('corv up')).toBeTruthy();
  });

  it('shows the host failure unchanged and offers to try again', async () => {
    renderPanel(() => freshInstall, () => {
      throw new Error('install /home/u/.corvane/bin/vaned: could not replace the file');
    });
    fireEvent.click(await screen.findByRole('button', { name: 'Install & start' }));
    expect(await screen.findByText('install /home/u/.corvane/bin/vaned: could not replace the file')).toBeTruthy();
    expect((screen.getByRole('button', { name: 'Try again' }) as HTMLButtonElement).disabled).toBe(false);
  });
});
