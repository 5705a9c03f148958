// Browser tests: builds the pages the scenarios need, serves them on loopback,
// starts the fake daemon on 127.0.0.1:7777 and drives Debian's Chromium through
// each scenario of scenarios/*.mjs and of the feature files <feature>.scenarios.mjs,
// each in a fresh browser context of one browser (starting a browser per scenario
// took most of the run on a busy machine).
// Run from ui/: node tests/e2e/run.mjs [name filter]
//
// A feature file exports `page` (a folder beside this file holding its own test
// page) and `scenarios`, each { name, conn?, before?({ page }), run({ page, daemon, waitFor }) }.
// A scenario of scenarios/*.mjs is { name, page: 'probe' | 'app', run({ page, daemon, host, waitFor }) } with,
// for the probe page, `conn` (its node_connection answer), and for the app page:
//   conn        node_connection's answer (default: the fake daemon with its token)
//   onboarded   whether "corvane.onboarded" holds "1" (default true)
//   commands    more application command handlers: name -> (args, host) => value
//   services    service commands answered here in place of the shim ("updater|check", ...),
//               handled like `commands`; host.page.evaluate can raise host events meanwhile
//   before      ({ daemon }) => void, run before the page loads
import { mkdtemp, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { defaultToken, startFakeDaemon } from './fake-daemon.mjs';
import { connection, waitFor } from './lib.mjs';
import { buildFolder, pageBuilders } from './pages.mjs';
import { serveStatic } from './static-server.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
// A page built here from the application's own index.html leaves its content
// security policy out: it is served over http with the browser shim.
process.env.CORVANE_PAGE_POLICY = 'off';
const chromiumPath = process.env.CHROMIUM ?? '/usr/bin/chromium';
const filter = process.argv[2] ?? '';
// A scenario still running after this has hung (its own waits give up long before):
// it fails, and the run goes on with the next.
const scenarioHangGuardMs = 300_000;


async function loadScenarios() {
  const dir = path.join(here, 'scenarios');
  const files = (await readdir(dir)).filter((f) => f.endsWith('.mjs')).sort();
  const all = [];
  for (const f of files) {
    const mod = await import(pathToFileURL(path.join(dir, f)).href);
    all.push(...mod.scenarios);
  }
  for (const f of (await readdir(here)).filter((f) => f.endsWith('.scenarios.mjs')).sort()) {
    const mod = await import(pathToFileURL(path.join(here, f)).href);
    for (const s of mod.scenarios) all.push({ ...s, page: `feature:${mod.page}` });
  }
  return all;
}

/** Builds the page a scenario needs: one of pages.mjs, or a feature's own folder. */
function buildPage(kind, outDir) {
  if (kind.startsWith('feature:')) return buildFolder(path.join(here, kind.slice('feature:'.length)), outDir);
  return pageBuilders[kind](outDir);
}

/**
 * The host as the app page's shim sees it: application commands answered here,
 * and the enrolment code the host keeps until the page takes it.
 */
function fakeHostSide(scenario) {
  const host = {
    pendingCode: null,
    commands: [],
    handlers: {
      node_connection: () => scenario.conn ?? connection(defaultToken),
      take_deep_link: () => {
        const code = host.pendingCode;
        host.pendingCode = null;
        return code === null ? null : { kind: 'enroll', code };
      },
      tray_apply: () => null,
      updater_enabled: () => false,
      get_start_minimized: () => false,
      ...scenario.commands,
      ...scenario.services,
    },
    page: null,
    /** A link the host accepted: kept for take_deep_link, and announced unless `announce` is false. */
    async acceptLink(code, announce = true) {
      host.pendingCode = code;
      if (announce) await host.page.evaluate((c) => window.__shim.hostEvent('deep-link', { kind: 'enroll', code: c }), code);
    },
  };
  return host;
}

async function openApp(context, scenario, pageUrl) {
  const page = await context.newPage();
  const host = fakeHostSide(scenario);
  host.page = page;
  await page.exposeFunction('__hostCommand', async (name, args) => {
    host.commands.push({ name, args });
    const handler = host.handlers[name];
    if (!handler) return { ok: false, error: `command ${name} not found` };
    try {
      return { ok: true, value: (await handler(args, host)) ?? null };
    } catch (e) {
      return { ok: false, error: e instanceof Error ? e.message : String(e) };
    }
  });
  await page.addInitScript((names) => (window.__hostServices = names), Object.keys(scenario.services ?? {}));
  if (scenario.onboarded ?? true) {
    await page.addInitScript(() => localStorage.setItem('corvane.onboarded', '1'));
  }
  await page.goto(pageUrl);
  return { page, host };
}

async function openProbe(context, scenario, pageUrl) {
  const page = await context.newPage();
  await page.addInitScript((c) => (window.__nodeConnection = c), scenario.conn);
  await scenario.before?.({ page });
  await page.goto(pageUrl);
  return { page, host: null };
}

// What a failed scenario left on screen: the page's text and the daemon's last
// requests, and with CORVANE_E2E_SHOTS set a screenshot there.
async function whatThePageShows(page, name, daemon) {
  try {
    const text = (await page.locator('body').innerText({ timeout: 5000 })).replace(/\s+/g, ' ').slice(0, 1500);
    const shots = process.env.CORVANE_E2E_SHOTS;
    if (shots) await page.screenshot({ path: path.join(shots, `failed-${name.replace(/[^a-z0-9]+/gi, '-').slice(0, 80)}.png`) });
    return `  the page showed: ${text}\n  requests the daemon saw last: ${daemon.log.slice(-6).map((r) => `${r.method} ${r.path}`).join(', ')}`;
  } catch (e) {
    return `  the page could not be read: ${e instanceof Error ? e.message : e}`;
  }
}

const openerOf = (kind) => (kind === 'app' ? openApp : openProbe);

async function main() {
  const scenarios = (await loadScenarios()).filter((s) => s.name.includes(filter));
  const work = await mkdtemp(path.join(tmpdir(), 'corvane-e2e-'));
  const urls = {};
  const servers = [];
  for (const kind of new Set(scenarios.map((s) => s.page))) {
    const out = path.join(work, kind);
    await buildPage(kind, out);
    const server = await serveStatic(out);
    servers.push(server);
    urls[kind] = `http://127.0.0.1:${server.address().port}/`;
  }
  const daemon = await startFakeDaemon({ port: 7777 });
  const browser = await chromium.launch({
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

  let passed = 0;
  let failed = 0;
  try {
    for (const s of scenarios) {
      daemon.reset();
      if (s.page === 'app') s.before?.({ daemon });
      const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
      const pageErrors = [];
      context.on('page', (p) => p.on('pageerror', (e) => pageErrors.push(e.message)));
      let opened;
      let guard;
      try {
        const scenario = (async () => {
          opened = await openerOf(s.page)(context, s, urls[s.page]);
          await s.run({ page: opened.page, daemon, host: opened.host, waitFor });
        })();
        const hung = new Promise((_, reject) => {
          guard = setTimeout(() => reject(new Error(`still running after ${scenarioHangGuardMs / 1000} s`)), scenarioHangGuardMs);
        });
        // A hung scenario's own promise fails once its context closes; that is no news.
        scenario.catch(() => {});
        await Promise.race([scenario, hung]);
        if (pageErrors.length) throw new Error(`page errors: ${pageErrors.join('; ')}`);
        passed++;
        console.log(`ok - ${s.name}`);
      } catch (e) {
        failed++;
        console.log(`not ok - ${s.name}\n  ${e instanceof Error ? e.message : e}`);
        if (opened) console.log(await whatThePageShows(opened.page, s.name, daemon));
        if (pageErrors.length) console.log(`  page errors: ${pageErrors.join('; ')}`);
      } finally {
        clearTimeout(guard);
        await context.close();
      }
    }
  } finally {
    await browser.close();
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
