// What the host does for the page's frame, in the real window under a window
// manager: clipboard writes from native menus, menus with accelerators, the
// window moved from a drag region, requests refused before they are sent, and
// the web channel across a reload.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { App, makeUser, readClipboard, sleep, startXvfb, tearDown, waitFor, xdotool } from './harness.mjs';

let xvfb, user, app;
const pageProblems = [];
before(async () => {
  xvfb = await startXvfb({ windowManager: true });
  user = makeUser();
  app = await App.launch(user, xvfb.display, [], { problems: pageProblems });
  await app.installHostCall();
  await waitFor(async () => (await app.visibility()) === 'visible', { what: 'visible' });
});
after(() => tearDown({ app, user, xvfb }));

const clipboardIs = (text) => waitFor(async () => (await readClipboard(xvfb.display)) === text, { what: `the clipboard to hold ${text}` });

// Pops a one-item native menu from the page; choosing the item runs `action`
// (page code) in the page. Resolves what the page saw.
async function fromNativeMenu(action) {
  await app.inPopup(
    () =>
      app.eval(`{
        window.__menuDone = hostCall('menu|new', { items: [{ id: 'copy', text: 'Copy node id', accelerator: 'CmdOrCtrl+Shift+C' }] })
          .then((rid) => hostCall('menu|popup', { rid }))
          .then(async (id) => (id === 'copy' ? String(await (${action})()) : 'dismissed'))
          .catch((e) => 'failed: ' + e.message);
        undefined;
      }`),
    'Down',
    'Return',
  );
  return app.eval('window.__menuDone');
}

describe('clipboard', () => {
  const cases = [
    ['the clipboard interface', 'node-7f3a', "() => navigator.clipboard.writeText('node-7f3a').then(() => true)"],
    [
      "the document's copy command",
      'key-91c2',
      `() => {
        const area = document.createElement('textarea');
        area.value = 'key-91c2';
        document.body.appendChild(area);
        area.select();
        try { return document.execCommand('copy'); } finally { area.remove(); }
      }`,
    ],
  ];
  for (const [how, text, action] of cases) {
    it(`takes a write through ${how} from a native menu's action`, async () => {
      assert.equal(await fromNativeMenu(action), 'true');
      await clipboardIs(text);
    });
  }

  it('refuses the page every read', async () => {
    await app.eval("navigator.clipboard.writeText('secret-in-clipboard')");
    await clipboardIs('secret-in-clipboard');
    const read = await app.eval("navigator.clipboard.readText().then((t) => 'read ' + t, (e) => 'refused ' + e.name)");
    assert.match(read, /^refused /);
    const pasted = await app.eval(`(() => {
      const area = document.createElement('textarea');
      document.body.appendChild(area);
      area.focus();
      const ok = document.execCommand('paste');
      const got = area.value;
      area.remove();
      return [ok, got];
    })()`);
    assert.deepEqual(pasted, [false, '']);
  });
});

describe("the engine's own menu", () => {
  it('holds only Copy on selected read-only text', async () => {
    await app.eval(`{
      document.body.insertAdjacentHTML('beforeend', '<p id="test-selected" style="user-select:text;position:fixed;left:300px;top:300px">node-id-42</p>');
      const range = document.createRange();
      range.selectNodeContents(document.getElementById('test-selected'));
      getSelection().removeAllRanges();
      getSelection().addRange(range);
    }`);
    // The last entry of the menu is its only one: Copy (an engine menu would end in Inspect or Unselect).
    await app.inPopup(async () => {
      await app.pointAt('#test-selected');
      await xdotool(xvfb.display, ['click', 3]);
    }, 'Up', 'Return');
    await clipboardIs('node-id-42');
    await app.eval("getSelection().removeAllRanges(); document.getElementById('test-selected').remove()");
  });
});

describe('native menus', () => {
  it('refuses a malformed accelerator through the channel', async () => {
    const r = await app.eval("hostReply('menu|new', { items: [{ id: 'a', text: 'A', accelerator: 'CmdOrCtrl+Comma' }] })");
    assert.deepEqual(r, { ok: false, value: 'invalid accelerator "CmdOrCtrl+Comma" of menu item 1: unknown key "Comma"' });
  });
});

describe('window', () => {
  it('moves with the pointer dragged from a drag region', async () => {
    await app.eval(`document.body.insertAdjacentHTML('afterbegin',
      '<div id="test-strip" data-drag-region style="position:fixed;top:0;left:0;right:0;height:44px;z-index:99"></div>')`);
    const { before, after } = await app.dragBy('#test-strip', 60, 40);
    assert.deepEqual([after.x - before.x, after.y - before.y], [60, 40]);
    assert.equal(await app.eval('window.screenX !== undefined'), true);
    await app.eval("document.getElementById('test-strip').remove()");
  });
});

describe('http', () => {
  it('refuses a request that would carry a second header line, with a text that shows no URL', async () => {
    const url = 'http://127.0.0.1:7777/api/v1/status?token=t0k3n';
    const refused = [
      [{ method: 'GET', headers: [['Authorization', 'Bearer b\r\nInjected: 1']] }, 'invalid header value for "Authorization": holds a carriage return, line feed or NUL'],
      [{ method: 'GET\r\nX-Evil: 1', headers: [] }, 'invalid method: not an HTTP token'],
      [{ method: 'POST', headers: [['Content-Length', '0']] }, 'forbidden header name "Content-Length": the host sets it'],
    ];
    for (const [cfg, text] of refused) {
      const r = await app.eval(`hostReply('http|fetch', ${JSON.stringify({ clientConfig: { ...cfg, url, data: null } })})`);
      assert.deepEqual(r, { ok: false, value: text });
    }
  });
});

describe('the web channel', () => {
  it("drops answers to the earlier document's calls after a reload, and answers the new one's", async () => {
    // Calls still under way when the page reloads are answered into the new document.
    await app.eval(`window.__earlier = true;
      window.__corvaneBridge.then((h) => {
        let i = 0;
        (function more() {
          for (let n = 0; n < 20; n++) h.call(-1e15 - i++, 'app|version', '{}');
          setTimeout(more, 1);
        })();
      }), undefined`);
    await sleep(200);
    await app.send('Page.reload');
    await waitFor(() => app.eval(`!window.__earlier && document.readyState === 'complete'`), { what: 'the new document' });
    await app.installHostCall();
    assert.equal((await app.eval(`hostReply('app|version')`)).ok, true);
    await sleep(500);
    assert.deepEqual(pageProblems, []);
  });
});
