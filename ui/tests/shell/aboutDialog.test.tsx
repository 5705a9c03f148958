import { act, fireEvent, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, describe, expect, it } from 'vitest';
import { AboutDialog } from '../../src/shell/AboutDialog';
import { fakeHost, unreachable, type FakeHost, type FakeHostOptions } from '../fakeHost';

let host: FakeHost;
afterEach(() => host?.dispose());

let open: (value: boolean) => void;
function Harness() {
  const [isOpen, setOpen] = useState(false);
  open = setOpen;
  return <AboutDialog open={isOpen} onClose={() => setOpen(false)} />;
}

function renderAbout(options: FakeHostOptions, version: () => string) {
  host = fakeHost(options);
  // The shim answers app|version itself; the test's answer takes its place.
  const call = host.shim.transport.call.bind(host.shim.transport);
  host.shim.transport.call = async (name, args) => {
    if (name !== 'app|version') return call(name, args);
    host.shim.calls.push({ name, args: {} });
    try {
      return { ok: true, payload: JSON.stringify(version()) };
    } catch (e) {
      return { ok: false, payload: (e as Error).message };
    }
  };
  return host.render(<Harness />);
}

const versionLines = () => screen.getByText(/^Corvane /).parentElement!.textContent;
const versionAsks = () => host.shim.calls.filter((c) => c.name === 'app|version').length;
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

describe('AboutDialog', () => {
  it('shows both versions and closes on OK', async () => {
    renderAbout({}, () => '0.2.22');
    expect(screen.queryByRole('dialog')).toBeNull();
    act(() => open(true));
    expect(screen.getByRole('dialog', { name: 'About Corvane' })).toBeTruthy();
    await screen.findByText('vaned 0.9.10');
    await screen.findByText('Corvane 0.2.22');
    fireEvent.click(screen.getByRole('button', { name: 'OK' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('with no daemon and a failing version request: "—" and "not running"; asks again on the next opening', async () => {
    let fail = true;
    renderAbout({ daemon: { '/api/v1/status': unreachable } }, () => {
      if (fail) throw new Error('no app service');
      return '0.2.22';
    });
    act(() => open(true));
    await settle();
    expect(versionLines()).toBe('Corvane —vaned not running');
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('dialog')).toBeNull();
    fail = false;
    act(() => open(true));
    await screen.findByText('Corvane 0.2.22');
    act(() => open(false));
    act(() => open(true));
    await settle();
    expect(versionAsks()).toBe(2);
  });

  it('a daemon that stopped after answering shows as not running', async () => {
    renderAbout({}, () => '0.2.22');
    act(() => open(true));
    await screen.findByText('vaned 0.9.10');
    host.daemon['/api/v1/status'] = unreachable;
    await act(() => host.qc.refetchQueries({ queryKey: ['status'] }));
    expect(await screen.findByText('vaned not running')).toBeTruthy();
  });

  it('a click on the text stays inside; the backdrop closes', async () => {
    renderAbout({}, () => '0.2.22');
    act(() => open(true));
    fireEvent.click(screen.getByText(/Serve the mesh while you sleep/));
    expect(screen.getByRole('dialog')).toBeTruthy();
    fireEvent.click(screen.getByRole('dialog').parentElement!);
    expect(screen.queryByRole('dialog')).toBeNull();
    await settle();
  });

  it('opens the product site in the browser', async () => {
    renderAbout({}, () => '0.2.22');
    act(() => open(true));
    fireEvent.click(screen.getByRole('button', { name: 'corvane.example' }));
    await settle();
    expect(host.shim.calls.find((c) => c.name === 'opener|open_url')?.args).toEqual({ url: 'https://corvane.example' });
  });
});
