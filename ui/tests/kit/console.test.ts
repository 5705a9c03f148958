import { afterEach, describe, expect, it } from 'vitest';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';
import { consoleUrl, openConnectPage, openRedeemPage } from '../../src/kit/console';

let shim: BrowserShim;
afterEach(() => shim.uninstall());

describe('web console links', () => {
  it('open the connect and redeem pages in the browser through the opener', async () => {
    shim = installBrowserShim();
    await openConnectPage();
    await openRedeemPage();
    expect(consoleUrl).toMatch(/^https:\/\/[^/]+$/);
    expect(shim.calls.map((c) => c.args.url)).toEqual([`${consoleUrl}/connect`, `${consoleUrl}/redeem`]);
  });

  it('fail when the opener fails', async () => {
    shim = installBrowserShim();
    const call = shim.transport.call.bind(shim.transport);
    shim.transport.call = async (name, args) =>
      name === 'opener|open_url' ? { ok: false, payload: 'no browser found' } : call(name, args);
    await expect(openConnectPage()).rejects.toThrow('no browser found');
  });
});
