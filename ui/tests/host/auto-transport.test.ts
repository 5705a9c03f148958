import { afterEach, expect, it } from 'vitest';
import { invoke } from '../../src/host/core';
import { setTransport } from '../../src/host/transport';
import { FakeHostObject } from './fake-channel';

afterEach(() => {
  delete window.qt;
  delete window.QWebChannel;
  delete window.__corvaneBridge;
  setTransport(null);
});

it('uses the injected web channel in the app and fails plainly without a host', async () => {
  await expect(invoke('show_window')).rejects.toThrow('the host is not available');

  const host = new FakeHostObject();
  host.auto = () => ({ ok: true, value: null });
  const transport = {};
  let given: unknown = null;
  window.qt = { webChannelTransport: transport };
  window.QWebChannel = class {
    constructor(t: unknown, ready: (channel: { objects: Record<string, unknown> }) => void) {
      given = t;
      ready({ objects: { corvane: host } });
    }
  };
  await expect(invoke('show_window')).resolves.toBeNull();
  await expect(invoke('app|version')).resolves.toBeNull();
  expect(given).toBe(transport);
  expect(host.sent.map((c) => [c.id, c.name])).toEqual([[1, 'show_window'], [2, 'app|version']]);
});

it('shares the channel the host page scripts opened instead of opening a second one', async () => {
  const host = new FakeHostObject();
  host.auto = () => ({ ok: true, value: 'shared' });
  let opened = 0;
  window.qt = { webChannelTransport: {} };
  window.QWebChannel = class {
    constructor() {
      opened++;
    }
  };
  window.__corvaneBridge = Promise.resolve(host);
  await expect(invoke('app|version')).resolves.toBe('shared');
  expect(opened).toBe(0);
});
