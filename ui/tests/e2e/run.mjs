// Browser tests: builds the test pages with Vite, serves them on loopback, starts
// the fake daemon on 127.0.0.1:7777 and drives Debian's Chromium through each
// scenario. The data layer's scenarios below drive the probe page (page/); a
// feature adds tests/e2e/<feature>.scenarios.mjs exporting `page` (its page's
// folder beside this file) and `scenarios` ({name, conn?, before?({page}),
// run({page, daemon, waitFor})}). Run from ui/: node tests/e2e/run.mjs [name filter]
import { mkdtemp, readdir, readFile, rm } from 'node:fs/promises';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';
import { build } from 'vite';
import { defaultToken, startFakeDaemon } from './fake-daemon.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
const base = 'http://127.0.0.1:7777';
const filter = process.argv[2] ?? '';

function connection(token) {
  return {
    base_url: base,
    token,
    data_dir: '/tmp/d',
    token_path: '/tmp/d/local_api_token',
    config_path: '/tmp/c/config.toml',
    config_exists: true,
  };
}

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm' };

function serve(dir) {
  const server = http.createServer(async (req, res) => {
    const rel = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(dir, rel === '/' ? 'index.html' : rel);
    if (!file.startsWith(dir)) return res.writeHead(403).end();
    try {
      const body = await readFile(file);
      res.writeHead(200, { 'Content-Type': types[path.extname(file)] ?? 'application/octet-stream' }).end(body);
    } catch {
      res.writeHead(404).end();
    }
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

async function waitFor(what, check, timeout = 10_000) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await check();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what} (last: ${last})`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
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

const scenarios = [
  {
    name: 'the token arriving after start moves the status query to the token',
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
    conn: connection(defaultToken),
    async run({ page, daemon }) {
      await shows(page, 'status', 'serving');
      await shows(page, 'inflight', 'none');
      await daemon.waitForStreams(1);
      // From here the polls of the status never answer: only the stream can change it.
      daemon.script('GET', '/api/v1/status', { hang: true });
      await sleep(2100);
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
      await waitFor('a status request once visible', async () => (await statusFetchesSince(page, shownAt)) > 0, 5000);
      await waitFor('the daemon to see it', () => statusPolls(daemon) > before);
      await shows(page, 'status', 'serving');
    },
  },
  {
    name: 'preferences survive a reload',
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

async function allScenarios() {
  const all = scenarios.map((s) => ({ ...s, page: 'page' }));
  for (const file of (await readdir(here)).filter((f) => f.endsWith('.scenarios.mjs')).sort()) {
    const feature = await import(path.join(here, file));
    for (const s of feature.scenarios) all.push({ ...s, page: feature.page });
  }
  return all.filter((s) => s.name.includes(filter));
}

async function main() {
  const work = await mkdtemp(path.join(tmpdir(), 'corvane-e2e-'));
  const chosen = await allScenarios();
  const servers = [];
  const pageUrls = {};
  for (const name of new Set(chosen.map((s) => s.page))) {
    const out = path.join(work, name);
    await build({
      configFile: false,
      root: path.join(here, name),
      logLevel: 'error',
      build: { outDir: out, emptyOutDir: true, target: 'chrome102' },
    });
    const server = await serve(out);
    servers.push(server);
    pageUrls[name] = `http://127.0.0.1:${server.address().port}/`;
  }
  const daemon = await startFakeDaemon({ port: 7777 });

  let passed = 0;
  let failed = 0;
  try {
    for (const s of chosen) {
      daemon.reset();
      const profile = await mkdtemp(path.join(work, 'profile-'));
      const context = await chromium.launchPersistentContext(profile, {
        executablePath: chromiumPath,
        headless: true,
        args: [
          '--no-sandbox',
          '--disable-gpu',
          '--disable-background-networking',
          '--disable-component-update',
          '--no-first-run',
          '--disable-sync',
        ],
      });
      const page = context.pages()[0] ?? (await context.newPage());
      const pageErrors = [];
      page.on('pageerror', (e) => pageErrors.push(e.message));
      await page.addInitScript((c) => (window.__nodeConnection = c), s.conn);
      try {
        await s.before?.({ page });
        await page.goto(pageUrls[s.page]);
        await s.run({ page, daemon, waitFor });
        if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join('; ')}`);
        passed++;
        console.log(`ok - ${s.name}`);
      } catch (e) {
        failed++;
        console.log(`not ok - ${s.name}\n  ${e instanceof Error ? e.message : e}`);
      } finally {
        await context.close();
      }
    }
  } finally {
    await daemon.close();
    for (const server of servers) server.close();
    await rm(work, { recursive: true, force: true });
  }
  console.log(`${passed} passed, ${failed} failed`);
  return failed === 0 && passed > 0 ? 0 : 1;
}

main().then(
  (code) => process.exit(code),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
