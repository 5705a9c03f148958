// The application's own update, end to end: a build of version 1.0.0 installed
// in the versions/current layout finds 1.0.1 on a loopback https feed (a test
// certificate authority only that build trusts), downloads the signed package,
// installs it and restarts into it in the same process, web storage intact.
import assert from 'node:assert/strict';
import { copyFileSync, chmodSync, mkdirSync, readFileSync, readlinkSync, statSync, symlinkSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, makeUser, runOnce, startXvfb } from './harness.mjs';

const fixture = process.env.CORVANE_UPDATE_DIR;
if (!fixture) throw new Error('CORVANE_UPDATE_DIR must name the update test builds');
const feedDir = join(fixture, 'feed');
const text = (name) => readFileSync(join(feedDir, name), 'utf8').trim();
const port = Number(text('port'));
const platform = text('platform');
const newVersion = text('version');
const packageBytes = readFileSync(join(feedDir, 'package.tar.br'));
const packagePath = `/desktop/corvane-${newVersion}-${platform}.tar.br`;

let xvfb, user, app, server, root;
const served = [];

before(async () => {
  xvfb = await startXvfb();
  user = makeUser();
  root = join(user.root, 'app');
  mkdirSync(join(root, 'versions', '1.0.0'), { recursive: true });
  copyFileSync(join(fixture, 'from', 'Corvane'), join(root, 'versions', '1.0.0', 'Corvane'));
  chmodSync(join(root, 'versions', '1.0.0', 'Corvane'), 0o755);
  symlinkSync('versions/1.0.0', join(root, 'current'));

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
  server = createServer({ key: readFileSync(join(feedDir, 'server.key')), cert: readFileSync(join(feedDir, 'server.pem')) }, (req, res) => {
    served.push(req.url);
    if (req.url === '/desktop/latest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(feed));
    } else if (req.url === packagePath) {
      res.writeHead(200, { 'Content-Length': packageBytes.length }).end(packageBytes);
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve, reject) => server.listen(port, '127.0.0.1', resolve).on('error', reject));
  app = await App.launch(user, xvfb.display, [], { path: join(root, 'current', 'Corvane') });
  await app.installHostCall();
});
after(async () => {
  await app?.stop();
  server?.close();
  user?.cleanup();
  xvfb?.stop();
});

const call = (name, args) => app.eval(`hostReply(${JSON.stringify(name)}, ${JSON.stringify(args ?? {})})`);

describe('application update', () => {
  it('downloads, verifies, swaps and relaunches into the new version with web storage intact', async () => {
    assert.deepEqual(await call('app|version'), { ok: true, value: '1.0.0' });
    await app.eval(`window.__corvaneBridge.then((h) => {
      window.downloadEvents = [];
      h.event.connect((name, payload) => { if (name === 'updater-download') downloadEvents.push(JSON.parse(payload)); });
    })`);

    const checked = await call('updater|check');
    assert.equal(checked.ok, true, checked.value);
    assert.deepEqual(checked.value, {
      rid: checked.value.rid,
      current_version: '1.0.0',
      version: newVersion,
      date: '2026-05-01T10:00:00Z',
      notes: 'Test release.',
    });

    // What the page keeps across the restart: onboarding and the relaunch marker.
    await app.eval(`localStorage.setItem('corvane.onboarded', '1'); localStorage.setItem('corvane.update.relaunched', ${JSON.stringify(newVersion)})`);

    const installed = await call('updater|download_and_install', { rid: checked.value.rid });
    assert.deepEqual(installed, { ok: true, value: null });
    const events = await app.eval('downloadEvents');
    assert.deepEqual(events[0], { rid: checked.value.rid, event: 'Started', data: { contentLength: packageBytes.length } });
    assert.deepEqual(events.at(-1), { rid: checked.value.rid, event: 'Finished' });
    const sum = events.slice(1, -1).reduce((n, e) => (assert.equal(e.event, 'Progress'), n + e.data.chunkLength), 0);
    assert.equal(sum, packageBytes.length);
    assert.equal(readlinkSync(join(root, 'current')), `versions/${newVersion}`);
    assert.ok(statSync(join(root, 'versions', '1.0.0', 'Corvane')).isFile(), 'the previous version stays');
    // The page checks the feed on its own too; the package is fetched once.
    assert.deepEqual([...new Set(served)], ['/desktop/latest.json', packagePath]);
    assert.equal(served.filter((p) => p === packagePath).length, 1);

    const exit = await call('process|exit');
    assert.equal(exit.ok, false);
    assert.match(exit.value, /not allowed/);

    const pid = app.proc.pid;
    const closed = new Promise((resolve) => app.ws.addEventListener('close', () => resolve('closed')));
    // The page may be gone before its answer reaches this side.
    // Written just before the restart: only a profile written out at teardown keeps it.
    await app.eval(`localStorage.setItem('corvane.test.lastWrite', 'kept')`);
    const restarted = await Promise.race([call('process|restart'), closed]);
    if (restarted !== 'closed') assert.deepEqual(restarted, { ok: true, value: null });
    await closed;
    await app.connect();
    await app.installHostCall();

    assert.equal(app.proc.exitCode, null, 'the process did not end');
    assert.equal(readlinkSync(`/proc/${pid}/exe`), join(root, 'versions', newVersion, 'Corvane'));
    assert.deepEqual(await call('app|version'), { ok: true, value: newVersion });
    assert.deepEqual(
      await app.eval(
        `['corvane.onboarded', 'corvane.update.relaunched', 'corvane.test.lastWrite'].map((k) => localStorage.getItem(k))`,
      ),
      ['1', newVersion, 'kept'],
    );
    assert.doesNotMatch(app.stderr, /restart/);

    // The new process holds the single-instance guard: a second launch hands over and ends.
    const second = await runOnce(user, xvfb.display, ['--minimized']);
    assert.equal(second.code, 0, second.stderr);
    assert.equal(app.proc.exitCode, null);
  });

});
