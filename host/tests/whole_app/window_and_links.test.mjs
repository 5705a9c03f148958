// The executable's start-up rules, second launches and enrolment links, seen
// from the page inside the real window.
import assert from 'node:assert/strict';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { defaultToken, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { App, configureDaemon, makeUser, onboardUser, runOnce, startXvfb, sleep, waitFor } from './harness.mjs';

let xvfb;
before(async () => {
  xvfb = await startXvfb();
});
after(() => xvfb?.stop());

async function withApp(args, prepare, body) {
  const user = makeUser();
  prepare?.(user);
  const app = await App.launch(user, xvfb.display, args);
  try {
    await body(app, user);
  } finally {
    await app.stop();
    user.cleanup();
  }
}

// Collects the host's events in the page, as the page's own listeners would get them.
async function recordEvents(app) {
  await app.eval(`window.__corvaneBridge.then((h) => {
    window.__events = [];
    h.event.connect((name, payload) => window.__events.push([name, JSON.parse(payload)]));
  })`);
}

describe('start-up', () => {
  it('shows the themed page in the window without --minimized', async () => {
    await withApp([], null, async (app) => {
      await waitFor(async () => (await app.visibility()) === 'visible', { what: 'visible' });
      assert.equal(await app.eval('document.title'), 'Corvane');
      assert.equal(await app.eval('getComputedStyle(document.body).backgroundColor'), 'rgb(11, 14, 20)');
      const img = await waitFor(() => app.eval('(() => { const i = document.querySelector("img"); return i && i.complete && i.naturalWidth ? [i.naturalWidth, i.naturalHeight, i.alt] : null })()'), { what: 'the wordmark' });
      assert.deepEqual(img, [432, 96, 'corvane']);
      assert.equal(await app.eval('window.innerWidth >= 940 && window.innerHeight >= 500'), true);
    });
  });

  const hiddenCases = [
    ['--minimized', ['--minimized'], null],
    ['the marker file', [], (u) => {
      mkdirSync(u.appConfig, { recursive: true });
      writeFileSync(join(u.appConfig, 'start-minimized'), '');
    }],
  ];
  for (const [name, args, prepare] of hiddenCases) {
    it(`stays hidden with ${name}`, async () => {
      await withApp(args, prepare, async (app) => {
        await sleep(1000);
        assert.equal(await app.visibility(), 'hidden');
      });
    });
  }

  it('shows the window when the marker path is a folder', async () => {
    const prepare = (u) => mkdirSync(join(u.appConfig, 'start-minimized'), { recursive: true });
    await withApp([], prepare, async (app) => {
      await waitFor(async () => (await app.visibility()) === 'visible', { what: 'visible' });
    });
  });

  it('shows a hidden window for an accepted start-up link', async () => {
    const prepare = (u) => {
      mkdirSync(u.appConfig, { recursive: true });
      writeFileSync(join(u.appConfig, 'start-minimized'), '1\n');
    };
    await withApp(['corvane://enroll?code=STARTCODE1'], prepare, async (app) => {
      await waitFor(async () => (await app.visibility()) === 'visible', { what: 'visible' });
    });
  });

  it('ignores a rejected start-up link with one line on standard error', async () => {
    await withApp(['corvane://enroll?code=%41BCDEFGH'], null, async (app) => {
      await waitFor(() => app.stderr.includes('deep link ignored (not corvane://enroll?code=\u2026): corvane://enroll?code=%41BCDEFGH\n'), { what: 'the ignored line' });
    });
  });
});

describe('second launch', () => {
  it('exits 0 and brings the hidden window forward', async () => {
    await withApp(['--minimized'], null, async (app, user) => {
      assert.equal(await app.visibility(), 'hidden');
      const second = await runOnce(user, xvfb.display, []);
      assert.equal(second.code, 0);
      await waitFor(async () => (await app.visibility()) === 'visible', { what: 'visible' });
    });
  });

  it('leaves the window alone when it passes --minimized', async () => {
    await withApp(['--minimized'], null, async (app, user) => {
      const second = await runOnce(user, xvfb.display, ['--minimized']);
      assert.equal(second.code, 0);
      await sleep(800);
      assert.equal(await app.visibility(), 'hidden');
    });
  });

  it('hands an enrolment link to the running instance', async () => {
    await withApp(['--minimized'], null, async (app, user) => {
      await recordEvents(app);
      const second = await runOnce(user, xvfb.display, ['corvane://enroll?code=ABCDEFGH']);
      assert.equal(second.code, 0);
      const events = await waitFor(() => app.eval('window.__events.filter((e) => e[0] === "deep-link")').then((e) => e.length && e), { what: 'the deep-link event' });
      assert.deepEqual(events, [['deep-link', { kind: 'enroll', code: 'ABCDEFGH' }]]);
      await waitFor(async () => (await app.visibility()) === 'visible', { what: 'visible' });
      // The page takes the code it was told about, so a reload does not bring it back.
      const take = `window.__corvaneBridge.then((h) => new Promise((resolve) => {
        const id = 5e6 + Math.floor(Math.random() * 1e6);
        h.replied.connect((rid, ok, payload) => { if (rid === id) resolve([ok, JSON.parse(payload)]); });
        h.call(id, 'take_deep_link', '{}');
      }))`;
      await waitFor(async () => JSON.stringify(await app.eval(take)) === '[true,null]', { what: 'the code taken' });
    });
  });

  it('opens Home with the code again for the same link, after the user moved on and cleared it', async () => {
    const user = makeUser();
    configureDaemon(user, defaultToken);
    const daemon = await startFakeDaemon({ port: 7777 });
    let app;
    try {
      await onboardUser(user, xvfb.display);
      app = await App.launch(user, xvfb.display, []);
      const field = `document.querySelector('main .home-page input[placeholder="claim / invite code"]')`;
      const homeWithCode = (code) =>
        waitFor(async () => (await app.eval(`${field}?.value ?? null`)) === code, { what: `Home with the code "${code}"` });
      await waitFor(() => app.eval(`document.querySelector('.sidebar-surface > div:last-child')?.textContent.startsWith('Serving')`), {
        what: 'the serving state',
      });
      const link = 'corvane://enroll?code=SAMECODE12';
      assert.equal((await runOnce(user, xvfb.display, [link])).code, 0);
      await homeWithCode('SAMECODE12');

      // The user empties the field with the keyboard and moves to Chat.
      await app.eval(`${field}.focus(), ${field}.select()`);
      for (const type of ['keyDown', 'keyUp']) {
        await app.send('Input.dispatchKeyEvent', { type, key: 'Backspace', code: 'Backspace', windowsVirtualKeyCode: 8 });
      }
      await homeWithCode('');
      await app.eval(`[...document.querySelectorAll('.sidebar-surface nav button')].find((b) => b.textContent === 'Chat').click()`);
      await waitFor(() => app.eval(`!document.querySelector('main .home-page')`), { what: 'the Chat screen' });

      assert.equal((await runOnce(user, xvfb.display, [link])).code, 0);
      await homeWithCode('SAMECODE12');
    } finally {
      await app?.stop();
      await daemon.close();
      user.cleanup();
    }
  });

  it('rejects a percent-encoded code but still brings the window forward', async () => {
    await withApp(['--minimized'], null, async (app, user) => {
      await recordEvents(app);
      const second = await runOnce(user, xvfb.display, ['corvane://enroll?code=%41BCDEFGH']);
      assert.equal(second.code, 0);
      await waitFor(() => app.stderr.includes('deep link ignored (not corvane://enroll?code=\u2026): corvane://enroll?code=%41BCDEFGH'), { what: 'the ignored line' });
      await waitFor(async () => (await app.visibility()) === 'visible', { what: 'visible' });
      assert.deepEqual(await app.eval('window.__events.filter((e) => e[0] === "deep-link")'), []);
    });
  });

  it('after the first instance quits, a new launch becomes the first instance', async () => {
    const user = makeUser();
    try {
      const first = await App.launch(user, xvfb.display, ['--minimized']);
      await first.stop();
      const again = await App.launch(user, xvfb.display, []);
      await waitFor(async () => (await again.visibility()) === 'visible', { what: 'visible' });
      await again.stop();
    } finally {
      user.cleanup();
    }
  });
  it('a termination signal ends the application cleanly and keeps what the page just stored', async () => {
    const user = makeUser();
    try {
      const first = await App.launch(user, xvfb.display, ['--minimized']);
      await first.eval(`localStorage.setItem('corvane.probe', 'kept')`);
      first.proc.kill('SIGTERM');
      assert.equal(await first.exited, 0);
      const again = await App.launch(user, xvfb.display, ['--minimized']);
      try {
        assert.equal(await again.eval(`localStorage.getItem('corvane.probe')`), 'kept');
      } finally {
        await again.stop();
      }
    } finally {
      user.cleanup();
    }
  });
});
