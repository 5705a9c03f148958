// The tray of the real application as a desktop's tray sees it: a private
// session bus with a StatusNotifierWatcher and a tray host announced to it,
// so that Qt exports the icon and its menu over D-Bus, where this test reads
// and clicks them (tray_bus.mjs). The window stays hidden throughout.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { defaultToken, sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { App, configureDaemon, makeUser, startXvfb, tearDown, waitFor } from './harness.mjs';
import { scheduled, startTrayBus } from './tray_bus.mjs';

const GiB = 1024 ** 3;

let xvfb, bus, daemon, user, app;
const entryLabelled = (label, opts) => bus.entryLabelled(label, opts);

before(async () => {
  xvfb = await startXvfb();
  bus = await startTrayBus();
  daemon = await startFakeDaemon({ port: 7777 });
  daemon.data.status = sampleStatus({ memory: { used_mb: 3072, budget_mb: 0, total_mb: 16384 } });
  daemon.data.models = { models: [{ id: 'm1', state: 'ready', loaded: true, default: true }] };
  daemon.data.limits = { ...scheduled };
  user = makeUser();
  configureDaemon(user, defaultToken);
  app = await App.launch(user, xvfb.display, ['--minimized'], { env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
});

after(() => tearDown({ app, daemon, bus, xvfb, user }));

describe('the tray', () => {
  it('follows the node while the window is hidden', async () => {
    assert.equal(await app.visibility(), 'hidden');
    await entryLabelled('Corvane 0.9.10 · serving');
    const shown = await waitFor(
      async () => ((await bus.snapshot()).tooltip.title === 'Corvane 0.9.10 · serving · 1 model · 3 GB' ? true : null),
      { what: 'the tooltip' },
    );
    assert.ok(shown);
    for (const want of ['Loaded models (1)', 'Unload (default model stays loaded)', 'Pause serving', 'Quit Corvane']) {
      await entryLabelled(want);
    }

    // A change of texts keeps the entries' ids: a click on one read before still lands.
    const before = await bus.menu();
    daemon.data.status = { ...daemon.data.status, state: 'yielded' };
    await entryLabelled('Corvane 0.9.10 · yielded');
    assert.deepEqual((await bus.menu()).map((e) => e.id), before.map((e) => e.id));
    daemon.data.status = { ...daemon.data.status, state: 'serving' };
    await entryLabelled('Corvane 0.9.10 · serving');
    assert.equal(await app.visibility(), 'hidden');
  });

  it('pauses from the menu and resumes to the saved schedule', async () => {
    const pause = await entryLabelled('Pause serving', { enabled: true });
    const puts = () => daemon.requests('/api/v1/limits', 'PUT').map((r) => JSON.parse(r.body));
    await bus.click(pause.id);
    await waitFor(() => puts().length === 1, { what: 'the paused limits' });
    assert.deepEqual(puts()[0], { ...scheduled, schedule: [] });
    daemon.data.status = { ...daemon.data.status, state: 'outside-schedule' };
    await entryLabelled('Corvane 0.9.10 · paused');

    const resume = await entryLabelled('Resume serving', { enabled: true });
    await bus.click(resume.id);
    await waitFor(() => puts().length === 2, { what: 'the restored limits' });
    assert.deepEqual(puts()[1], scheduled);
    assert.deepEqual(daemon.data.limits, scheduled);
    daemon.data.status = { ...daemon.data.status, state: 'serving' };
    await entryLabelled('Pause serving', { enabled: true });
  });

  it('shows markup from the daemon as the plain text it is', async () => {
    const version = '0.9.10 <b>beta</b> &amp; co';
    const id = 'org/<i>tiny</i>_q4 & co';
    daemon.data.status = { ...daemon.data.status, version };
    daemon.data.models = {
      models: [
        { id: 'm1', state: 'ready', loaded: true, default: true },
        { id, state: 'ready', loaded: false, size_bytes: GiB },
      ],
    };
    const load = await entryLabelled(`${id} · 1.0 GB`, { enabled: true });
    await waitFor(async () => (await bus.snapshot()).tooltip.title === `Corvane ${version} · serving · 1 model · 3 GB`, {
      what: 'the tooltip with the version as written',
    });
    await entryLabelled(`Corvane ${version} · serving`);

    // A refused load is reported with the id in the title and the daemon's text as the body.
    daemon.script('POST', `/api/v1/models/${encodeURIComponent(id)}/load`, {
      status: 409,
      body: { error: { message: 'no <i>runtime</i> & more' } },
    });
    await bus.click(load.id);
    const notice = await waitFor(() => bus.notifications.find((n) => n.summary.startsWith("Couldn't load")), {
      what: 'the notification',
    });
    assert.equal(notice.summary, `Couldn't load ${id}`);
    // The server reads markup in bodies, so the host escapes it.
    assert.equal(notice.body, 'no &lt;i&gt;runtime&lt;/i&gt; &amp; more');
  });
});
