// The 1,000-message conversation in the application itself: the conversation
// is written to corvane.db through the host's SQL service, the application is
// started again (nothing of it read yet), and the time from the click on the
// conversation to its last messages painted at its bottom is measured in the
// page. Needs the application built (cmake --build build) and Xvfb.
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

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

export async function openInApp(root, count, runs) {
  const harness = await import(pathToFileURL(join(root, 'host/tests/whole_app/harness.mjs')).href);
  const { defaultToken, startFakeDaemon, sampleStatus } = await import(pathToFileURL(join(root, 'ui/tests/e2e/fake-daemon.mjs')).href);
  const { App, makeUser, startXvfb, waitFor } = harness;
  const xvfb = await startXvfb();
  const user = makeUser();
  const dir = join(user.home, '.corvane');
  mkdirSync(join(dir, 'data'), { recursive: true });
  writeFileSync(join(dir, 'config.toml'), `data_dir = "${join(dir, 'data')}"\n\n[local_api]\nlisten = "127.0.0.1:7777"\n`);
  writeFileSync(join(dir, 'data', 'local_api_token'), `${defaultToken}\n`);
  const daemon = await startFakeDaemon({ port: 7777 });
  daemon.data.models = { models: [{ id: 'm1', state: 'ready', loaded: true, default: true, pinned: false, origin: 'user' }] };
  daemon.data.status = sampleStatus({ default_model: 'm1' });
  const title = 'A thousand messages';
  const times = [];
  let app = await App.launch(user, xvfb.display, []);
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
      await app.stop();
      app = await App.launch(user, xvfb.display, []);
      await waitFor(() => app.eval(`!!document.querySelector('.sidebar-surface')`), { what: 'the sidebar' });
      await app.eval(`[...document.querySelectorAll('.sidebar-surface nav button')].find((b) => b.textContent === 'Chat').click()`);
      await waitFor(() => app.eval(`[...document.querySelectorAll('button')].some((b) => b.textContent.startsWith(${JSON.stringify(title)}))`), {
        what: 'the conversation in the list',
      });
      times.push(await app.eval(openTimed(title, `Answer ${count - 1}`)));
    }
  } finally {
    await app.stop();
    await daemon.close();
    user.cleanup();
    xvfb.stop();
  }
  return times;
}
