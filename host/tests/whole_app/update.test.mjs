// The application's own update, end to end in the real window: a build of
// version 1.0.0 installed in the versions/current layout finds 1.0.1 on a
// loopback https feed (a test certificate authority only that build trusts);
// its banner offers it, the dialog downloads the signed package with progress,
// installs it and restarts into it in the same process, web storage intact.
// The new version opens the dialog by itself, says it is installed and
// installs the daemon it carries (the fake `corv`) exactly once. Screenshots go
// to $CORVANE_SCREENSHOTS when it is set.
import assert from 'node:assert/strict';
import { readFileSync, readlinkSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { defaultToken, sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { gate } from '../../../ui/tests/e2e/lib.mjs';
import {
  App,
  configureDaemon,
  fakeCorvPath,
  FakeTool,
  installFakeTools,
  installVersioned,
  makeUser,
  runOnce,
  saveScreenshot,
  shippedDaemon,
  sleep,
  startUpdateFeed,
  startXvfb,
  tearDown,
  updateFixture,
  waitFor,
  watchPage,
} from './harness.mjs';

const fakeCorv = fakeCorvPath();
const fixture = updateFixture();
const { version: newVersion, packageBytes, packagePath } = fixture;
// An installed daemon older than the one the builds carry.
const oldDaemon = '0.9.9';

let xvfb, user, app, server, root, daemon, bin, tool;
const served = [];
// The package download waits, part-sent, until the test has seen it under way.
const downloading = gate();
const pageProblems = [];

// The fake tool answers `corv version` with this version and logs its runs.
const writeScenario = (version) => tool.write({ 'version.out': `corv ${version}\\n` });
const upRuns = () => tool.runs().filter((r) => r.args === 'up');

const screenshot = (name) => saveScreenshot(app, `update-${name}`);

const bannerText = () => app.eval(`document.querySelector('[role="region"][aria-label="Update"] p')?.textContent ?? null`);
const dialogText = () => app.eval(`document.querySelector('[role="dialog"]')?.innerText ?? null`);
const dialogTitle = () => app.eval(`document.querySelector('[role="dialog"] h2')?.textContent ?? null`);

const press = (scope, label) => app.press(label, { scope, enabled: true });

const call = (name, args) => app.eval(`hostReply(${JSON.stringify(name)}, ${JSON.stringify(args ?? {})})`);

before(async () => {
  xvfb = await startXvfb();
  user = makeUser();
  root = installVersioned(user, fixture.from);

  // A daemon the app installed earlier, older than the one the new version carries.
  configureDaemon(user, defaultToken);
  installFakeTools(user, fakeCorv);
  bin = join(user.home, '.corvane', 'bin');
  tool = new FakeTool(user);
  writeScenario(oldDaemon);
  daemon = await startFakeDaemon({ port: 7777 });
  daemon.data.status = sampleStatus({
    version: oldDaemon,
    update: { available: true, current: oldDaemon, latest: shippedDaemon, checked_at: new Date().toISOString() },
  });

  // The package goes out in pieces, the rest after the first once the dialog has shown the download.
  server = await startUpdateFeed(fixture, served, { pieces: 10, until: downloading.opened });
  app = await App.launch(user, xvfb.display, [], {
    path: join(root, 'current', 'Corvane'),
    env: tool.env,
    problems: pageProblems,
  });
});
after(() => tearDown({ app, daemon, server, user, xvfb }));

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
    downloading.release();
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
    await waitFor(async () => ((await dialogText()) ?? '').includes(installed), { what: 'the daemon upgrade' });
    await screenshot('dialog-post-update');
    assert.deepEqual(
      await app.eval(
        `['corvane.onboarded', 'corvane.update.relaunched', 'corvane.test.lastWrite'].map((k) => localStorage.getItem(k))`,
      ),
      ['1', null, 'kept'],
    );
    assert.deepEqual(
      upRuns().map((r) => r.program),
      [join(bin, 'corv')],
      JSON.stringify(tool.runs()),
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
