// The Chat screen in the real window against the fake daemon: an answer with
// its reasoning streams in the engine of the application without a page error,
// pictures attached through the file chooser go out with the message, the
// conversation is in corvane.db after a restart, and an answer made of
// script-injection payloads runs nothing and makes the page fetch nothing. The
// page's content security policy refuses what the page must never do and
// leaves the channel and the body URLs working. Screenshots go to
// $CORVANE_SCREENSHOTS when it is set.
import assert from 'node:assert/strict';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { chatEvents, defaultToken, sampleStatus, startFakeDaemon } from '../../../ui/tests/e2e/fake-daemon.mjs';
import { injectionCorpus, injectionTitle, solidPng } from '../../../ui/tests/e2e/fixtures.mjs';
import { App, configureDaemon, makeUser, saveScreenshot, sleep, startXvfb, tearDown, waitFor, watchPage } from './harness.mjs';

let xvfb, user, app, daemon;
const pageProblems = [];
const requested = [];

const model = (id, over = {}) => ({ id, state: 'ready', loaded: true, default: false, pinned: false, origin: 'user', ...over });

// Uncaught errors, rejected promises, console errors and engine log errors
// (the daemon's port included); every request the page makes; and what the
// page's policy refused.
async function watchChatPage(a) {
  await watchPage(a, pageProblems, { strict: true, requests: requested });
  await a.eval(`addEventListener('securitypolicyviolation', (e) => (window.__violations ??= []).push(e.violatedDirective + ' ' + e.blockedURI)), true`);
}

const violations = async () => (await app.eval('window.__violations ?? []')) ?? [];

async function launch() {
  app = await App.launch(user, xvfb.display, []);
  await watchChatPage(app);
}

async function restart() {
  await app.stop();
  await launch();
  await waitFor(() => app.eval(`!!document.querySelector('.sidebar-surface')`), { what: 'the sidebar' });
}

const mainText = () => app.mainText();

async function openChat() {
  await app.eval(`[...document.querySelectorAll('.sidebar-surface nav button')].find((b) => b.textContent === 'Chat').click()`);
  await waitFor(() => app.eval(`!!document.querySelector('textarea[aria-label="Message"]')`), { what: 'the composer' });
  // Send turns on once the daemon's model list is in and a model is chosen.
  await waitFor(() => app.eval(`!![...document.querySelectorAll('select[aria-label="Model"] option')].find((o) => o.value === 'local:' + ${JSON.stringify(currentModel)})`), {
    what: 'the model list',
  });
}

let currentModel = 'llama-3.1-8b';

// Types as the user does (input events through the engine), then presses Enter.
const send = (text) => app.sendMessage(text);

const sendDone = () =>
  waitFor(() => app.eval(`[...document.querySelectorAll('main button')].some((b) => b.textContent === 'Send')`), { what: 'the answer to end' });

const shown = (text) => waitFor(async () => (await mainText()).includes(text), { what: `"${text}" on the screen` });

const screenshot = (name) => saveScreenshot(app, `chat-${name}`);

const markdownAnswer = [
  'Here is a **function** and a table.',
  '',
  '```python',
  'def greet(name):',
  '    return f"Hello, {name}!"',
  '```',
  '',
  '| model | size | speed |',
  '| --- | ---: | ---: |',
  '| llama-3.1-8b | 4.9 GB | 42 tok/s |',
  '| qwen-2.5-7b | 4.7 GB | 45 tok/s |',
  '',
  '- one point',
  '- another, with `code`',
  '',
  'See [the docs](https://docs.example.org/chat).',
].join('\n');

const leak = 'http://127.0.0.1:7777/leak';
const corpus = injectionCorpus(leak);

before(async () => {
  xvfb = await startXvfb({ windowManager: true });
  user = makeUser();
  configureDaemon(user, defaultToken);
  daemon = await startFakeDaemon({ port: 7777 });
  daemon.data.models = { models: [model('llama-3.1-8b', { default: true }), model('vision-7b', { image_input: true })] };
  daemon.data.status = sampleStatus({ default_model: 'llama-3.1-8b' });
  await launch();
  await app.eval(`localStorage.setItem('corvane.onboarded', '1')`);
  await restart();
});
after(() => tearDown({ app, daemon, user, xvfb }));

describe('the page policy', () => {
  it('refuses connections, pictures, style sheets and inline script the page must never use', async () => {
    try {
      const outcome = await app.eval(`(async () => {
        const reached = await fetch('http://127.0.0.1:7777/direct').then(() => 'reached', () => 'refused');
        const img = new Image();
        const loaded = await new Promise((r) => { img.onload = () => r('loaded'); img.onerror = () => r('refused'); img.src = '${leak}/pixel.png'; });
        const sheet = document.createElement('link');
        sheet.rel = 'stylesheet';
        const styled = await new Promise((r) => { sheet.onload = () => r('loaded'); sheet.onerror = () => r('refused'); sheet.href = '${leak}/sheet.css'; document.head.append(sheet); });
        sheet.remove();
        document.body.insertAdjacentHTML('beforeend', '<img src="data:image/png;base64,xx" onerror="window.__pwned = 1">');
        await new Promise((r) => setTimeout(r, 200));
        return { reached, loaded, styled, pwned: window.__pwned ?? null };
      })()`);
      assert.deepEqual(outcome, { reached: 'refused', loaded: 'refused', styled: 'refused', pwned: null });
      assert.ok(!daemon.log.some((r) => r.path === '/direct' || r.path.startsWith('/leak')), 'the page reached the daemon itself');
      const refused = await violations();
      assert.ok(refused.some((v) => v.startsWith('connect-src')), refused.join('; '));
      assert.ok(refused.some((v) => v.startsWith('img-src')), refused.join('; '));
      assert.ok(refused.some((v) => v.startsWith('style-src')), refused.join('; '));
      assert.ok(refused.some((v) => v.startsWith('script-src')), refused.join('; '));
    } finally {
      // The engine logs each refusal as an error; those were asked for. A mark logged after
      // them tells when all have come in.
      await app.eval(`window.__violations = []; console.error('refusals end here')`);
      await waitFor(() => pageProblems.some((p) => p.includes('refusals end here')), { what: 'the refusals in the log' });
      pageProblems.length = 0;
    }
  });

  it('leaves the channel and the body URLs working', async () => {
    await app.installHostCall();
    // Large enough that part of it comes by a body URL.
    const lines = Array.from({ length: 2000 }, (_, i) => `line ${i} `.padEnd(60, '.'));
    daemon.script('GET', '/api/v1/logs', { body: { lines } });
    try {
      const got = await app.eval(`(async () => {
        const pieces = [];
        const answer = await hostGet('http://127.0.0.1:7777/api/v1/logs', (p) => pieces.push(new TextDecoder().decode(p)));
        return { ...answer, text: pieces.join('') };
      })()`);
      assert.equal(got.status, 200);
      assert.ok(got.urls.length >= 1, 'no body URL was used');
      assert.deepEqual(JSON.parse(got.text), { lines });
    } finally {
      daemon.unscript('GET', '/api/v1/logs');
    }
    assert.deepEqual(await violations(), []);
  });
});

describe('the Chat screen', () => {
  it('streams an answer with its reasoning and stores the conversation', async () => {
    await openChat();
    await screenshot('empty');
    daemon.queueChat({
      lines: chatEvents({
        reasoning: ['The user wants ', 'a short greeting ', 'and a table of models.'],
        content: markdownAnswer.match(/[\s\S]{1,24}/g),
      }),
      gapMs: 30,
      hold: true, // the answer stays under way, "Thinking" with it, until released
    });
    await send('Show me a function and a table');
    await shown('Thinking');
    await shown('llama-3.1-8b4.9 GB');
    await waitFor(() => daemon.chat.held.length === 1, { what: 'the answer held before its end' });
    daemon.releaseChat();
    await sendDone();
    await shown('Thought for');
    await screenshot('answer-reasoning-folded');
    await app.eval(`[...document.querySelectorAll('main button')].find((b) => b.textContent.startsWith('Thought for')).click()`);
    await shown('a short greeting and a table of models.');
    await screenshot('answer-reasoning-open');
    assert.equal(await app.eval(`document.querySelectorAll('.chat-md table tr').length`), 3);
    assert.equal(await app.eval(`document.querySelector('.chat-md pre code')?.textContent`), 'def greet(name):\n    return f"Hello, {name}!"\n');
    assert.deepEqual(pageProblems, []);
  });

  it('attaches pictures through the file chooser and sends them with the message', async () => {
    currentModel = 'vision-7b';
    await app.eval(`{
      const s = document.querySelector('select[aria-label="Model"]');
      Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, 'local:vision-7b');
      s.dispatchEvent(new Event('change', { bubbles: true }));
    }`);
    await app.eval(`[...document.querySelectorAll('main button')].find((b) => b.textContent.startsWith('+ New chat')).click()`);
    const files = [
      ['sunset.png', solidPng(160, 90, [0xf5, 0xb6, 0x0d])],
      ['sky.png', solidPng(90, 120, [0x6a, 0xab, 0xf7])],
    ].map(([name, bytes]) => {
      const path = join(user.root, name);
      writeFileSync(path, bytes);
      return path;
    });
    await app.send('Page.enable');
    await app.send('Page.setInterceptFileChooserDialog', { enabled: true });
    const opened = new Promise((resolve) => {
      const onmessage = app.ws.onmessage;
      app.ws.onmessage = (m) => {
        onmessage(m);
        const msg = JSON.parse(m.data);
        if (msg.method === 'Page.fileChooserOpened') {
          app.ws.onmessage = onmessage;
          resolve(msg.params);
        }
      };
    });
    await app.eval(`document.querySelector('button[aria-label="Attach images"]').click()`, { userGesture: true });
    const chooser = await Promise.race([opened, sleep(20000).then(() => assert.fail('no file chooser opened'))]);
    assert.equal(chooser.mode, 'selectMultiple');
    await app.send('DOM.setFileInputFiles', { files, backendNodeId: chooser.backendNodeId });
    await waitFor(() => app.eval(`document.querySelectorAll('[aria-label="Attached images"] img').length === 2`), { what: 'two thumbnails' });
    await app.send('Page.setInterceptFileChooserDialog', { enabled: false });
    await screenshot('attached');
    await send('What colours are these?');
    await shown('You said: What colours are these? (with 2 images)');
    await sendDone();
    await screenshot('sent-pictures');
    const parts = daemon.chat.requests.at(-1).body.messages.at(-1).content;
    assert.deepEqual(parts.map((p) => p.type), ['text', 'image_url', 'image_url']);
    assert.ok(parts[1].image_url.url.startsWith('data:image/png;base64,'));
    assert.deepEqual(pageProblems, []);
  });

  it('runs nothing and fetches nothing from an answer made of injection payloads', async () => {
    currentModel = 'llama-3.1-8b';
    await app.eval(`[...document.querySelectorAll('main button')].find((b) => b.textContent.startsWith('+ New chat')).click()`);
    daemon.queueChat({ lines: chatEvents({ reasoning: [corpus], content: [corpus] }) });
    const requestsBefore = requested.length;
    await send(injectionTitle);
    await shown('<script>window.__pwned = "script"</script>');
    await sendDone();
    await app.eval(`[...document.querySelectorAll('main button')].find((b) => /^(Thought for|Thinking)/.test(b.textContent)).click()`);
    await sleep(500);
    await screenshot('injection');
    assert.equal(await app.eval('window.__pwned ?? null'), null);
    const links = await app.eval(`[...document.querySelectorAll('main a')].map((a) => a.getAttribute('href'))`);
    assert.ok(links.every((h) => /^https?:\/\//i.test(h)), JSON.stringify(links));
    const outside = requested.slice(requestsBefore).filter((u) => !u.startsWith('app://localhost/') && !/^(data|blob):/.test(u));
    assert.deepEqual(outside, []);
    assert.deepEqual(await violations(), []);
    assert.ok(!daemon.log.some((r) => r.path.startsWith('/leak')), 'a payload reached the network');
    assert.deepEqual(pageProblems, []);
  });

  it('sends Max tokens whole, names the model the send loads, and shows a model gone from the daemon as the picker\'s entry', async () => {
    const choose = (value) =>
      app.eval(`{
        const s = document.querySelector('select[aria-label="Model"]');
        Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(s, ${JSON.stringify(value)});
        s.dispatchEvent(new Event('change', { bubbles: true }));
      }`);
    const picker = () => app.eval(`(() => { const s = document.querySelector('select[aria-label="Model"]'); return [s.value, s.options[s.selectedIndex]?.textContent]; })()`);
    const maxTokens = `document.querySelector('aside input[type=number]')`;
    const typeMaxTokens = async (text) => {
      await app.eval(`${maxTokens}.focus(); ${maxTokens}.select()`);
      await app.send('Input.insertText', { text });
    };
    await app.eval(`[...document.querySelectorAll('main button')].find((b) => b.textContent.startsWith('+ New chat')).click()`);
    await typeMaxTokens('12.7');
    await waitFor(() => app.eval(`${maxTokens}.value === '12'`), { what: 'the box to show the whole count' });

    const models = daemon.data.models.models;
    daemon.data.models.models = [...models, model('cold-3b', { loaded: false })];
    await daemon.pushEvent('models_changed', {});
    await waitFor(() => app.eval(`!!document.querySelector('select[aria-label="Model"] option[value="local:cold-3b"]')`), { what: 'the new model in the picker' });
    await choose('local:cold-3b');
    const [piece, finish, done] = chatEvents({ content: ['Warm now.'] });
    daemon.queueChat({ lines: [piece, finish + done], hold: true });
    await send('Wake up');
    await shown('Loading cold-3b into memory…');
    await choose('local:llama-3.1-8b');
    await sleep(300);
    assert.match(await mainText(), /Loading cold-3b into memory…/);
    await screenshot('loading-sent-model');
    daemon.releaseChat();
    await shown('Warm now.');
    await sendDone();
    const sent = daemon.chat.requests.at(-1).body;
    assert.equal(sent.model, 'cold-3b');
    assert.equal(sent.max_tokens, 12);

    await choose('local:cold-3b');
    daemon.data.models.models = models;
    await daemon.pushEvent('models_changed', {});
    await waitFor(async () => (await picker())[1] === 'cold-3b · not listed', { what: 'the kept model as its own entry' });
    assert.deepEqual(await picker(), ['local:cold-3b', 'cold-3b · not listed']);
    await screenshot('kept-model');

    await choose('local:llama-3.1-8b');
    await typeMaxTokens('0');
    await waitFor(() => app.eval(`${maxTokens}.value === '0'`), { what: 'no limit again' });
    assert.deepEqual(pageProblems, []);
  });

  it('finds the conversations in corvane.db after a restart', async () => {
    await restart();
    await openChat();
    await waitFor(() => app.eval(`[...document.querySelectorAll('main li button')].some((b) => b.textContent.startsWith('Show me a function and a table'))`), {
      what: 'the stored conversation',
    });
    await app.eval(`[...document.querySelectorAll('main li button')].find((b) => b.textContent.startsWith('Show me a function and a table')).click()`);
    await shown('llama-3.1-8b4.9 GB');
    const db = join(user.appConfig, 'corvane.db');
    assert.ok(existsSync(db));
    assert.ok(readFileSync(db).includes('Show me a function and a table'));
    // Pictures last until the application closes.
    await app.eval(`[...document.querySelectorAll('main li button')].find((b) => b.textContent.startsWith('What colours')).click()`);
    await shown('What colours are these?');
    assert.equal(await app.eval(`document.querySelectorAll('main [aria-label="Attached images"] img').length`), 0);
    assert.deepEqual(pageProblems, []);
  });
});
