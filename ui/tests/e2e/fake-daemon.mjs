// A stand-in for the node daemon's local API: a Node HTTP server on loopback that
// serves every endpoint the interface calls from scenario data, scriptable per
// test, with the event stream pushed by hand and a log of every request.
import http from 'node:http';

export const defaultToken = 'test-token';

export function sampleStatus(over = {}) {
  return {
    state: 'serving',
    version: '0.9.10',
    node_id: 'node-1',
    uptime_seconds: 3600,
    standalone: false,
    enrolled: true,
    default_model: 'm1',
    models_loaded: 1,
    inflight: 0,
    temp_celsius: 0,
    on_battery: false,
    stats: {
      tokens_per_sec_1m: 0,
      requests_per_min: 0,
      total_requests: 10,
      total_tokens: 1000,
      earned_microcredits: 0,
    },
    activity: { models: [], operations: [] },
    ...over,
  };
}

/** A chat model of the catalogue, not installed, with a download of `size` bytes. */
export function sampleCatalogEntry(id, size, over = {}) {
  return {
    id,
    display_name: id.replace(/-/g, ' '),
    family: 'f',
    params_b: 1.5,
    quant: 'q4',
    size_bytes: size,
    installed: false,
    kind: 'chat',
    ...over,
  };
}

/**
 * Fills `d` with answers of a daemon that leaves fields out and puts odd
 * entries in its lists (null, numbers, texts, objects missing their texts), in
 * the status, the models and catalogue, the request history, the model events
 * and the log. The node is up and serving.
 */
export function oddAnswers(d) {
  const odd = [null, 7, 'text', []];
  d.data.status = {
    state: 'serving',
    standalone: false,
    hardware: { os: 'linux', cpu_model: 'Odd CPU', gpus: [...odd, { model: 'Odd GPU' }] },
    disk: { dir: 5 },
    activity: {
      models: [...odd, { model: 'odd-model', inflight: 1 }, { inflight: 2 }, { model: { id: 'm' }, inflight: 1 }],
      operations: [...odd, { op: 'loading' }, { op: 'downloading', model: 'big-model' }, { model: 3 }],
    },
    update: { available: true },
  };
  d.data.models = {
    models: [
      ...odd,
      { id: 'odd-model', state: 'ready', loaded: true, assignment: { state: 'failed', error: { code: 1 } } },
      { id: 'bare-model' },
      { id: 'failed-model', state: 'ready', origin: 'mesh', assignment: { state: 'declined', error: 42 } },
    ],
  };
  d.data.catalog = { models: [...odd, { id: 'bare-entry' }, { id: 'half-entry', family: 'f', size_bytes: 'big', quant: null }] };
  d.data.requests = {
    inflight: [...odd, { id: 'r1' }],
    recent: [...odd, { id: 'r2', model: 'odd-model' }],
  };
  d.data.activity = {
    events: [...odd, { time: 't' }, { time: new Date().toISOString(), kind: 'loaded', actor: 'daemon', message: 'odd-model loaded' }],
  };
  d.data.earnings = {};
  d.data.limits = { serve_policy: 'idle-only' };
  d.data.logs = { logs: [...odd, { message: 'a line without time or level' }] };
}

function scenario() {
  return {
    status: sampleStatus(),
    earnings: { source: 'estimate', est_usd: 0, earned_credits: 0 },
    models: { models: [] },
    catalog: { models: [] },
    limits: {
      serve_policy: 'idle-only',
      idle_after_seconds: 300,
      yield_grace_seconds: 2,
      serve_on_battery: false,
      max_temp_celsius: 90,
      schedule: [],
    },
    activity: { events: [] },
    requests: { inflight: [], recent: [] },
    logs: { logs: [] },
    openaiModels: { object: 'list', data: [] },
    update: { available: false, current: '0.9.10', latest: '0.9.10' },
  };
}

const routes = [
  ['GET', /^\/api\/v1\/status$/, (d) => d.data.status],
  ['GET', /^\/api\/v1\/earnings$/, (d) => d.data.earnings],
  ['GET', /^\/api\/v1\/models$/, (d) => d.data.models],
  ['GET', /^\/api\/v1\/catalog$/, (d) => d.data.catalog],
  ['GET', /^\/api\/v1\/limits$/, (d) => d.data.limits],
  [
    'PUT',
    /^\/api\/v1\/limits$/,
    (d, body) => (d.data.limits = { ...d.data.limits, ...JSON.parse(body || '{}') }),
  ],
  ['POST', /^\/api\/v1\/models\/[^/]+\/(pin|download|load|unload|default)$/, () => ({ ok: true })],
  ['DELETE', /^\/api\/v1\/models\/[^/]+(\/download)?$/, () => ({ ok: true })],
  ['GET', /^\/api\/v1\/logs$/, (d) => d.data.logs],
  ['GET', /^\/v1\/models$/, (d) => d.data.openaiModels],
  ['GET', /^\/api\/v1\/activity$/, (d) => d.data.activity],
  ['POST', /^\/api\/v1\/update\/check$/, (d) => d.data.update],
  ['GET', /^\/api\/v1\/requests$/, (d) => d.data.requests],
  ['POST', /^\/api\/v1\/enroll$/, () => ({ ok: true })],
];

// Models and decisions. With `d.data.liveModels` set, model actions change the
// lists (an unknown model is refused) and downloads advance with every read of
// the models list (`d.data.downloadStep` of the size per read, 0 holds them);
// /v1/verdix always answers each question it is asked.
const modelPath = /^\/api\/v1\/models\/([^/]+)/;

function modelId(path) {
  return decodeURIComponent(modelPath.exec(path)[1]);
}

function modelRecord(d, id) {
  return d.data.models.models.find((m) => m.id === id);
}

function catalogEntry(d, id) {
  return d.data.catalog.models.find((e) => e.id === id);
}

function refuseUnknown(d, id) {
  const m = modelRecord(d, id);
  if (!m) throw new Error(`no model ${id}`);
  return m;
}

function startDownload(d, id) {
  const entry = catalogEntry(d, id);
  const m = modelRecord(d, id);
  if (!entry && !m) throw new Error(`no model ${id} in the catalog`);
  const size = entry?.total_bytes ?? entry?.size_bytes ?? m.size_bytes ?? 0;
  const parts = entry?.parts_total ?? m?.parts_total ?? 1;
  const record = m ?? { id, loaded: false, default: false, pinned: false, origin: 'operator' };
  Object.assign(record, { state: 'downloading', size_bytes: size, received_bytes: 0, parts_done: 0, parts_total: parts });
  if (!m) d.data.models.models.push(record);
  if (entry) Object.assign(entry, { state: 'downloading', received_bytes: 0, parts_done: 0, parts_total: parts });
}

function advanceDownloads(d) {
  const step = d.data.downloadStep ?? 0.1;
  for (const m of d.data.models.models) {
    if (m.state !== 'downloading' || step <= 0) continue;
    m.received_bytes = Math.min(m.size_bytes, m.received_bytes + Math.ceil(m.size_bytes * step));
    m.parts_done = Math.min(m.parts_total, Math.floor((m.received_bytes / m.size_bytes) * m.parts_total));
    const entry = catalogEntry(d, m.id);
    if (m.received_bytes >= m.size_bytes) {
      m.state = 'ready';
      if (entry) {
        delete entry.state;
        entry.installed = true;
      }
    } else if (entry) {
      Object.assign(entry, { received_bytes: m.received_bytes, parts_done: m.parts_done });
    }
  }
}

function cancelDownload(d, id) {
  const m = modelRecord(d, id);
  if (!m || m.state !== 'downloading') throw new Error(`no download in flight for ${id}`);
  d.data.models.models = d.data.models.models.filter((x) => x !== m);
  const entry = catalogEntry(d, id);
  if (entry) delete entry.state;
}

function verdixAnswer(body) {
  const request = JSON.parse(body || '{}');
  const answers = {};
  for (const [id, q] of Object.entries(request.questions ?? {})) {
    if (q.type === 'choice') {
      const keys = Object.keys(q.criteria ?? {});
      const probabilities = Object.fromEntries(keys.map((k, i) => [k, i === 0 ? 0.7 : 0.3 / (keys.length - 1)]));
      answers[id] = { type: 'choice', choice: keys[0], probabilities, confidence: 0.55 };
    } else if (q.type === 'score') {
      const levels = q.criteria ?? [];
      const probabilities = Object.fromEntries(levels.map((_, i) => [String(i), i === levels.length - 1 ? 0.6 : 0.4 / (levels.length - 1)]));
      answers[id] = { type: 'score', score: levels.length - 1.5, probabilities, confidence: 0.3 };
    } else {
      answers[id] = { type: 'noul', noul: 0.73 };
    }
  }
  return { model: request.model, answers, usage: { input_tokens: 412, output_tokens: 0 } };
}

const modelRoutes = [
  [
    'GET',
    /^\/api\/v1\/models$/,
    (d) => {
      advanceDownloads(d);
      return d.data.models;
    },
  ],
  ['POST', /^\/api\/v1\/models\/[^/]+\/load$/, (d, _b, path) => Object.assign(refuseUnknown(d, modelId(path)), { loaded: true })],
  ['POST', /^\/api\/v1\/models\/[^/]+\/unload$/, (d, _b, path) => Object.assign(refuseUnknown(d, modelId(path)), { loaded: false })],
  [
    'POST',
    /^\/api\/v1\/models\/[^/]+\/pin$/,
    (d, body, path) => Object.assign(refuseUnknown(d, modelId(path)), { pinned: JSON.parse(body || '{}').pinned === true }),
  ],
  [
    'POST',
    /^\/api\/v1\/models\/[^/]+\/default$/,
    (d, _b, path) => {
      const m = refuseUnknown(d, modelId(path));
      for (const x of d.data.models.models) x.default = x === m;
      d.data.status.default_model = m.id;
      return m;
    },
  ],
  ['POST', /^\/api\/v1\/models\/[^/]+\/download$/, (d, _b, path) => (startDownload(d, modelId(path)), { ok: true })],
  ['DELETE', /^\/api\/v1\/models\/[^/]+\/download$/, (d, _b, path) => (cancelDownload(d, modelId(path)), { ok: true })],
  [
    'DELETE',
    /^\/api\/v1\/models\/[^/]+$/,
    (d, _b, path) => {
      const m = refuseUnknown(d, modelId(path));
      d.data.models.models = d.data.models.models.filter((x) => x !== m);
      const entry = catalogEntry(d, m.id);
      if (entry) entry.installed = false;
      return { ok: true };
    },
  ],
];
const liveModels = (d) => d.data.liveModels === true;
routes.unshift(...modelRoutes.map((route) => [...route, liveModels]), ['POST', /^\/v1\/verdix$/, (_d, body) => verdixAnswer(body)]);

const cors = {
  'Access-Control-Allow-Origin': '*',
  'Access-Control-Allow-Methods': 'GET, POST, PUT, DELETE, OPTIONS',
  'Access-Control-Allow-Headers': 'Authorization, Content-Type',
};

const tick = () => new Promise((r) => setTimeout(r, 5));

/**
 * Starts the fake daemon. `port` 0 picks a free port (unit tests); the browser
 * tests use 7777, the only port the host lets the page reach.
 */
export async function startFakeDaemon({ port = 7777, token = defaultToken, requireToken = true } = {}) {
  const streams = new Set();
  const hanging = new Set();
  const streamWaiters = [];
  let streamCount = 0;
  const d = {
    token,
    requireToken,
    data: scenario(),
    /** Every request: { method, path, query, headers, body, at }. */
    log: [],
    scripts: new Map(),
    url: '',
    /**
     * Answers `method path` (path without query) as told until cleared: { status, body, until, delay, hang, drop, headers };
     * `until` is a promise the answer waits for, so that a test holds a request open until it has seen what it needs.
     */
    script(method, path, answer) {
      d.scripts.set(`${method} ${path}`, answer);
    },
    unscript(method, path) {
      d.scripts.delete(`${method} ${path}`);
    },
    reset() {
      d.endStreams();
      resetChat(d);
      streamCount = 0;
      d.data = scenario();
      d.log.length = 0;
      d.scripts.clear();
      d.requireToken = requireToken;
      d.token = token;
    },
    requests(path, method) {
      return d.log.filter((r) => r.path === path && (!method || r.method === method));
    },
    get openStreams() {
      return streams.size;
    },
    /** Resolves when the n-th stream connection (counted from start) is open. */
    waitForStreams(n = 1) {
      if (streamCount >= n) return Promise.resolve();
      return new Promise((resolve) => streamWaiters.push({ n, resolve }));
    },
    /**
     * Writes raw text to every open stream. `pieces` splits its bytes: a number gives
     * pieces of that many bytes, a list gives the byte offsets to cut at. Each piece is
     * sent on its own, so a line or a character can arrive split.
     */
    async push(text, pieces) {
      const bytes = Buffer.from(text, 'utf8');
      let cuts = [];
      if (typeof pieces === 'number') for (let i = pieces; i < bytes.length; i += pieces) cuts.push(i);
      else if (Array.isArray(pieces)) cuts = pieces;
      let start = 0;
      for (const at of [...cuts, bytes.length]) {
        if (at <= start) continue;
        for (const res of streams) res.write(bytes.subarray(start, at));
        start = at;
        if (at < bytes.length) await tick();
      }
    },
    pushEvent(name, payload, pieces) {
      return d.push(`event: ${name}\ndata: ${JSON.stringify(payload)}\n\n`, pieces);
    },
    /** Ends every open stream (the daemon closing it). */
    endStreams() {
      for (const res of streams) res.end();
      streams.clear();
    },
    async close() {
      d.endStreams();
      for (const res of hanging) res.destroy();
      server.closeAllConnections?.();
      await new Promise((r) => server.close(() => r()));
    },
  };

  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => handle(req, res, Buffer.concat(chunks).toString('utf8')));
  });

  async function handle(req, res, body) {
    const url = new URL(req.url, 'http://127.0.0.1');
    const entry = {
      method: req.method,
      path: url.pathname,
      query: Object.fromEntries(url.searchParams),
      headers: req.headers,
      body,
      at: Date.now(),
    };
    if (req.method === 'OPTIONS') {
      res.writeHead(204, cors).end();
      return;
    }
    d.log.push(entry);

    if (req.method === 'GET' && url.pathname === '/api/v1/events') {
      if (d.requireToken && url.searchParams.get('token') !== d.token) {
        res.writeHead(401, { ...cors, 'Content-Type': 'text/plain' }).end('unauthorized');
        return;
      }
      const scripted = d.scripts.get('GET /api/v1/events');
      if (scripted) return answer(res, scripted);
      res.writeHead(200, { ...cors, 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      res.flushHeaders();
      streams.add(res);
      streamCount++;
      res.on('close', () => streams.delete(res));
      for (const w of streamWaiters.splice(0)) {
        if (streamCount >= w.n) w.resolve();
        else streamWaiters.push(w);
      }
      return;
    }

    const scripted = d.scripts.get(`${req.method} ${url.pathname}`);
    if (scripted) return answer(res, scripted);

    if (req.method === 'POST' && url.pathname === '/v1/chat/completions') return answerChat(d, req, res, body);

    if (d.requireToken && url.pathname.startsWith('/api/') && req.headers.authorization !== `Bearer ${d.token}`) {
      res.writeHead(401, { ...cors, 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ error: { message: 'unauthorized' } }));
      return;
    }
    const route = routes.find(([m, re, , when]) => m === req.method && re.test(url.pathname) && (!when || when(d)));
    if (!route) {
      res.writeHead(404, { ...cors, 'Content-Type': 'text/plain' }).end('404 page not found');
      return;
    }
    let value;
    try {
      value = route[2](d, body, url.pathname);
    } catch (e) {
      res.writeHead(400, { ...cors, 'Content-Type': 'application/json' });
      res.end(JSON.stringify({ error: { message: String(e.message) } }));
      return;
    }
    res.writeHead(200, { ...cors, 'Content-Type': 'application/json' }).end(JSON.stringify(value));
  }

  async function answer(res, a) {
    // The connection closed without an answer: to the page, a daemon that cannot be reached.
    if (a.drop) {
      res.socket?.destroy();
      return;
    }
    if (a.hang) {
      hanging.add(res);
      res.on('close', () => hanging.delete(res));
      return;
    }
    if (a.until) await a.until;
    if (a.delay) await new Promise((r) => setTimeout(r, a.delay));
    const body = a.body === undefined ? '' : typeof a.body === 'string' ? a.body : JSON.stringify(a.body);
    res.writeHead(a.status ?? 200, { ...cors, 'Content-Type': 'application/json', ...(a.headers ?? {}) });
    res.end(body);
  }

  // Another test run may hold the fixed port for a while: wait for it (up to a minute).
  for (let attempt = 0; ; attempt++) {
    try {
      await new Promise((resolve, reject) => {
        const onError = (e) => {
          server.off('listening', onListening);
          reject(e);
        };
        const onListening = () => {
          server.off('error', onError);
          resolve();
        };
        server.once('error', onError);
        server.once('listening', onListening);
        server.listen(port, '127.0.0.1');
      });
      break;
    } catch (e) {
      if (e.code !== 'EADDRINUSE' || port === 0 || attempt >= 240) throw e;
      await new Promise((r) => setTimeout(r, 250));
    }
  }
  d.url = `http://127.0.0.1:${server.address().port}`;
  resetChat(d);
  return d;
}

// Chat completions, streamed as the daemon streams them: one "data:" line per
// event, then "data: [DONE]". Each request takes the next queued reply, or the
// default one, which reasons briefly and repeats the last user message.

/** The event lines of an answer: reasoning and content pieces, then the finish reason with the usage. */
export function chatEvents({ reasoning = [], content = [], finish = 'stop', usage = { prompt_tokens: 12, completion_tokens: 0 } } = {}) {
  const event = (delta, extra = {}) =>
    `data: ${JSON.stringify({ id: 'c1', object: 'chat.completion.chunk', choices: [{ index: 0, delta, finish_reason: null }], ...extra })}\n\n`;
  const lines = [
    ...reasoning.map((r) => event({ reasoning_content: r })),
    ...content.map((c) => event({ content: c })),
  ];
  const tokens = usage.completion_tokens || reasoning.length + content.length;
  lines.push(
    `data: ${JSON.stringify({ id: 'c1', choices: [{ index: 0, delta: {}, finish_reason: finish }], usage: { ...usage, completion_tokens: tokens } })}\n\n`,
    'data: [DONE]\n\n',
  );
  return lines;
}

function lastUserText(request) {
  const users = (request?.messages ?? []).filter((m) => m.role === 'user');
  const last = users[users.length - 1]?.content;
  if (typeof last === 'string') return last;
  return Array.isArray(last) ? last.filter((p) => p.type === 'text').map((p) => p.text).join('') : '';
}

function defaultChatReply(request) {
  const text = lastUserText(request);
  const images = (request?.messages ?? []).flatMap((m) => (Array.isArray(m.content) ? m.content : [])).filter((p) => p.type === 'image_url').length;
  return {
    lines: chatEvents({
      reasoning: ['Reading the ', 'question.'],
      content: ['You said: ', text || '(nothing)', images ? ` (with ${images} image${images === 1 ? '' : 's'})` : ''].filter(Boolean),
    }),
    gapMs: 20,
  };
}

function resetChat(d) {
  d.chat = {
    /**
     * Replies for the next requests, first in first out: { lines, gapMs, hold,
     * onLine } or { status, body }; onLine(i) is called as line i is due.
     */
    replies: [],
    /** Every chat request: its parsed body, and whether the client went away before the end. */
    requests: [],
    /** Streams held open by a reply with `hold`, released by releaseChat(). */
    held: [],
  };
  d.queueChat = (...replies) => d.chat.replies.push(...replies);
  /** Sends the rest of every held answer. */
  d.releaseChat = () => {
    for (const release of d.chat.held.splice(0)) release();
  };
}

async function answerChat(d, req, res, body) {
  let request = null;
  try {
    request = JSON.parse(body || 'null');
  } catch {
    // logged as it came
  }
  const entry = { body: request, headers: req.headers, closedEarly: false };
  d.chat.requests.push(entry);
  const reply = d.chat.replies.shift() ?? defaultChatReply(request);
  if (reply.status) {
    res.writeHead(reply.status, { ...cors, 'Content-Type': 'application/json' });
    res.end(typeof reply.body === 'string' ? reply.body : JSON.stringify(reply.body ?? {}));
    return;
  }
  res.writeHead(200, { ...cors, 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
  res.flushHeaders();
  let closed = false;
  res.on('close', () => {
    closed = true;
    if (!res.writableEnded) entry.closedEarly = true;
  });
  const lines = reply.lines ?? [];
  // A held reply stops before its last two lines (finish and [DONE]) until released.
  const holdAt = reply.hold ? Math.max(0, lines.length - 2) : -1;
  for (let i = 0; i < lines.length && !closed; i++) {
    reply.onLine?.(i);
    if (i === holdAt) await new Promise((resolve) => d.chat.held.push(resolve));
    if (closed) break;
    res.write(lines[i]);
    if (reply.gapMs) await new Promise((r) => setTimeout(r, reply.gapMs));
  }
  if (!closed) res.end();
}

/**
 * A serving node's everyday event stream, pushed to `d`'s open streams until
 * stop() is called: a status with moving figures every `statusMs`, a request
 * started every `requestMs` and finished `requestMs / 2` later, an activity
 * event every `activityMs`. The scenario's status, request history and
 * activity follow the stream, so that the page's polls agree with it. With
 * `backlog` the history and the activity list start full (200 each), as on a
 * node that has served for a while. `counts` tells what was pushed.
 * requests(mode) changes what requests do from then on: 'cycle' (as above),
 * 'none' (no new one starts; one under way still finishes), or 'held' (one
 * starts and runs until the mode changes again).
 */
export function startEventTraffic(d, { statusMs = 2000, requestMs = 4000, activityMs = 30_000, model = 'm1', backlog = true } = {}) {
  const cap = 200;
  const counts = { status: 0, started: 0, finished: 0, activity: 0 };
  const timers = new Set();
  let n = 0;
  const iso = (ms) => new Date(ms).toISOString();
  const record = (i, at) => ({ id: `req-${i}`, model, started_at: iso(at), kind: Math.abs(i) % 3 ? 'chat' : 'completion', origin: Math.abs(i) % 2 ? 'mesh' : 'local' });
  const finished = (i, at, ms) => ({ ...record(i, at), duration_ms: ms, prompt_tokens: 40 + (Math.abs(i) % 50), completion_tokens: 100 + (Math.abs(i) % 300), outcome: 'ok' });
  const activityEvent = (i, at) => ({ time: iso(at), kind: 'loaded', actor: 'daemon', message: `${model} loaded into memory (${i})`, model });

  const now = Date.now();
  if (backlog) {
    d.data.requests = { inflight: [], recent: Array.from({ length: cap }, (_, k) => finished(-k - 1, now - (k + 1) * 10_000, 1500)) };
    d.data.activity = { events: Array.from({ length: cap }, (_, k) => activityEvent(-k - 1, now - (k + 1) * 15_000)) };
  }
  const inflight = () => d.data.requests.inflight;
  let reported = 0;
  const setStatus = () => {
    const s = d.data.status;
    const newly = counts.finished - reported;
    reported = counts.finished;
    d.data.status = {
      ...s,
      uptime_seconds: (s.uptime_seconds ?? 0) + statusMs / 1000,
      inflight: inflight().length,
      stats: {
        ...s.stats,
        tokens_per_sec_1m: 20 + ((counts.status * 7) % 25),
        requests_per_min: Math.round(60_000 / requestMs),
        total_requests: (s.stats?.total_requests ?? 0) + newly,
        total_tokens: (s.stats?.total_tokens ?? 0) + 150 * newly,
      },
      activity: { models: [{ model, inflight: inflight().length }], operations: [] },
    };
  };

  const status = () => {
    setStatus();
    counts.status++;
    return d.pushEvent('status', d.data.status);
  };
  // Starts a request; the returned function finishes it.
  const begin = () => {
    const i = ++n;
    const at = Date.now();
    const started = { ...record(i, at), elapsed_ms: 0, tokens: 0 };
    d.data.requests = { ...d.data.requests, inflight: [...inflight(), started] };
    counts.started++;
    void d.pushEvent('request_started', started);
    return () => {
      const done = finished(i, at, Date.now() - at);
      d.data.requests = {
        inflight: inflight().filter((r) => r.id !== done.id),
        recent: [done, ...d.data.requests.recent.slice(0, cap - 1)],
      };
      counts.finished++;
      return d.pushEvent('request_finished', done);
    };
  };
  const request = () => later(requestMs / 2, begin());
  const activity = () => {
    const event = activityEvent(++counts.activity, Date.now());
    d.data.activity = { events: [event, ...(d.data.activity.events ?? []).slice(0, cap - 1)] };
    return d.pushEvent('activity', event);
  };

  function later(ms, fn) {
    const t = setTimeout(() => {
      timers.delete(t);
      void fn();
    }, ms);
    timers.add(t);
  }
  const every = (ms, fn) => {
    const t = setInterval(() => void fn(), ms);
    timers.add(t);
    return t;
  };
  every(statusMs, status);
  let cycle = every(requestMs, request);
  let held = null;
  every(activityMs, activity);
  return {
    counts,
    requests(mode) {
      clearInterval(cycle);
      timers.delete(cycle);
      cycle = mode === 'cycle' ? every(requestMs, request) : null;
      if (held) void held();
      held = mode === 'held' ? begin() : null;
    },
    stop() {
      for (const t of timers) clearTimeout(t);
      timers.clear();
    },
  };
}
