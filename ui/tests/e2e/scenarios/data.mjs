// Browser tests of the data layer on the probe page (tests/e2e/page).
import { defaultToken } from '../fake-daemon.mjs';
import { base, connection, sleep, waitFor } from '../lib.mjs';

const text = (page, id) => page.locator(`#${id}`).textContent();
const shows = (page, id, want) => waitFor(`#${id} to show ${want}`, async () => (await text(page, id)) === want);
const statusPolls = (daemon) => daemon.requests('/api/v1/status', 'GET').length;

// Hides or shows the page; answers how many host calls the page had made by then.
async function setHidden(page, hidden) {
  return page.evaluate((h) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (h ? 'hidden' : 'visible') });
    Object.defineProperty(document, 'hidden', { configurable: true, get: () => h });
    document.dispatchEvent(new Event('visibilitychange', { bubbles: true }));
    return window.__shim.calls.length;
  }, hidden);
}

// Status requests the page started after the given count of host calls.
function statusFetchesSince(page, since) {
  return page.evaluate(
    (n) =>
      window.__shim.calls
        .slice(n)
        .filter((c) => c.name === 'http|fetch' && String(c.args.clientConfig?.url).includes('/api/v1/status')).length,
    since,
  );
}

const request = (id, over = {}) => ({
  id,
  model: 'm1',
  started_at: new Date().toISOString(),
  kind: 'chat',
  origin: 'local',
  ...over,
});

export const scenarios = [
  {
    name: 'the token arriving after start moves the status query to the token',
    page: 'probe',
    conn: connection(null),
    async run({ page, daemon }) {
      await shows(page, 'status-error', 'no token found');
      const early = daemon.requests('/api/v1/status');
      if (early.some((r) => r.headers.authorization)) throw new Error('a credential was sent before the token was known');
      if (daemon.requests('/api/v1/events').length) throw new Error('the stream opened without a token');

      await page.evaluate((c) => (window.__nodeConnection = c), connection(defaultToken));
      await shows(page, 'client', `${base} ${defaultToken}`);
      await shows(page, 'status', 'serving');
      const last = daemon.requests('/api/v1/status').at(-1);
      if (last.headers.authorization !== `Bearer ${defaultToken}`) throw new Error('the status poll carries no bearer token');
      await daemon.waitForStreams(1);
      const stream = daemon.requests('/api/v1/events')[0];
      if (stream.query.token !== defaultToken || stream.headers.authorization) throw new Error('stream credential misplaced');
    },
  },
  {
    name: 'the stream updates the caches before the next poll',
    page: 'probe',
    conn: connection(defaultToken),
    async run({ page, daemon }) {
      await shows(page, 'status', 'serving');
      await shows(page, 'inflight', 'none');
      await daemon.waitForStreams(1);
      // From here the polls of the status never answer: only the stream can change it. The page
      // polls one at a time, so once a poll hangs, none left can answer over the stream.
      const polls = statusPolls(daemon);
      daemon.script('GET', '/api/v1/status', { hang: true });
      await waitFor('a status poll that hangs', () => statusPolls(daemon) > polls);
      const requestsFetches = daemon.requests('/api/v1/requests').length;

      // Split mid-line and inside multi-byte characters.
      await daemon.pushEvent('status', { ...daemon.data.status, state: 'draining', node_id: 'nœud-✓-🚀' }, 7);
      await shows(page, 'status', 'draining');
      await daemon.push(`event: request_started\ndata: ${JSON.stringify({ ...request('r1'), elapsed_ms: 1, tokens: 0 })}\n`, 1);
      await shows(page, 'inflight', 'r1');
      const finished = { ...request('r1'), duration_ms: 5, prompt_tokens: 2, completion_tokens: 3, outcome: 'ok' };
      await daemon.pushEvent('request_finished', finished, [3, 20]);
      await shows(page, 'inflight', 'none');
      await shows(page, 'recent', 'r1');
      const ev = { time: new Date().toISOString(), kind: 'loaded', actor: 'daemon', message: 'm1 loaded ✓' };
      await daemon.pushEvent('activity', ev);
      await daemon.pushEvent('activity', ev);
      await shows(page, 'activity', 'm1 loaded ✓');
      if (daemon.requests('/api/v1/requests').length !== requestsFetches) throw new Error('the history was fetched again');
    },
  },
  {
    name: 'the stream reconnects after the daemon closes it',
    page: 'probe',
    conn: connection(defaultToken),
    async run({ page, daemon }) {
      await shows(page, 'status', 'serving');
      await daemon.waitForStreams(1);
      const fetches = daemon.requests('/api/v1/requests').length;
      daemon.endStreams();
      const closedAt = Date.now();
      await daemon.waitForStreams(2);
      const waited = Date.now() - closedAt;
      if (waited < 2500) throw new Error(`reconnected after ${waited} ms, not 3 s`);
      if (daemon.requests('/api/v1/requests').length <= fetches) throw new Error('the history was not fetched again');
      daemon.script('GET', '/api/v1/status', { hang: true });
      await daemon.pushEvent('status', { ...daemon.data.status, state: 'yielded' });
      await shows(page, 'status', 'yielded');
    },
  },
  {
    name: 'polling pauses while the page is hidden and the stream goes on',
    page: 'probe',
    conn: connection(defaultToken),
    async run({ page, daemon }) {
      await shows(page, 'status', 'serving');
      await daemon.waitForStreams(1);
      const hiddenAt = await setHidden(page, true);
      await sleep(4500);
      const started = await statusFetchesSince(page, hiddenAt);
      if (started) throw new Error(`${started} status requests started while hidden`);
      await daemon.pushEvent('status', { ...daemon.data.status, state: 'paused-battery' });
      await shows(page, 'status', 'paused-battery');
      const before = statusPolls(daemon);
      const shownAt = await setHidden(page, false);
      await waitFor('a status request once visible', async () => (await statusFetchesSince(page, shownAt)) > 0);
      await waitFor('the daemon to see it', () => statusPolls(daemon) > before);
      await shows(page, 'status', 'serving');
    },
  },
  {
    name: 'preferences survive a reload',
    page: 'probe',
    conn: connection(defaultToken),
    async run({ page }) {
      await shows(page, 'tray-title', 'models');
      await page.click('#save-prefs');
      await shows(page, 'tray-title', 'memory');
      if ((await page.evaluate(() => window.__prefsEvents)) !== 1) throw new Error('expected one prefs event');
      await page.reload();
      await shows(page, 'tray-title', 'memory');
    },
  },
];
