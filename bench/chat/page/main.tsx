// The Chat screen alone over the browser shim, for the benchmark: a real SQLite
// database (sql.js), a daemon answered in the page, and completions delivered
// at a fixed pace: a chunk of four deltas every `gapMs` (0: every task, as the
// page reads them); a chunk that is due while the page is busy waits for it.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import Markdown from 'react-markdown';
import remarkGfm from 'remark-gfm';
import initSqlJs from 'sql.js';
import wasmUrl from 'sql.js/dist/sql-wasm.wasm?url';
import '../../../ui/src/index.css';
import { canonical } from '../canonical.mjs';
import { ChatPage } from '../../../ui/src/chat/ChatPage';
import { answerComponents } from '../../../ui/src/chat/MarkdownAnswer';
import { addMessage, createConversation, listMessages, updateConversation } from '../../../ui/src/chat/store';
import { ConnectionProvider } from '../../../ui/src/data/connection';
import { convsKey } from '../../../ui/src/data/keys';
import { installBrowserShim } from '../../../ui/src/host/shim';

const json = (value: unknown) => new Response(JSON.stringify(value), { headers: { 'content-type': 'application/json' } });
const daemon: Record<string, unknown> = {
  '/api/v1/status': { state: 'serving', version: '0.9.10', default_model: 'm1', inflight: 0, stats: { tokens_per_sec_1m: 0 } },
  '/api/v1/models': { models: [{ id: 'm1', state: 'ready', loaded: true, default: true, pinned: false, origin: 'user' }] },
  '/api/v1/catalog': { models: [] },
  '/api/v1/limits': { serve_policy: 'always', schedule: [] },
};

// The next task, without the clamping of timers.
const channel = new MessageChannel();
const waiting: (() => void)[] = [];
channel.port1.onmessage = () => waiting.shift()?.();
const nextTask = () => new Promise<void>((r) => (waiting.push(r), channel.port2.postMessage(0)));

interface Delivery {
  deltas: string[];
  perChunk: number;
  marks: number[];
  gapMs: number;
  release: () => void;
  released: Promise<void>;
}
let delivery: Delivery | null = null;

function completionBody(d: Delivery): ReadableStream<Uint8Array> {
  const enc = new TextEncoder();
  const line = (content: string) => `data: ${JSON.stringify({ choices: [{ index: 0, delta: { content }, finish_reason: null }] })}\n`;
  let next = 0;
  let started = 0;
  return new ReadableStream<Uint8Array>(
    {
      async pull(controller) {
        if (next === 0) started = performance.now();
        const wait = started + (next / d.perChunk) * d.gapMs - performance.now();
        await (wait > 0 ? new Promise((r) => setTimeout(r, wait)) : nextTask());
        if (next >= d.deltas.length) {
          if (d.marks.includes(next)) performance.mark(`delta-${next}`);
          await d.released;
          controller.enqueue(enc.encode(
            `data: ${JSON.stringify({ choices: [{ index: 0, delta: {}, finish_reason: 'stop' }], usage: { prompt_tokens: 10, completion_tokens: d.deltas.length } })}\ndata: [DONE]\n`,
          ));
          controller.close();
          return;
        }
        if (d.marks.includes(next)) performance.mark(`delta-${next}`);
        const chunk = d.deltas.slice(next, next + d.perChunk).map(line).join('');
        next += d.perChunk;
        controller.enqueue(enc.encode(chunk));
      },
    },
    { highWaterMark: 0 },
  );
}

const sqlReady = initSqlJs({ locateFile: () => wasmUrl });

async function start() {
  const SQL = await sqlReady;
  installBrowserShim({
    sql: SQL,
    commands: {
      node_connection: () => ({
        base_url: 'http://127.0.0.1:7777',
        token: 'tok',
        data_dir: '/d',
        token_path: '/d/local_api_token',
        config_path: '/c/config.toml',
        config_exists: true,
      }),
    },
    fetch: async (input) => {
      const path = new URL(String(input)).pathname;
      if (path === '/v1/chat/completions' && delivery) {
        return new Response(completionBody(delivery), { headers: { 'content-type': 'text/event-stream' } });
      }
      return daemon[path] === undefined ? new Response('404', { status: 404 }) : json(daemon[path]);
    },
  });

  const qc = new QueryClient();
  const bench = {
    refreshList: () => qc.invalidateQueries({ queryKey: convsKey }),
    /** How long reading a conversation's messages takes, in ms. */
    async timeRead(id: number) {
      const t0 = performance.now();
      await listMessages(id);
      return performance.now() - t0;
    },
    /** The next answer comes as these deltas; it ends once released. */
    deliver(deltas: string[], perChunk: number, marks: number[], gapMs = 0) {
      let release!: () => void;
      const released = new Promise<void>((r) => (release = r));
      delivery = { deltas, perChunk, marks, gapMs, release, released };
    },
    release: () => delivery?.release(),
    /** A conversation of the given messages, written as the store writes them. */
    async seed(title: string, messages: [string, string][]) {
      const conv = await createConversation('m1', 'local');
      await updateConversation(conv.id, { title });
      for (const [role, content] of messages) await addMessage(conv.id, role as 'user' | 'assistant', content);
      return conv.id;
    },
    /** The whole text parsed at once, drawn with the answer's own components. */
    wholeParse(text: string): string {
      const div = document.createElement('div');
      const root = createRoot(div);
      flushSync(() => root.render(<Markdown remarkPlugins={[remarkGfm]} components={answerComponents}>{text}</Markdown>));
      const html = canonical(div);
      root.unmount();
      return html;
    },
    /** The last answer on screen. */
    shownAnswer(): string {
      const all = document.querySelectorAll('.chat-md');
      return all.length ? canonical(all[all.length - 1]) : '';
    },
  };
  (window as unknown as { __bench: typeof bench }).__bench = bench;

  createRoot(document.getElementById('root')!).render(
    <QueryClientProvider client={qc}>
      <ConnectionProvider>
        <div style={{ height: '100vh' }}>
          <ChatPage />
        </div>
      </ConnectionProvider>
    </QueryClientProvider>,
  );
}

void start();
