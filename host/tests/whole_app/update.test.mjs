// The application's own update, end to end in the real window: a build of
// version 1.0.0 installed in the versions/current layout finds 1.0.1 on a
// loopback https feed (a test certificate authority only that build trusts);
// its banner offers it, the dialog downloads the signed package with progress,
// installs it and restarts into it in the same process, web storage intact.
// The new version opens the dialog by itself, says it is installed and
// installs the daemon it carries (the fake `corv`) exactly once. Screenshots go
// to $CORVANE_SCREENSHOTS when it is set.
import assert from 'node:assert/strict';
import {
  chmodSync,
  copyFileSync,
  mkdirSync,
  readFileSync,
  readlinkSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { defaultToken, sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { App, configureDaemon, makeUser, runOnce, sleep, startXvfb, waitFor, watchPage } from './harness.mjs';

const fixture = process.env.CORVANE_UPDATE_DIR;
if (!fixture) throw new Error('CORVANE_UPDATE_DIR must name the update test builds');
const fakeCorv = process.env.CORVANE_FAKE_CORV;
if (!fakeCorv) throw new Error('CORVANE_FAKE_CORV must name the fake corv program');
const feedDir = join(fixture, 'feed');
const text = (name) => readFileSync(join(feedDir, name), 'utf8').trim();
const port = Number(text('port'));
const platform = text('platform');
const newVersion = text('version');
const packageBytes = readFileSync(join(feedDir, 'package.tar.br'));
const packagePath = `/desktop/corvane-${newVersion}-${platform}.tar.br`;
// The daemon version the builds carry (build-settings.json) and an older one installed.
const shippedDaemon = JSON.parse(readFileSync(new URL('../../../build-settings.json', import.meta.url), 'utf8')).daemonVersion;
const oldDaemon = '0.9.9';

let xvfb, user, app, server, root, daemon, bin, scenarioFile, corvLog;
const served = [];
const pageProblems = [];

// The fake tool answers `corv version` with this version and logs its runs.
function writeScenario(version) {
  writeFileSync(scenarioFile, `log=${corvLog}\nversion.out=corv ${version}\\n\n`);
}

// The runs of the fake tool and daemon, as [program, ...arguments].
function corvRuns() {
  let log = '';
  try {
    log = readFileSync(corvLog, 'utf8');
  } catch {
    return [];
  }
  return log
    .split('\n')
    .filter((l) => l.startsWith('B '))
    .map((l) => {
      const [head, ...args] = l.split('\t');
      return [head.split(' ').slice(2).join(' '), ...args];
    });
}
const upRuns = () => corvRuns().filter(([, ...args]) => args.join(' ') === 'up');

async function screenshot(name) {
  const dir = process.env.CORVANE_SCREENSHOTS;
  if (!dir) return;
  await sleep(300);
  mkdirSync(dir, { recursive: true });
  const { data } = await app.send('Page.captureScreenshot', { format: 'png' });
  writeFileSync(join(dir, `update-${name}.png`), Buffer.from(data, 'base64'));
}

const bannerText = () => app.eval(`document.querySelector('[role="region"][aria-label="Update"] p')?.textContent ?? null`);
const dialogText = () => app.eval(`document.querySelector('[role="dialog"]')?.innerText ?? null`);
const dialogTitle = () => app.eval(`document.querySelector('[role="dialog"] h2')?.textContent ?? null`);

// Presses the enabled button whose text is exactly `label` inside `scope`.
const press = (scope, label) =>
  app.eval(`(() => {
    const b = [...document.querySelectorAll(${JSON.stringify(`${scope} button`)})].find((x) => x.textContent === ${JSON.stringify(label)});
    if (!b || b.disabled) throw new Error('no enabled button ' + ${JSON.stringify(label)});
    b.click();
  })()`);

const call = (name, args) => app.eval(`hostReply(${JSON.stringify(name)}, ${JSON.stringify(args ?? {})})`);

before(async () => {
  xvfb = await startXvfb();
  user = makeUser();
  root = join(user.root, 'app');
  mkdirSync(join(root, 'versions', '1.0.0'), { recursive: true });
  copyFileSync(join(fixture, 'from', 'Corvane'), join(root, 'versions', '1.0.0', 'Corvane'));
  chmodSync(join(root, 'versions', '1.0.0', 'Corvane'), 0o755);
  symlinkSync('versions/1.0.0', join(root, 'current'));

  // A daemon the app installed earlier, older than the one the new version carries.
  configureDaemon(user, defaultToken);
  bin = join(user.home, '.corvane', 'bin');
  mkdirSync(bin, { recursive: true });
  copyFileSync(fakeCorv, join(bin, 'corv'));
  copyFileSync(fakeCorv, join(bin, 'vaned'));
  scenarioFile = join(user.root, 'corv-scenario');
  corvLog = join(user.root, 'corv.log');
  writeScenario(oldDaemon);
  daemon = await startFakeDaemon({ port: 7777 });
  daemon.data.status = sampleStatus({
    version: oldDaemon,
    update: { available: true, current: oldDaemon, latest: shippedDaemon, checked_at: new Date().toISOString() },
  });

  const feed = {
    version: newVersion,
    notes: 'Test release.',
    pub_date: '2026-05-01T10:00:00Z',
    platforms: {
      [platform]: {
        url: `https://127.0.0.1:${port}${packagePath}`,
        signature: readFileSync(join(feedDir, 'package.tar.br.minisig')).toString('base64'),
      },
    },
  };
  // The package goes out in pieces, slowly enough for the dialog to show the download.
  server = createServer({ key: readFileSync(join(feedDir, 'server.key')), cert: readFileSync(join(feedDir, 'server.pem')) }, async (req, res) => {
    served.push(req.url);
    if (req.url === '/desktop/latest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(feed));
    } else if (req.url === packagePath) {
      res.writeHead(200, { 'Content-Length': packageBytes.length });
      const pieces = 10;
      const size = Math.ceil(packageBytes.length / pieces);
      for (let at = 0; at < packageBytes.length; at += size) {
        res.write(packageBytes.subarray(at, at + size));
        await sleep(250);
      }
      res.end();
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve, reject) => server.listen(port, '127.0.0.1', resolve).on('error', reject));
  app = await App.launch(user, xvfb.display, [], {
    path: join(root, 'current', 'Corvane'),
    env: { CORV_FAKE_SCENARIO: scenarioFile },
  });
  await watchPage(app, pageProblems);
});
after(async () => {
  await app?.stop();
  await daemon?.close();
  server?.close();
  user?.cleanup();
  xvfb?.stop();
});

describe('application update', () => {
  it('is offered by the banner, installed from the dialog and relaunched into, which installs the carried daemon once', async () => {
    // Onboarded, the page shows the banner once the feed has answered.
    await app.eval(`localStorage.setItem('corvane.onboarded', '1')`);
    await app.send('Page.reload');
    await waitFor(async () => (await bannerText()) === `Corvane ${newVersion} is available (you have 1.0.0).`, {
      what: 'the banner offering the update',
    });
    await screenshot('banner');
    await app.installHostCall();
    assert.deepEqual(await call('app|version'), { ok: true, value: '1.0.0' });
    // The download's steps as the host sends them, kept in web storage for the page after the restart.
    await app.eval(`window.__corvaneBridge.then((h) => {
      const events = [];
      h.event.connect((name, payload) => {
        if (name !== 'updater-download') return;
        events.push(JSON.parse(payload));
        localStorage.setItem('corvane.test.downloadEvents', JSON.stringify(events));
      });
    })`);

    await press('[role="region"][aria-label="Update"]', 'Update now');
    await waitFor(async () => (await dialogTitle()) === `Update Corvane to ${newVersion}`, { what: 'the dialog' });
    await screenshot('dialog-app');

    // Written just before the restart: only a profile written out at teardown keeps it.
    await app.eval(`localStorage.setItem('corvane.test.lastWrite', 'kept')`);
    const pid = app.proc.pid;
    const closed = new Promise((resolve) => app.ws.addEventListener('close', resolve));
    await press('[role="dialog"]', 'Update & restart');
    await waitFor(async () => /Downloading… \d+% of [\d.]+ MB/.test((await dialogText()) ?? ''), { what: 'the progress' });
    await screenshot('dialog-downloading');
    await closed;
    await app.connect();
    await watchPage(app, pageProblems);
    await app.installHostCall();

    // The same process, now the new version from its own folder, the previous one kept.
    assert.equal(app.proc.exitCode, null, 'the process did not end');
    assert.equal(readlinkSync(`/proc/${pid}/exe`), join(root, 'versions', newVersion, 'Corvane'));
    assert.equal(readlinkSync(join(root, 'current')), `versions/${newVersion}`);
    assert.ok(statSync(join(root, 'versions', '1.0.0', 'Corvane')).isFile(), 'the previous version stays');
    // The page checks the feed at every start; the package is fetched once.
    assert.deepEqual([...new Set(served)], ['/desktop/latest.json', packagePath]);
    assert.equal(served.filter((p) => p === packagePath).length, 1);
    assert.deepEqual(await call('app|version'), { ok: true, value: newVersion });
    const events = JSON.parse(await app.eval(`localStorage.getItem('corvane.test.downloadEvents')`));
    const rid = events[0].rid;
    assert.deepEqual(events[0], { rid, event: 'Started', data: { contentLength: packageBytes.length } });
    assert.deepEqual(events.at(-1), { rid, event: 'Finished' });
    const sum = events.slice(1, -1).reduce((n, e) => (assert.equal(e.event, 'Progress'), n + e.data.chunkLength), 0);
    assert.equal(sum, packageBytes.length);

    // The new page opens the dialog by itself and installs the daemon it carries.
    await waitFor(async () => (await dialogTitle()) === `Corvane ${newVersion} is installed`, { what: 'the post-update dialog' });
    const installed = `Installed and restarted from ${join(bin, 'corv')}.`;
    await waitFor(async () => ((await dialogText()) ?? '').includes(installed), { what: 'the daemon upgrade', timeout: 30000 });
    await screenshot('dialog-post-update');
    assert.deepEqual(
      await app.eval(
        `['corvane.onboarded', 'corvane.update.relaunched', 'corvane.test.lastWrite'].map((k) => localStorage.getItem(k))`,
      ),
      ['1', null, 'kept'],
    );
    assert.deepEqual(
      upRuns().map(([program]) => program),
      [join(bin, 'corv')],
      JSON.stringify(corvRuns()),
    );
    // What the upgrade put in place is the daemon the new version carries.
    assert.deepEqual(readFileSync(join(bin, 'corv')), readFileSync(join(root, 'versions', newVersion, 'corv')));

    // The daemon comes back as the carried version: the banner clears, nothing runs again.
    writeScenario(shippedDaemon);
    daemon.data.status = sampleStatus({
      version: shippedDaemon,
      update: { available: false, current: shippedDaemon, latest: shippedDaemon },
    });
    await press('[role="dialog"]', 'Done');
    await waitFor(async () => (await dialogText()) === null && (await bannerText()) === null, { what: 'the banner to clear' });
    await sleep(3000);
    assert.equal(upRuns().length, 1, 'the daemon upgrade ran again');
    await screenshot('after');

    const exit = await call('process|exit');
    assert.equal(exit.ok, false);
    assert.match(exit.value, /not allowed/);
    assert.doesNotMatch(app.stderr, /restart/);
    assert.deepEqual(pageProblems, []);

    // The new process holds the single-instance guard: a second launch hands over and ends.
    const second = await runOnce(user, xvfb.display, ['--minimized']);
    assert.equal(second.code, 0, second.stderr);
    assert.equal(app.proc.exitCode, null);
  });
});
