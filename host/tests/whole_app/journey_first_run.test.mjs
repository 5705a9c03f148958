// A user's first run, end to end in the real window with a desktop's tray: a
// fresh profile, the application with the fake `corv` / `vaned` shipped beside
// it. The wizard finds no daemon, installs the shipped one and starts it,
// suggests a model that fits, downloads it with progress, takes the code of an
// invite link handed over by a second launch and ends on Chat, where an answer
// streams with its reasoning. Quit from the tray and started again, the
// application opens on Home, without the wizard, with the conversation kept.
// A daemon the user installed by hand is adopted: the wizard moves on by itself
// and installs nothing. Screenshots go to $CORVANE_SCREENSHOTS when it is set.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chatEvents, defaultToken, sampleCatalogEntry, sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { gate } from '../../../ui/tests/e2e/lib.mjs';
import {
  App,
  appPath,
  configureDaemon,
  fakeCorvPath,
  FakeTool,
  makeUser,
  runOnce,
  saveScreenshot,
  shipBeside,
  shippedDaemon,
  startXvfb,
  waitFor,
} from './harness.mjs';
import { quitFromTray, startTrayBus } from './tray_bus.mjs';

const fakeCorv = fakeCorvPath();
// The daemon version the build carries.

const GiB = 1024 ** 3;
let xvfb, bus;

before(async () => {
  xvfb = await startXvfb();
  bus = await startTrayBus();
});
after(() => {
  bus?.stop();
  xvfb?.stop();
});

// One user's session: the profile, the runs of the fake tool, the daemon once
// it is up, the application and what its page logged.
class Session {
  constructor(tag) {
    this.tag = tag;
    this.user = makeUser();
    this.tool = new FakeTool(this.user);
    this.problems = [];
    this.app = null;
    this.daemon = null;
  }

  // A copy of the executable with the fake tool and daemon shipped beside it.
  ship() {
    this.appPath = shipBeside(this.user, appPath, fakeCorv);
  }

  env(extra = {}) {
    return { ...this.tool.env, DBUS_SESSION_BUS_ADDRESS: bus.address, ...extra };
  }

  async launch(extraEnv) {
    this.app = await App.launch(this.user, xvfb.display, [], { path: this.appPath, env: this.env(extraEnv), problems: this.problems });
  }

  // The fake tool's runs as {program, args}.
  runs() {
    return this.tool.runs().map(({ program, args }) => ({ program, args }));
  }

  // What `corv up` leaves behind: the daemon's configuration and token, and the daemon answering.
  async daemonUp(status) {
    configureDaemon(this.user, defaultToken);
    this.daemon = await startFakeDaemon({ port: 7777 });
    this.daemon.data.status = status;
    return this.daemon;
  }

  text() {
    return this.app.eval(`document.body.textContent`);
  }

  shows(text, timeout = 20000) {
    return waitFor(async () => (await this.text()).includes(text), { timeout, what: `"${text}" on the page` });
  }

  // Clicks the enabled button whose text is `label` (a string, or a pattern to match).
  press(label) {
    const test = label instanceof RegExp ? `${label}.test(x.textContent)` : `x.textContent === ${JSON.stringify(label)}`;
    return this.app.eval(`(() => {
      const b = [...document.querySelectorAll('button')].find((x) => ${test} && !x.disabled);
      if (!b) throw new Error('no enabled button ' + ${JSON.stringify(String(label))});
      b.click();
    })()`);
  }

  screenshot(name) {
    return saveScreenshot(this.app, `first-run-${this.tag}-${name}`);
  }

  async end() {
    await this.app?.stop();
    await this.daemon?.close();
    this.user.cleanup();
  }
}

const unenrolledStatus = () =>
  sampleStatus({ enrolled: false, default_model: null, hardware: { os: 'linux', ram_mb: 32768, gpus: [] } });

describe('a first run with the daemon the application carries', () => {
  const s = new Session('shipped');
  const installed = join(s.user.home, '.corvane', 'bin');
  after(() => s.end());

  it('installs the shipped daemon and starts it', async () => {
    s.ship();
    await s.launch();
    await s.shows('Setup takes about two minutes.');
    await s.screenshot('1-welcome');
    await s.press('Get started');
    await s.shows(`Installs vaned ${shippedDaemon} into ${installed}`);
    await s.screenshot('2-daemon');
    await s.press('Install & start');

    const up = await waitFor(() => s.runs().find((r) => r.args.startsWith('up') && !r.args.includes('--help')), {
      what: 'corv up',
    });
    assert.deepEqual(up, { program: join(installed, 'corv'), args: 'up --default-model none' });
    for (const name of ['corv', 'vaned']) {
      assert.ok(readFileSync(join(installed, name)).equals(readFileSync(fakeCorv)), `${name} installed`);
    }
    await s.screenshot('2-daemon-starting');

    const daemon = await s.daemonUp(unenrolledStatus());
    daemon.data.liveModels = true;
    daemon.data.downloadStep = 0.15;
    daemon.data.catalog = {
      models: [sampleCatalogEntry('tiny-chat', GiB), sampleCatalogEntry('mid-chat', 3 * GiB), sampleCatalogEntry('big-chat', 12 * GiB)],
    };
    await s.shows(`Running — v${daemon.data.status.version}`);
    await s.screenshot('2-daemon-running');
    await s.shows('Pick your first model.');
  });

  it('suggests a model that fits and downloads it with progress shown', async () => {
    await s.shows('mid chat');
    assert.doesNotMatch(await s.text(), /big chat/);
    await s.screenshot('3-model');
    await s.app.eval(`[...document.querySelectorAll('li')].find((l) => l.textContent.includes('tiny chat')).querySelector('button').click()`);

    // The bar and its figures follow the download as it advances.
    const percents = new Set();
    const percent = () =>
      s.app.eval(`(() => {
        const m = /· (\\d+)% —/.exec(document.querySelector('[data-download="tiny-chat"]')?.textContent ?? '');
        return m ? Number(m[1]) : null;
      })()`);
    await waitFor(
      async () => {
        const p = await percent();
        if (p !== null && p > 0 && p < 100) percents.add(p);
        return percents.size >= 2;
      },
      { what: 'the download to show its progress' },
    );
    await s.screenshot('3-model-downloading');
    await s.shows('✓ tiny-chat is ready', 30000);
    await waitFor(() => s.runs().some((r) => r.args === 'up --default-model tiny-chat'), { what: 'the start with the chosen model' });
    assert.equal(s.daemon.requests('/api/v1/models/tiny-chat/load', 'POST').length, 1);
    assert.equal(s.daemon.requests('/api/v1/models/tiny-chat/download', 'POST').length, 1);
    await s.screenshot('3-model-ready');
    await s.press('Continue');
    await s.shows('Sign in to connect this computer');
    await s.screenshot('4-mesh');
  });

  it('enrols with the code of an invite link handed over by a second launch and ends on Chat', async () => {
    const second = await runOnce(s.user, xvfb.display, ['corvane://enroll?code=INVITE-2468'], { path: s.appPath, env: s.env() });
    assert.equal(second.code, 0, second.stderr);
    await s.shows('Opened from an invite link');
    assert.equal(await s.app.eval(`document.querySelector('input').value`), 'INVITE-2468');
    await s.screenshot('4-mesh-invite');
    // Answered once the daemon's status says enrolled.
    const enrolment = gate();
    s.daemon.script('POST', '/api/v1/enroll', { until: enrolment.opened, body: { ok: true } });
    await s.press('Join');
    await waitFor(() => s.daemon.requests('/api/v1/enroll', 'POST').length === 1, { what: 'the enrolment' });
    s.daemon.data.status = { ...s.daemon.data.status, enrolled: true };
    enrolment.release();
    assert.deepEqual(JSON.parse(s.daemon.requests('/api/v1/enroll', 'POST')[0].body), { claim_code: 'INVITE-2468' });
    await s.shows("You're on the mesh.");
    await s.screenshot('5-done');
    await s.press('Open Corvane');
    await waitFor(() => s.app.eval(`document.querySelector('.sidebar-surface [aria-current="page"]')?.textContent`).then((t) => t === 'Chat'), {
      what: 'the Chat screen',
    });
  });

  it('streams an answer with its reasoning', async () => {
    await waitFor(() => s.app.eval(`!!document.querySelector('select[aria-label="Model"] option[value="local:tiny-chat"]')`), {
      what: 'the installed model in the model list',
    });
    s.daemon.queueChat({
      lines: chatEvents({
        reasoning: ['The user says hello; ', 'greet them back ', 'and offer help.'],
        content: 'Hello! Your node is set up. **What shall we try first?**'.match(/.{1,6}/g),
      }),
      gapMs: 80,
      hold: true, // the answer stays under way, "Thinking" with it, until released
    });
    await s.app.sendMessage('Hello there');
    await s.shows('Thinking');
    await s.screenshot('6-chat-streaming');
    await waitFor(() => s.daemon.chat.held.length === 1, { what: 'the answer held before its end' });
    s.daemon.releaseChat();
    await waitFor(() => s.app.eval(`[...document.querySelectorAll('main button')].some((b) => b.textContent === 'Send')`), {
      what: 'the answer to end',
    });
    await s.shows('What shall we try first?');
    await s.press(/^Thought for/);
    await s.shows('greet them back and offer help.');
    await s.screenshot('6-chat-answer');
    assert.equal(s.daemon.chat.requests.at(-1).body.model, 'tiny-chat');
    assert.equal(await s.app.eval(`document.querySelector('.chat-md strong')?.textContent`), 'What shall we try first?');
  });

  it('quits from the tray and starts again on Home, without the wizard, with the conversation kept', async () => {
    assert.equal(await quitFromTray(bus, s.app), 0);
    assert.deepEqual(s.problems, []);

    await s.launch();
    await waitFor(() => s.app.eval(`document.querySelector('.sidebar-surface [aria-current="page"]')?.textContent`).then((t) => t === 'Home'), {
      what: 'Home',
    });
    assert.doesNotMatch(await s.text(), /Setup takes about two minutes|Get started/);
    await waitFor(() => s.app.eval(`document.querySelector('main h1')?.textContent`).then((t) => t === 'Serving'), {
      what: 'Home to show the node serving',
    });
    await s.screenshot('7-home-after-restart');
    await s.app.eval(`[...document.querySelectorAll('.sidebar-surface nav button')].find((b) => b.textContent === 'Chat').click()`);
    const conversation = `[...document.querySelectorAll('main li button')].find((b) => b.textContent.startsWith('Hello there'))`;
    await waitFor(() => s.app.eval(`!!${conversation}`), { what: 'the conversation in the list' });
    await s.app.eval(`${conversation}.click()`);
    await s.shows('What shall we try first?');
    await s.screenshot('7-chat-after-restart');
    // The daemon was installed once; nothing asks for the wizard's steps again.
    assert.equal(s.runs().filter((r) => r.args === 'up --default-model none').length, 1);
    assert.equal(s.daemon.requests('/api/v1/enroll', 'POST').length, 1);
    assert.deepEqual(s.problems, []);
  });
});

describe('a first run with a daemon the user installed by hand', () => {
  // The user's own install on PATH, the same version as the one the application carries.
  function installByHand(s) {
    const dir = join(s.user.root, 'own-bin');
    mkdirSync(dir);
    copyFileSync(fakeCorv, join(dir, 'corv'));
    copyFileSync(fakeCorv, join(dir, 'vaned'));
    s.tool.write(`[${dir}]\nversion.out=corv ${shippedDaemon}\\n\n`);
    return dir;
  }

  // The user runs `corv up` in a terminal.
  const upByHand = (s, dir) =>
    new Promise((resolve, reject) => {
      const p = spawn(join(dir, 'corv'), ['up'], { env: { ...process.env, ...s.tool.env }, stdio: 'ignore' });
      p.on('exit', (code) => (code === 0 ? resolve() : reject(new Error(`corv up exited with ${code}`))));
    });

  const cases = [
    ['already answering when the application starts', true],
    ['brought up by hand while the wizard waits', false],
  ];
  for (const [i, [name, answering]] of cases.entries()) {
    it(`moves on by itself with a daemon ${name}`, async () => {
      const s = new Session(`by-hand-${i + 1}`);
      try {
        s.ship();
        const dir = installByHand(s);
        if (answering) {
          await upByHand(s, dir);
          await s.daemonUp(unenrolledStatus());
        }
        await s.launch({ PATH: `${dir}:${process.env.PATH}` });
        await s.shows('Setup takes about two minutes.');
        await s.press('Get started');
        if (!answering) {
          await s.shows(`Uses your existing install ${shippedDaemon}`);
          assert.match(await s.text(), new RegExp(`${join(dir, 'corv')}`));
          await s.screenshot('2-daemon-found');
          await upByHand(s, dir);
          await s.daemonUp(unenrolledStatus());
        }
        await s.shows(`Running — v${s.daemon.data.status.version}`);
        await s.screenshot('2-daemon-running');
        await s.shows('Pick your first model.');
        // The application started nothing and installed nothing of its own.
        assert.deepEqual(
          s.runs().filter((r) => r.args.startsWith('up')),
          [{ program: join(dir, 'corv'), args: 'up' }],
        );
        assert.equal(existsSync(join(s.user.home, '.corvane', 'bin')), false);
        assert.deepEqual(s.problems, []);
      } finally {
        await s.end();
      }
    });
  }
});
