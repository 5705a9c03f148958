// Browser tests of the Chat screen (chat/ page) against the fake daemon's
// streamed completions: send, stream, stop and send again; pictures; the
// not-serving answer and "Serve now"; a conversation kept across a reload; two
// conversations streaming at once; and answers, reasoning, titles and model
// names made of script-injection payloads, which must execute nothing and make
// the page fetch nothing.
import { chatEvents, defaultToken, sampleStatus } from './fake-daemon.mjs';
import { injectionCorpus, injectionModel, injectionTitle, solidPng } from './fixtures.mjs';

export const page = 'chat';

const conn = {
  base_url: 'http://127.0.0.1:7777',
  token: defaultToken,
  data_dir: '/tmp/d',
  token_path: '/tmp/d/local_api_token',
  config_path: '/tmp/c/config.toml',
  config_exists: true,
};

const model = (id, over = {}) => ({ id, state: 'ready', loaded: true, default: false, pinned: false, origin: 'user', ...over });

function check(ok, message) {
  if (!ok) throw new Error(message);
}

/** The daemon this screen talks to, then the page loaded again to read it. */
async function daemonWith(p, daemon, models) {
  daemon.data.models = { models };
  daemon.data.status = sampleStatus({ default_model: models[0]?.id ?? '' });
  await p.reload();
  // Send turns on once a model is chosen.
  await box(p).fill('x');
  await p.locator('button:has-text("Send"):not([disabled])').waitFor();
  await box(p).fill('');
}

const box = (p) => p.getByRole('textbox', { name: 'Message' });

async function send(p, text) {
  await box(p).fill(text);
  await box(p).press('Enter');
}

const sendDone = (p) => p.getByRole('button', { name: 'Send' }).waitFor();

const leak = 'http://127.0.0.1:9';
const corpus = injectionCorpus(leak);

export const scenarios = [
  {
    name: 'chat: sends, streams reasoning and answer, stops and sends again',
    conn,
    async run({ page: p, daemon, waitFor }) {
      await daemonWith(p, daemon, [model('m1')]);
      await send(p, 'Hello there');
      await p.getByText('You said: Hello there').waitFor();
      await sendDone(p);
      check((await p.getByRole('button', { name: /^Thought for|^Thinking/ }).getAttribute('aria-expanded')) === 'false', 'the reasoning did not fold');
      check(await p.getByRole('button', { name: /^Hello there/ }).count() === 1, 'the conversation was not named after the message');
      const first = daemon.chat.requests[0];
      check(first.headers.authorization === `Bearer ${defaultToken}`, 'the request carried no token');
      check(first.body.stream === true && first.body.model === 'm1', 'not a streamed request for the model');

      // A held answer is stopped half way: the text so far is kept.
      daemon.queueChat({ lines: chatEvents({ content: ['Partial ', 'answer'] }), hold: true });
      await send(p, 'Tell me more');
      await p.getByText('Partial answer').waitFor();
      await p.getByRole('button', { name: '■ Stop' }).click();
      await sendDone(p);
      await waitFor('the client to go away', () => daemon.chat.requests[1].closedEarly);
      daemon.releaseChat();

      await send(p, 'Once more');
      await p.getByText('You said: Once more').waitFor();
      await sendDone(p);
      const history = daemon.chat.requests[2].body.messages.map((m) => `${m.role}:${m.content}`);
      check(
        JSON.stringify(history) ===
          JSON.stringify(['user:Hello there', 'assistant:You said: Hello there', 'user:Tell me more', 'assistant:Partial answer', 'user:Once more']),
        `the history sent: ${JSON.stringify(history)}`,
      );
    },
  },
  {
    name: 'chat: attaches a picture through the file chooser and sends it',
    conn,
    async run({ page: p, daemon }) {
      await daemonWith(p, daemon, [model('vision', { image_input: true })]);
      const chooser = p.waitForEvent('filechooser');
      await p.getByRole('button', { name: 'Attach images' }).click();
      await (await chooser).setFiles({ name: 'dot.png', mimeType: 'image/png', buffer: solidPng(40, 30) });
      await p.getByRole('img', { name: 'dot.png' }).waitFor();
      check((await p.getByRole('img', { name: 'dot.png' }).getAttribute('title')) === 'dot.png · 40 × 30 · 1 KB', 'no description on the thumbnail');
      await box(p).press('Enter');
      await p.getByText('You said: (nothing) (with 1 image)').waitFor();
      await sendDone(p);
      const content = daemon.chat.requests[0].body.messages[0].content;
      check(Array.isArray(content) && content.length === 1 && content[0].image_url.url.startsWith('data:image/png;base64,'), 'the picture was not sent');
      check(await p.getByRole('button', { name: /^Image/ }).count() === 1, 'a picture-only chat is not named "Image"');
      check(await p.getByRole('list', { name: 'Attached images' }).count() === 1, 'the sent message shows no picture');
    },
  },
  {
    name: 'chat: a declined answer offers to serve, and "Serve now" sends the limits payload',
    conn,
    async run({ page: p, daemon, waitFor }) {
      await daemonWith(p, daemon, [model('m1')]);
      daemon.queueChat({ status: 503, body: { error: { message: 'not serving right now (paused-battery)' } } });
      await send(p, 'hi');
      await p.getByText(/your node declined the request/).waitFor();
      await p.getByRole('button', { name: 'Serve now' }).click();
      await waitFor('the banner to go', async () => (await p.getByText(/your node declined the request/).count()) === 0);
      const put = JSON.parse(daemon.requests('/api/v1/limits', 'PUT')[0].body);
      check(
        JSON.stringify(Object.keys(put)) ===
          JSON.stringify(['serve_policy', 'idle_after_seconds', 'yield_grace_seconds', 'serve_on_battery', 'max_temp_celsius', 'schedule']),
        `Serve now sent ${JSON.stringify(put)}`,
      );
      check(put.serve_policy === 'always', 'Serve now did not ask to serve always');
    },
  },
  {
    name: 'chat: the loading line names the sent model, and an answer cut after its usage keeps its counts',
    conn,
    async run({ page: p, daemon }) {
      await daemonWith(p, daemon, [model('cold', { loaded: false }), model('m1')]);
      const [piece, usage] = chatEvents({ content: ['Half an answer'], usage: { prompt_tokens: 7, completion_tokens: 3 } });
      const cutUsage = usage.replace('"finish_reason":"stop"', '"finish_reason":null');
      daemon.queueChat({ lines: [piece, cutUsage], hold: true });
      await send(p, 'hi');
      await p.getByText('Loading cold into memory…').waitFor();
      await p.getByRole('combobox', { name: 'Model' }).selectOption('local:m1');
      check(await p.getByText('Loading cold into memory…').count() === 1, 'the loading line follows the picker');
      daemon.releaseChat();
      await p.getByRole('alert').filter({ hasText: 'error sending request: connection closed before the answer' }).waitFor();
      await sendDone(p);
      await p.getByText('Half an answer').waitFor();
      await p.getByText(/^3 tok( · [\d.]+ tok\/s)?$/).waitFor();
    },
  },
  {
    name: 'chat: a conversation is still there after a reload',
    conn,
    async run({ page: p, daemon }) {
      await daemonWith(p, daemon, [model('m1')]);
      await send(p, 'Remember me');
      await p.getByText('You said: Remember me').waitFor();
      await sendDone(p);
      await p.reload();
      await p.getByRole('button', { name: /^Remember me/ }).click();
      await p.getByText('You said: Remember me').waitFor();
      check(await p.getByText('Image not kept').count() === 0, 'a text message shows as a lost picture');
    },
  },
  {
    name: 'chat: two conversations streaming at once keep their rows apart, and a send outlives leaving the screen',
    conn,
    async run({ page: p, daemon, waitFor }) {
      await daemonWith(p, daemon, [model('m1')]);
      daemon.queueChat(
        { lines: chatEvents({ content: ['First ', 'answer'] }), hold: true },
        { lines: chatEvents({ content: ['Second ', 'answer'] }), hold: true },
      );
      await send(p, 'first question');
      await p.getByText('First answer').waitFor();
      // Leave while it streams, come back, and start another conversation.
      await p.evaluate(() => window.__showChat(false));
      await p.evaluate(() => window.__showChat(true));
      await p.getByRole('button', { name: '+ New chat' }).click();
      await send(p, 'second question');
      await p.getByText('Second answer').waitFor();
      // Back in the first one, its answer still streams and another send must wait.
      await p.getByRole('button', { name: /^first question/ }).click();
      await p.getByText('First answer').waitFor();
      check(await p.getByRole('button', { name: '■ Stop' }).count() === 1, 'the running send was not found again');
      daemon.releaseChat();
      await sendDone(p);
      await waitFor('both answers stored', async () => {
        const ids = await p.evaluate(() => Promise.all([1, 2].map((id) => window.__rows(id))));
        return ids.every((r) => r.length === 2);
      });
      const [a, b] = await p.evaluate(() => Promise.all([1, 2].map((id) => window.__rows(id).then((r) => r.map((m) => m.content)))));
      check(JSON.stringify(a) === JSON.stringify(['first question', 'First answer']), `first conversation: ${JSON.stringify(a)}`);
      check(JSON.stringify(b) === JSON.stringify(['second question', 'Second answer']), `second conversation: ${JSON.stringify(b)}`);
    },
  },
  {
    name: 'chat: script-injection payloads in answers, reasoning, titles and model names run nothing and fetch nothing',
    conn,
    async before({ page: p }) {
      const seen = [];
      p.on('request', (r) => seen.push(r.url()));
      p.on('dialog', (d) => {
        seen.push(`dialog:${d.message()}`);
        void d.dismiss();
      });
      p.__seen = seen;
    },
    async run({ page: p, daemon, waitFor }) {
      await daemonWith(p, daemon, [model(injectionModel)]);
      daemon.queueChat({ lines: chatEvents({ reasoning: [corpus], content: [corpus] }) });
      await send(p, injectionTitle);
      await sendDone(p);
      await p.getByText('<script>window.__pwned = "script"</script>', { exact: false }).first().waitFor();
      await p.getByRole('button', { name: /^Thought for|^Thinking/ }).click();
      await p.reload();
      await p.getByRole('button', { name: /^<script>/ }).click();
      await waitFor('the stored answer', async () => (await p.locator('.chat-md').count()) === 1);

      const pwned = await p.evaluate(() => window.__pwned ?? null);
      check(pwned === null, `a payload ran: ${pwned}`);
      const links = await p.evaluate(() => Array.from(document.querySelectorAll('a'), (a) => a.getAttribute('href')));
      check(links.every((h) => /^https?:\/\//i.test(h)), `a link that is not http(s): ${JSON.stringify(links)}`);
      check(await p.locator('.chat-md img, .chat-md iframe, .chat-md svg, .chat-md style, .chat-md script').count() === 0, 'an answer made an element of its HTML');
      const options = await p.locator('option').evaluateAll((os) => os.map((o) => o.textContent));
      check(options.includes(injectionModel), `the model name is not shown as text: ${JSON.stringify(options)}`);
      const pageOrigin = new URL(p.url()).origin;
      const outside = p.__seen.filter(
        (u) => !u.startsWith(pageOrigin) && !u.startsWith('http://127.0.0.1:7777/') && !u.startsWith('data:') && !u.startsWith('blob:'),
      );
      check(outside.length === 0, `requests left the page: ${outside.join(', ')}`);
    },
  },
];
