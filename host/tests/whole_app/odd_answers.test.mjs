// A daemon that leaves fields out and puts odd entries in its lists, in its
// answers and on its event stream: every screen of the real window is opened
// with the page's errors watched; the frame stays and no screen shows
// "undefined", "NaN" or "[object Object]". Screenshots go to $CORVANE_SCREENSHOTS.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { defaultToken, oddAnswers, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { App, configureDaemon, makeUser, onboardUser, saveScreenshot, sleep, startXvfb, tearDown, waitFor } from './harness.mjs';

let xvfb, user, app, daemon;
const pageProblems = [];

const sidebarShown = () => app.eval(`!!document.querySelector('.sidebar-surface nav')`);
const footerText = () => app.eval(`document.querySelector('.sidebar-surface > div:last-child')?.textContent ?? ''`);
const currentScreen = () => app.eval(`document.querySelector('.sidebar-surface nav [aria-current="page"]')?.textContent ?? null`);

// What the window shows of `where` that a reader should never see.
async function oddTexts(where) {
  const shown = await app.eval('document.body.innerText');
  const found = [...shown.matchAll(/.{0,40}(undefined|NaN|\[object Object\]).{0,40}/g)].map(([odd]) => `${where}: "${odd}"`);
  if (shown.includes('This screen ran into a problem')) found.push(`${where}: the screen failed`);
  return found;
}

before(async () => {
  xvfb = await startXvfb();
  user = makeUser();
  configureDaemon(user, defaultToken);
  daemon = await startFakeDaemon({ port: 7777 });
  oddAnswers(daemon);
  await onboardUser(user, xvfb.display);
  app = await App.launch(user, xvfb.display, [], { problems: pageProblems });
});
after(() => tearDown({ app, daemon, user, xvfb }));

describe('a daemon with odd answers', () => {
  it('leaves the frame standing with its live state, also through odd events on the stream', async () => {
    await waitFor(async () => (await footerText()).startsWith('Serving'), { what: 'the serving state' });
    await daemon.waitForStreams(1);
    const odd = [null, 7, 'text', []];
    await daemon.pushEvent('status', daemon.data.status);
    for (const payload of odd) {
      for (const name of ['status', 'request_started', 'request_finished', 'activity', 'update_available']) {
        await daemon.pushEvent(name, payload);
      }
    }
    await daemon.pushEvent('request_started', { id: 'r9', kind: 'chat' });
    await daemon.pushEvent('activity', { time: 't', message: { text: 'm' } });
    // The doing line: the count without a model, then what is known of the other entries.
    await waitFor(async () => /^Serving\?2 requests \+4 more/.test(await footerText()), { what: 'the doing line' });
    assert.equal(await sidebarShown(), true);
  });

  it('draws every screen with what is known', async () => {
    const problems = [];
    for (const label of ['Home', 'Chat', 'Decide', 'Models', 'Earnings', 'Activity', 'Settings']) {
      await app.eval(`[...document.querySelectorAll('.sidebar-surface nav button')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`);
      await waitFor(async () => (await currentScreen()) === label && (await app.mainText()) !== '', { what: `the ${label} screen` });
      // Long enough for the screen's own requests to be answered.
      await sleep(1500);
      if (label === 'Activity') {
        for (const tab of ['requests', 'model events', 'daemon log']) {
          await app.press(tab, { scope: 'main [role="group"]' });
          await sleep(300);
          problems.push(...(await oddTexts(`Activity, ${tab}`)));
          await saveScreenshot(app, `odd-activity-${tab.replace(' ', '-')}`);
        }
      } else {
        problems.push(...(await oddTexts(label)));
        await saveScreenshot(app, `odd-${label.toLowerCase()}`);
      }
      assert.equal(await sidebarShown(), true, `the sidebar went away on ${label}`);
    }
    assert.deepEqual(problems, []);
  });

  it('logged no page error', () => {
    assert.deepEqual(pageProblems, []);
  });
});
