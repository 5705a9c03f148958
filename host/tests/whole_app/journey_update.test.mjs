// A user's application update with the real tray: someone who finished the
// first run and chatted runs version 1.0.0 from an installed versions/current
// layout. The loopback feed offers 1.0.1; the banner and the tray (its update
// entry and attention icon) offer it; the user closes the window, takes the
// offer from the tray, installs it from the dialog, and the application
// restarts into the new version (the test re-attaches), says it is installed
// and upgrades the daemon it carries once. The chats and the onboarding are
// intact then and after the next ordinary start. The tray follows the new
// version. Screenshots go to $CORVANE_SCREENSHOTS when it is set.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { readFileSync, readlinkSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { inflateSync } from 'node:zlib';
import { chatEvents, defaultToken, sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import {
  App,
  configureDaemon,
  fakeCorvPath,
  FakeTool,
  installFakeTools,
  installVersioned,
  makeUser,
  saveScreenshot,
  shippedDaemon,
  skipFirstRun,
  startUpdateFeed,
  startXvfb,
  tearDown,
  updateFixture,
  waitFor,
  watchPage,
  xdotool,
} from './harness.mjs';
import { quitFromTray, startTrayBus } from './tray_bus.mjs';

const fakeCorv = fakeCorvPath();
const fixture = updateFixture();
const { version: newVersion, packagePath } = fixture;
const oldDaemon = '0.9.9';
const chatModel = 'llama-3.1-8b';
const question = 'Which model suits a quiet evening?';
const answer = 'The small one: it answers fast and keeps the fans quiet.';

// Each start of the engine, the restart into the update too, may take a while on a busy machine.
const startTimeout = 60000;

let xvfb, bus, user, daemon, server, app, root, bin, tool;
const served = [];
const pageProblems = [];

// ---- the fake tool: its version answer and the runs it logged

const writeScenario = (version) => tool.write({ 'version.out': `corv ${version}\\n` });
const upRuns = () => tool.runs().filter((r) => r.args === 'up').map((r) => r.program);

// ---- the tray icon as the tray host receives it

// Decodes an 8-bit RGBA, non-interlaced PNG into {width, height, rgba}.
function decodePng(bytes) {
  let at = 8;
  let width = 0;
  let height = 0;
  const data = [];
  while (at < bytes.length) {
    const length = bytes.readUInt32BE(at);
    const type = bytes.toString('latin1', at + 4, at + 8);
    const body = bytes.subarray(at + 8, at + 8 + length);
    if (type === 'IHDR') {
      width = body.readUInt32BE(0);
      height = body.readUInt32BE(4);
      assert.deepEqual([body[8], body[9], body[12]], [8, 6, 0], 'an 8-bit RGBA PNG without interlacing');
    } else if (type === 'IDAT') {
      data.push(body);
    }
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const stride = width * 4;
  const rgba = Buffer.alloc(stride * height);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= 4 ? rgba[y * stride + x - 4] : 0;
      const b = y > 0 ? rgba[(y - 1) * stride + x] : 0;
      const c = x >= 4 && y > 0 ? rgba[(y - 1) * stride + x - 4] : 0;
      const paeth = () => {
        const p = a + b - c;
        const [pa, pb, pc] = [Math.abs(p - a), Math.abs(p - b), Math.abs(p - c)];
        return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      };
      const predictor = [0, a, b, (a + b) >> 1, filter === 4 ? paeth() : 0][filter];
      rgba[y * stride + x] = (line[x] + predictor) & 0xff;
    }
  }
  return { width, height, rgba };
}

const trayImages = Object.fromEntries(
  ['idle', 'serving', 'attention'].map((name) => [
    name,
    decodePng(readFileSync(new URL(`../../resources/tray-${name}.png`, import.meta.url))),
  ]),
);

// The item's IconPixmap entries (ARGB32 in network byte order) as [width, height, hex].
const pixmapScript = `
import json
from gi.repository import Gio, GLib
bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
def get(dest, path, iface, name):
    return bus.call_sync(dest, path, 'org.freedesktop.DBus.Properties', 'Get', GLib.Variant('(ss)', (iface, name)),
                         GLib.VariantType('(v)'), Gio.DBusCallFlags.NONE, 5000, None).unpack()[0]
items = get('org.kde.StatusNotifierWatcher', '/StatusNotifierWatcher', 'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems')
service, _, path = items[0].partition('/')
pixmaps = get(service, '/' + path if path else '/StatusNotifierItem', 'org.kde.StatusNotifierItem', 'IconPixmap')
print(json.dumps([[w, h, bytes(data).hex()] for w, h, data in pixmaps]))
`;

// Which of the tray's images the icon shows: the nearest by pixels at their own size.
async function trayIcon() {
  const out = await new Promise((resolve, reject) =>
    execFile('/usr/bin/python3', ['-c', pixmapScript], { env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: bus.address }, timeout: 10000 }, (err, stdout, stderr) =>
      err ? reject(new Error(stderr.trim() || err.message)) : resolve(stdout),
    ),
  );
  const { width, height } = trayImages.idle;
  const pixmap = JSON.parse(out).find(([w, h]) => w === width && h === height);
  if (!pixmap) return null;
  const argb = Buffer.from(pixmap[2], 'hex');
  const distance = ({ rgba }) => {
    let sum = 0;
    for (let i = 0; i < rgba.length; i += 4) {
      const alpha = rgba[i + 3];
      sum += Math.abs(argb[i] - alpha);
      // Colour under full transparency is not kept.
      if (alpha > 0) for (let k = 0; k < 3; k++) sum += Math.abs(argb[i + 1 + k] - rgba[i + k]);
    }
    return sum / rgba.length;
  };
  const ranked = Object.entries(trayImages)
    .map(([name, image]) => [name, distance(image)])
    .sort((x, y) => x[1] - y[1]);
  // A near match only: a different picture is far from all three.
  return ranked[0][1] < 8 ? ranked[0][0] : `unknown (${JSON.stringify(ranked)})`;
}

const trayShows = (name) =>
  waitFor(async () => (await trayIcon()) === name, { what: `the ${name} tray icon`, interval: 300 });

// ---- the page

const eval_ = (expression) => app.eval(expression);
const mainText = () => eval_(`document.querySelector('main')?.textContent ?? ''`);
const bannerText = () => eval_(`document.querySelector('[role="region"][aria-label="Update"] p')?.textContent ?? null`);
const dialogTitle = () => eval_(`document.querySelector('[role="dialog"] h2')?.textContent ?? null`);
const dialogText = () => eval_(`document.querySelector('[role="dialog"]')?.innerText ?? null`);
const wizardShown = () => eval_(`[...document.querySelectorAll('button')].some((b) => b.textContent.startsWith('skip setup'))`);

const press = (scope, label) => app.press(label, { scope, enabled: true });

async function openChat() {
  await eval_(`[...document.querySelectorAll('.sidebar-surface nav button')].find((b) => b.textContent === 'Chat').click()`);
  await waitFor(() => eval_(`!!document.querySelector('textarea[aria-label="Message"]')`), { what: 'the composer' });
}

// Opens the stored conversation titled by `question` and waits for both of its messages.
async function openConversation() {
  const item = `[...document.querySelectorAll('main li button')].find((b) => b.textContent.startsWith(${JSON.stringify(question)}))`;
  await waitFor(() => eval_(`!!${item}`), { what: 'the stored conversation' });
  await eval_(`${item}.click()`);
  await waitFor(async () => {
    const text = await mainText();
    return text.includes(question) && text.includes(answer);
  }, { what: 'the question and its answer' });
}

async function chat() {
  await openChat();
  await waitFor(
    () => eval_(`[...document.querySelectorAll('select[aria-label="Model"] option')].some((o) => o.value === 'local:${chatModel}')`),
    { what: 'the model list' },
  );
  daemon.queueChat({ lines: chatEvents({ reasoning: ['A calm machine ', 'wants a small model.'], content: answer.match(/.{1,12}/g) }), gapMs: 20 });
  await eval_(`document.querySelector('textarea[aria-label="Message"]').focus()`);
  await app.send('Input.insertText', { text: question });
  await waitFor(() => press('main', 'Send').then(() => true), { what: 'Send to turn on' });
  await waitFor(async () => (await mainText()).includes(answer), { what: 'the answer' });
  await waitFor(() => eval_(`[...document.querySelectorAll('main button')].some((b) => b.textContent === 'Send')`), {
    what: 'the answer to end',
  });
}

async function launch() {
  app = await App.launch(user, xvfb.display, [], {
    path: join(root, 'current', 'Corvane'),
    env: { ...tool.env, DBUS_SESSION_BUS_ADDRESS: bus.address },
    timeout: startTimeout,
    problems: pageProblems,
  });
}

before(async () => {
  xvfb = await startXvfb();
  bus = await startTrayBus();
  user = makeUser();
  root = installVersioned(user, fixture.from);

  // The daemon the application installed earlier, older than the one 1.0.1 carries.
  configureDaemon(user, defaultToken);
  installFakeTools(user, fakeCorv);
  bin = join(user.home, '.corvane', 'bin');
  tool = new FakeTool(user);
  writeScenario(oldDaemon);
  daemon = await startFakeDaemon({ port: 7777 });
  daemon.data.models = { models: [{ id: chatModel, state: 'ready', loaded: true, default: true }] };
  daemon.data.status = sampleStatus({
    version: oldDaemon,
    default_model: chatModel,
    update: { available: true, current: oldDaemon, latest: shippedDaemon, checked_at: new Date().toISOString() },
  });

  server = await startUpdateFeed(fixture, served);
  await launch();
});

after(() => tearDown({ app, daemon, server, bus, user, xvfb }));

// The steps of one journey: after a failed one the rest are skipped, as they
// would only wait on a page that is not there.
let failed = null;
function step(name, fn) {
  it(name, async (t) => {
    if (failed) return t.skip(`"${failed}" failed`);
    try {
      await fn();
    } catch (e) {
      failed = name;
      throw e;
    }
  });
}

describe('a user updates the application', () => {
  step('has finished the first run and chatted in 1.0.0, and is offered 1.0.1 in the banner and the tray', async () => {
    await skipFirstRun(app);
    await chat();
    await waitFor(async () => (await bannerText()) === `Corvane ${newVersion} is available (you have 1.0.0).`, {
      what: 'the banner offering the update',
    });
    await saveScreenshot(app, 'journey-update-banner');

    const offer = await bus.entryLabelled(`Update Corvane to ${newVersion}…`, { enabled: true });
    assert.ok(offer);
    await trayShows('attention');
    assert.deepEqual(pageProblems, []);
  });

  step('takes the offer from the tray with the window closed and restarts into 1.0.1', async () => {
    // Ctrl+W closes the window as its menu's Close Window does; the application stays in the tray.
    const window = await app.windowId();
    await xdotool(xvfb.display, ['windowfocus', '--sync', window]);
    await xdotool(xvfb.display, ['key', 'ctrl+w']);
    await waitFor(async () => (await app.visibility()) === 'hidden', { what: 'the window to close' });

    const offer = await bus.entryLabelled(`Update Corvane to ${newVersion}…`, { enabled: true });
    await bus.click(offer.id);
    await waitFor(async () => (await app.visibility()) === 'visible', { what: 'the window back' });
    await waitFor(async () => (await dialogTitle()) === `Update Corvane to ${newVersion}`, { what: 'the update dialog' });
    await saveScreenshot(app, 'journey-update-dialog');

    const pid = app.proc.pid;
    await press('[role="dialog"]', 'Update & restart');
    await waitFor(() => app.ws.readyState === WebSocket.CLOSED, { what: 'the restart', timeout: startTimeout });
    await app.connect({ timeout: startTimeout });
    await watchPage(app, pageProblems);

    assert.equal(app.proc.exitCode, null, 'the process did not end');
    assert.equal(readlinkSync(`/proc/${pid}/exe`), join(root, 'versions', newVersion, 'Corvane'));
    assert.equal(served.filter((p) => p === packagePath).length, 1);
  });

  step('says 1.0.1 is installed, upgrades the daemon it carries once, and the tray follows', async () => {
    await waitFor(async () => (await dialogTitle()) === `Corvane ${newVersion} is installed`, { what: 'the post-update dialog' });
    await waitFor(async () => ((await dialogText()) ?? '').includes(`Installed and restarted from ${join(bin, 'corv')}.`), {
      what: 'the daemon upgrade',
    });
    await saveScreenshot(app, 'journey-update-relaunched');
    assert.deepEqual(upRuns(), [join(bin, 'corv')]);

    // The daemon answers as the version 1.0.1 carries.
    writeScenario(shippedDaemon);
    daemon.data.status = sampleStatus({
      version: shippedDaemon,
      default_model: chatModel,
      update: { available: false, current: shippedDaemon, latest: shippedDaemon },
    });
    await press('[role="dialog"]', 'Done');
    await waitFor(async () => (await dialogText()) === null && (await bannerText()) === null, { what: 'the banner to clear' });

    // The new process put its own icon in the tray: no offer, no attention.
    await bus.entryLabelled(`Corvane ${shippedDaemon} · serving`);
    const menu = await bus.menu();
    assert.ok(!menu.some((e) => e.label.startsWith('Update ')), JSON.stringify(menu.map((e) => e.label)));
    await trayShows('serving');
    assert.deepEqual(pageProblems, []);
  });

  step('keeps the onboarding and the chats, also at the next start', async () => {
    const intact = async (moment) => {
      await waitFor(() => eval_(`!!document.querySelector('.sidebar-surface')`), { what: 'the sidebar' });
      assert.equal(await wizardShown(), false, `the first-run wizard is back ${moment}`);
      await openChat();
      await openConversation();
      await saveScreenshot(app, `journey-update-chat-${moment}`);
    };
    await intact('after-update');

    // Quit from the tray, then start as the launcher does, from current.
    assert.equal(await quitFromTray(bus, app), 0);
    await launch();
    await app.installHostCall();
    assert.deepEqual(await app.eval(`hostReply('app|version', {})`), { ok: true, value: newVersion });
    await intact('next-start');
    assert.equal(await dialogTitle(), null, 'the post-update dialog opened again');
    assert.deepEqual(upRuns(), [join(bin, 'corv')], 'the daemon upgrade ran again');
    assert.deepEqual(pageProblems, []);
  });
});
