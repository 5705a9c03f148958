// The chat benchmark in the application itself (needs it built with
// cmake --build build, and Xvfb), against the fake daemon on 127.0.0.1:7777:
// - the streamed answer: the daemon sends it as the Chromium part delivers it
//   (four deltas a write, a write every 10 ms), the page's main thread is
//   traced over DevTools, and the answer shown at the end is compared with a
//   parse of the whole text;
// - the 1,000-message conversation: written to corvane.db through the host's
//   SQL service, the application started again (nothing of it read yet), and
//   the time from the click on the conversation to its last messages painted
//   at its bottom measured in the page.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';
import { deltaCount, deltas, gapMs, marks, perChunk } from './answer.mjs';
import { canonical } from './canonical.mjs';
import { analyse, collectTrace } from './trace.mjs';

/** Messages of 200 B to 2 KB, alternating question and Markdown answer; the last is an answer. */
export function seedMessages(count) {
  const out = [];
  for (let i = 0; i < count; i++) {
    const size = 200 + ((i * 7919) % 1800);
    out.push(
      i % 2 === 0
        ? ['user', `Question ${i}: ${'how does the node decide what to load? '.repeat(40)}`.slice(0, size)]
        : ['assistant', `Answer ${i} with **bold**, \`code\` and a list:\n\n- one\n- two\n\n${'The node keeps models warm while memory allows. '.repeat(60)}`.slice(0, size)],
    );
  }
  return out;
}

/** Measured in the page: click the conversation, then wait for its last message drawn at the bottom and painted. */
export const openTimed = (title, lastText) => `(async () => {
  const row = [...document.querySelectorAll('button')].find((b) => b.textContent.startsWith(${JSON.stringify(title)}));
  const t0 = performance.now();
  row.click();
  for (;;) {
    await new Promise((r) => requestAnimationFrame(r));
    const pane = document.querySelector('.chat-md')?.closest('.overflow-y-auto');
    if (pane && pane.textContent.includes(${JSON.stringify(lastText)}) && pane.scrollTop + pane.clientHeight >= pane.scrollHeight - 2) break;
  }
  await new Promise((r) => requestAnimationFrame(r));
  return performance.now() - t0;
})()`;

/** A user whose node listens on the fake daemon's port, the daemon serving one ready model, and a display. */
async function setUp(root) {
  const harness = await import(pathToFileURL(join(root, 'host/tests/whole_app/harness.mjs')).href);
  const fake = await import(pathToFileURL(join(root, 'ui/tests/e2e/fake-daemon.mjs')).href);
  const xvfb = await harness.startXvfb();
  const user = harness.makeUser();
  const dir = join(user.home, '.corvane');
  mkdirSync(join(dir, 'data'), { recursive: true });
  writeFileSync(join(dir, 'config.toml'), `data_dir = "${join(dir, 'data')}"\n\n[local_api]\nlisten = "127.0.0.1:7777"\n`);
  writeFileSync(join(dir, 'data', 'local_api_token'), `${fake.defaultToken}\n`);
  const daemon = await fake.startFakeDaemon({ port: 7777 });
  daemon.data.models = { models: [{ id: 'm1', state: 'ready', loaded: true, default: true, pinned: false, origin: 'user' }] };
  daemon.data.status = fake.sampleStatus({ default_model: 'm1' });
  const tearDown = () => {
    user.cleanup();
    xvfb.stop();
    return daemon.close();
  };
  return { harness, fake, xvfb, user, daemon, tearDown };
}

/** Starts the application again and opens Chat. */
async function relaunch(env, app) {
  const { App, waitFor } = env.harness;
  await app?.stop();
  app = await App.launch(env.user, env.xvfb.display, []);
  await waitFor(() => app.eval(`!!document.querySelector('.sidebar-surface')`), { what: 'the sidebar' });
  await app.eval(`[...document.querySelectorAll('.sidebar-surface nav button')].find((b) => b.textContent === 'Chat').click()`);
  return app;
}

export async function openInApp(root, count, runs) {
  const env = await setUp(root);
  const { App, waitFor } = env.harness;
  const title = 'A thousand messages';
  const times = [];
  let app = await App.launch(env.user, env.xvfb.display, []);
  try {
    await app.installHostCall();
    await app.eval(`(async () => {
      localStorage.setItem('corvane.onboarded', '1');
      const db = 'sqlite:corvane.db';
      await hostCall('sql|load', { db });
      const now = new Date().toISOString();
      const [, id] = await hostCall('sql|execute', {
        db,
        query: 'INSERT INTO conversations (title, model, target, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)',
        values: [${JSON.stringify(title)}, 'm1', 'local', now],
      });
      for (const [role, content] of ${JSON.stringify(seedMessages(count))}) {
        await hostCall('sql|execute', {
          db,
          query: 'INSERT INTO messages (conversation_id, role, content, created_at) VALUES ($1, $2, $3, $4)',
          values: [id, role, content, now],
        });
      }
    })()`);
    for (let i = 0; i < runs; i++) {
      app = await relaunch(env, app);
      await waitFor(() => app.eval(`[...document.querySelectorAll('button')].some((b) => b.textContent.startsWith(${JSON.stringify(title)}))`), {
        what: 'the conversation in the list',
      });
      times.push(await app.eval(openTimed(title, `Answer ${count - 1}`)));
    }
  } finally {
    await app.stop();
    await env.tearDown();
  }
  return times;
}

/** A DevTools session over the application's page socket, as collectTrace uses one. */
function session(app) {
  const listeners = new Map();
  app.ws.addEventListener('message', (m) => {
    const msg = JSON.parse(m.data);
    if (msg.method) for (const l of listeners.get(msg.method) ?? []) l(msg.params);
  });
  const on = (method, l) => listeners.set(method, [...(listeners.get(method) ?? []), l]);
  return {
    on,
    once: (method, l) => {
      let done = false;
      on(method, (p) => {
        if (!done) l(p);
        done = true;
      });
    },
    send: (method, params) => app.send(method, params),
  };
}

/** The daemon's reply: `count` deltas of the text, `perChunk` to a write, every `gapMs`. */
function reply(fake, text, count, gapMs, extra = {}) {
  const lines = fake.chatEvents({ content: deltas(text, count) });
  const content = lines.slice(0, -2);
  const writes = [];
  for (let i = 0; i < content.length; i += perChunk) writes.push(content.slice(i, i + perChunk).join(''));
  return { lines: [...writes, ...lines.slice(-2)], gapMs, ...extra };
}

/**
 * The streamed answer in the application, `runs` times (each in a new start
 * after a short answer): main-thread figures between the marks, as analyse
 * gives them, and whether the answer then shows as `whole` does.
 */
export async function streamInApp(root, text, runs, whole) {
  const env = await setUp(root);
  const { App, waitFor, sleep } = env.harness;
  const results = [];
  let app = await App.launch(env.user, env.xvfb.display, []);
  await app.eval(`localStorage.setItem('corvane.onboarded', '1')`);
  const send = async (message) => {
    await waitFor(() => app.eval(`!![...document.querySelectorAll('select[aria-label="Model"] option')].find((o) => o.value === 'local:m1')`), {
      what: 'the model list',
    });
    await app.sendMessage(message);
  };
  const answered = () =>
    waitFor(() => app.eval(`[...document.querySelectorAll('main button')].some((b) => b.textContent === 'Send')`), { what: 'the answer to end', timeout: 300_000 });
  try {
    for (let run = 0; run < runs; run++) {
      app = await relaunch(env, app);
      // A short answer first, so that the measured one finds the code warm.
      env.daemon.queueChat(reply(env.fake, text.slice(0, 10_000), 400, 2));
      await send('Warm up.');
      await answered();
      await app.eval(`[...document.querySelectorAll('button')].find((b) => b.textContent === '+ New chat').click()`);

      const cdp = session(app);
      const profiling = !!process.env.CHAT_BENCH_PROFILE;
      if (profiling) {
        await cdp.send('Profiler.enable');
        await cdp.send('Profiler.start');
      }
      await cdp.send('Tracing.start', {
        categories: 'toplevel,blink.user_timing,devtools.timeline,disabled-by-default-devtools.timeline',
        transferMode: 'ReportEvents',
      });
      // The marks go in as the daemon writes the chunk that starts with that delta.
      const markAt = new Map(marks.map((m) => [m / perChunk, `delta-${m}`]));
      let last = false;
      env.daemon.queueChat(
        reply(env.fake, text, deltaCount, gapMs, {
          hold: true,
          onLine: (i) => {
            if (!markAt.has(i)) return;
            void app.send('Runtime.evaluate', { expression: `performance.mark(${JSON.stringify(markAt.get(i))})` });
            last = i === deltaCount / perChunk;
          },
        }),
      );
      await send('Write the long answer.');
      await waitFor(() => last, { what: 'the last delta', timeout: 300_000 });
      // The last pieces drawn while the stream is still open.
      await sleep(500);
      await app.eval(`performance.mark('release')`);
      env.daemon.releaseChat();
      await answered();
      await waitFor(() => app.eval(`!document.querySelector('.chat-md[aria-busy]')`), { what: 'the answer to settle', timeout: 60_000 });
      await app.eval(`performance.mark('settled')`);
      const shown = await app.eval(`(() => {
        const canonical = ${canonical.toString()};
        const all = document.querySelectorAll('.chat-md');
        return all.length ? canonical(all[all.length - 1]) : '';
      })()`);
      const profile = profiling ? (await cdp.send('Profiler.stop')).profile : null;
      results.push({ ...analyse(await collectTrace(cdp), profile), equal: shown === whole });
    }
  } finally {
    await app.stop();
    await env.tearDown();
  }
  return results;
}
