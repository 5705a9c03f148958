import { afterEach, expect, it } from 'vitest';
import { invoke } from '../../src/host/core';
import { setTransport } from '../../src/host/transport';
import { FakeHostObject } from './fake-channel';

afterEach(() => {
  delete window.qt;
  delete window.__corvaneBridge;
  setTransport(null);
});

it('fails plainly without a host', async () => {
  await expect(invoke('show_window')).rejects.toThrow('the host is not available');
});

it('in the app, waits for the channel the host page script publishes and shares it', async () => {
  const host = new FakeHostObject();
  host.auto = (call) => ({ ok: true, value: call.name === 'app|version' ? 'shared' : null });
  window.qt = { webChannelTransport: {} };
  // The page's module may run before the host's page script.
  const first = invoke('show_window');
  await new Promise((r) => setTimeout(r, 20));
  window.__corvaneBridge = Promise.resolve(host);
  await expect(first).resolves.toBeNull();
  await expect(invoke('app|version')).resolves.toBe('shared');
  expect(host.sent.map((c) => c.name)).toEqual(['show_window', 'app|version']);
  expect(host.sent[1].id).toBe(host.sent[0].id + 1);
});
