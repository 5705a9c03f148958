// Drives the real executable under Xvfb and reads its page over the DevTools
// protocol on loopback. Each App gets its own HOME, XDG folders and display.
import { execFile, spawn } from 'node:child_process';
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdtempSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import { createServer as createHttpsServer } from 'node:https';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

export const appPath = process.env.CORVANE_APP;
if (!appPath) throw new Error('CORVANE_APP must name the executable');

// The fake `corv` / `vaned` program the tests install or ship.
export function fakeCorvPath() {
  const path = process.env.CORVANE_FAKE_CORV;
  if (!path) throw new Error('CORVANE_FAKE_CORV must name the fake corv program');
  return path;
}

// The daemon version the builds carry.
export const shippedDaemon = JSON.parse(readFileSync(new URL('../../../build-settings.json', import.meta.url), 'utf8')).daemonVersion;

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The timeout only ends a hang: a passing wait ends as soon as `fn` holds, so it
// is far longer than a busy machine needs.
export async function waitFor(fn, { timeout = 60000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what} (last: ${last instanceof Error ? last.message : JSON.stringify(last)})`);
}

export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = createServer();
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
    srv.on('error', reject);
  });
}

// An Xvfb server on a display it picks itself. With `windowManager` a small
// window manager runs on it (FVWM: opaque moves, no edge resistance, one page),
// so that the host's window move (window|start_dragging) really moves the window.
// Starts Xvfb on a display it picks itself.
function spawnXvfb() {
  // -noreset: a server that resets as its last client leaves can leave the next one hanging in its connect.
  const proc = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', '1400x900x24', '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  const display = new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(`:${out.trim()}`);
    });
    proc.on('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return { proc, display };
}

export async function startXvfb({ windowManager = false } = {}) {
  // Servers started side by side can race for one display's lock; the loser exits, so try again.
  let proc, display;
  for (let attempt = 1; ; attempt++) {
    ({ proc, display } = spawnXvfb());
    try {
      display = await display;
      break;
    } catch (e) {
      if (attempt === 3) throw e;
      await sleep(200 * attempt);
    }
  }
  let wm = null;
  let wmDir = null;
  if (windowManager) {
    wmDir = mkdtempSync(join(tmpdir(), 'corvane-wm-'));
    const config = join(wmDir, 'config');
    writeFileSync(
      config,
      [
        'DesktopSize 1x1',
        'EdgeScroll 0 0',
        'OpaqueMoveSize unlimited',
        'Style * ClickToFocus, EdgeMoveResistance 0, TileCascadePlacement',
        '',
      ].join('\n'),
    );
    wm = spawn('fvwm', ['-display', display, '-f', config], { stdio: 'ignore', env: { ...process.env, HOME: wmDir } });
    // The window manager is up once it has published its desktops on the root window.
    try {
      await waitFor(async () => Number(await xdotool(display, ['get_num_desktops'])) >= 1, { what: 'the window manager', timeout: 60000 });
    } catch (e) {
      // The caller gets no handle to stop them with.
      wm.kill('SIGTERM');
      proc.kill('SIGTERM');
      rmSync(wmDir, { recursive: true, force: true });
      throw e;
    }
  }
  return {
    display,
    stop: () => {
      wm?.kill('SIGTERM');
      proc.kill('SIGTERM');
      if (wmDir) rmSync(wmDir, { recursive: true, force: true });
    },
  };
}

function run(file, args, display) {
  return new Promise((resolve, reject) => {
    execFile(file, args.map(String), { env: { ...process.env, DISPLAY: display }, timeout: 10000 }, (err, stdout, stderr) => {
      if (err) reject(new Error(`${file} ${args.join(' ')}: ${stderr.trim() || err.message}`));
      else resolve(stdout);
    });
  });
}

// Runs xdotool on the display (pointer and keys through XTEST) and gives its output.
export function xdotool(display, args) {
  return run('xdotool', args, display);
}

// The text of the display's clipboard selection, or null while nobody holds it.
export async function readClipboard(display) {
  try {
    return await run('xclip', ['-selection', 'clipboard', '-out'], display);
  } catch {
    return null;
  }
}

// A daemon on the loopback port for the user, found through config.toml and its token file.
export function configureDaemon(u, token) {
  const dir = join(u.home, '.corvane');
  const data = join(dir, 'data');
  mkdirSync(data, { recursive: true });
  writeFileSync(join(dir, 'config.toml'), `data_dir = "${data}"\n\n[local_api]\nlisten = "127.0.0.1:7777"\n`);
  writeFileSync(join(data, 'local_api_token'), `${token}\n`);
}

// The fake tool and daemon (`program`) where the app installs its own copies,
// so that the start plan runs them.
export function installFakeTools(u, program) {
  const bin = join(u.home, '.corvane', 'bin');
  mkdirSync(bin, { recursive: true });
  copyFileSync(program, join(bin, 'corv'));
  copyFileSync(program, join(bin, 'vaned'));
}

// The fake tool's scenario for the user: every run logged to `log`, plus the
// `answers` given to write() (key=value lines of the fake's scenario file).
export class FakeTool {
  constructor(u, answers = {}) {
    this.log = join(u.root, 'corv.log');
    this.scenario = join(u.root, 'scenario');
    this.write(answers);
  }

  // `answers`: {key: value}, or the scenario's further lines as they stand.
  write(answers = {}) {
    const rest = typeof answers === 'string' ? answers : Object.entries(answers).map(([k, v]) => `${k}=${v}\n`).join('');
    writeFileSync(this.scenario, `log=${this.log}\n${rest}`);
  }

  // What the app's environment needs for the fake to read the scenario.
  get env() {
    return { CORV_FAKE_SCENARIO: this.scenario };
  }

  // The logged runs as {program, argv, args (argv joined by spaces)}.
  runs() {
    let log = '';
    try {
      log = readFileSync(this.log, 'utf8');
    } catch {
      return [];
    }
    return log
      .split('\n')
      .filter((l) => l.startsWith('B '))
      .map((l) => {
        const [head, ...argv] = l.split('\t');
        return { program: head.split(' ').slice(2).join(' '), argv, args: argv.join(' ') };
      });
  }
}

// A copy of `executable` with the fake tool and daemon (`program`) shipped
// beside it, in `<user root>/app`; resolves the copy's path.
export function shipBeside(u, executable, program) {
  const dir = join(u.root, 'app');
  mkdirSync(dir);
  const path = join(dir, 'Corvane');
  copyFileSync(executable, path);
  chmodSync(path, 0o755);
  copyFileSync(program, join(dir, 'corv'));
  copyFileSync(program, join(dir, 'vaned'));
  return path;
}

// `executable` installed as `version` in a versions/current layout under
// `<user root>/app`; resolves the layout's root (`current/Corvane` runs it).
export function installVersioned(u, executable, version = '1.0.0') {
  const root = join(u.root, 'app');
  const dir = join(root, 'versions', version);
  mkdirSync(dir, { recursive: true });
  copyFileSync(executable, join(dir, 'Corvane'));
  chmodSync(join(dir, 'Corvane'), 0o755);
  symlinkSync(`versions/${version}`, join(root, 'current'));
  return root;
}

// The update builds of $CORVANE_UPDATE_DIR: the 1.0.0 executable (`from`) and
// the loopback feed that offers the next version's signed package.
export function updateFixture() {
  const fixture = process.env.CORVANE_UPDATE_DIR;
  if (!fixture) throw new Error('CORVANE_UPDATE_DIR must name the update test builds');
  const feedDir = join(fixture, 'feed');
  const text = (name) => readFileSync(join(feedDir, name), 'utf8').trim();
  const platform = text('platform');
  const version = text('version');
  return {
    from: join(fixture, 'from', 'Corvane'),
    feedDir,
    port: Number(text('port')),
    platform,
    version,
    packageBytes: readFileSync(join(feedDir, 'package.tar.br')),
    packagePath: `/desktop/corvane-${version}-${platform}.tar.br`,
  };
}

// Serves the fixture's feed and package over https on its loopback port,
// noting every path asked for in `served`. With `pieces` the package goes out
// in that many parts `pieceDelay` ms apart; with `until` as well, the parts
// after the first wait for that promise, so that a test sees the download
// under way for as long as it needs.
export async function startUpdateFeed(f, served, { pieces = 0, pieceDelay = 250, until = null } = {}) {
  const feed = {
    version: f.version,
    notes: 'Test release.',
    pub_date: '2026-05-01T10:00:00Z',
    platforms: {
      [f.platform]: {
        url: `https://127.0.0.1:${f.port}${f.packagePath}`,
        signature: readFileSync(join(f.feedDir, 'package.tar.br.minisig')).toString('base64'),
      },
    },
  };
  const tls = { key: readFileSync(join(f.feedDir, 'server.key')), cert: readFileSync(join(f.feedDir, 'server.pem')) };
  const server = createHttpsServer(tls, async (req, res) => {
    served.push(req.url);
    if (req.url === '/desktop/latest.json') {
      res.writeHead(200, { 'Content-Type': 'application/json' }).end(JSON.stringify(feed));
    } else if (req.url === f.packagePath) {
      res.writeHead(200, { 'Content-Length': f.packageBytes.length });
      if (!pieces) return res.end(f.packageBytes);
      const size = Math.ceil(f.packageBytes.length / pieces);
      for (let at = 0; at < f.packageBytes.length; at += size) {
        res.write(f.packageBytes.subarray(at, at + size));
        if (at === 0 && until) await until;
        await sleep(pieceDelay);
      }
      res.end();
    } else {
      res.writeHead(404).end();
    }
  });
  await new Promise((resolve, reject) => server.listen(f.port, '127.0.0.1', resolve).on('error', reject));
  return server;
}

// Ends what a test started, the application first and the display last.
export async function tearDown({ app, daemon, server, bus, user, xvfb } = {}) {
  await app?.stop();
  await daemon?.close();
  server?.close();
  bus?.stop();
  user?.cleanup();
  xvfb?.stop();
}

// Saves the page as `<name>.png` in $CORVANE_SCREENSHOTS, when it is set, once the page has settled.
export async function saveScreenshot(app, name) {
  const dir = process.env.CORVANE_SCREENSHOTS;
  if (!dir) return;
  await sleep(400);
  mkdirSync(dir, { recursive: true });
  const { data } = await app.send('Page.captureScreenshot', { format: 'png' });
  writeFileSync(join(dir, `${name}.png`), Buffer.from(data, 'base64'));
}

// Collects the page's problems into `problems`: uncaught errors, rejected
// promises, console errors and engine log errors (a failed request to the
// daemon's port aside: a daemon that is not up yet is expected; with `strict`
// that counts too). With `requests` the URL of every request the page makes
// goes there.
export async function watchPage(a, problems, { strict = false, requests = null } = {}) {
  const onmessage = a.ws.onmessage;
  a.ws.onmessage = (m) => {
    onmessage(m);
    const msg = JSON.parse(m.data);
    if (msg.method === 'Runtime.exceptionThrown') {
      const d = msg.params.exceptionDetails;
      problems.push(`exception: ${d.exception?.description ?? d.text}`);
    } else if (msg.method === 'Runtime.consoleAPICalled' && msg.params.type === 'error') {
      problems.push(`console.error: ${msg.params.args.map((x) => x.value ?? x.description).join(' ')}`);
    } else if (msg.method === 'Log.entryAdded' && msg.params.entry.level === 'error') {
      const { text, url } = msg.params.entry;
      if (strict || !/127\.0\.0\.1:7777/.test(`${text} ${url ?? ''}`)) problems.push(`log: ${text}`);
    } else if (msg.method === 'Network.requestWillBeSent') {
      requests?.push(msg.params.request.url);
    }
  };
  await a.send('Runtime.enable');
  await a.send('Log.enable');
  if (requests) await a.send('Network.enable');
}

// Ends a first run through the wizard's skip; the frame with its sidebar follows.
export async function skipFirstRun(app) {
  const skip = `[...document.querySelectorAll('button')].find((b) => b.textContent.startsWith('skip setup'))`;
  await waitFor(() => app.eval(`!!${skip}`), { what: 'the first-run wizard' });
  await app.eval(`${skip}.click()`);
  await waitFor(() => app.eval(`!!document.querySelector('.sidebar-surface')`), { what: 'the sidebar' });
}

// A fresh user: HOME and the XDG folders in one temporary folder.
export function makeUser() {
  const root = mkdtempSync(join(tmpdir(), 'corvane-app-'));
  const dirs = {
    root,
    home: join(root, 'home'),
    config: join(root, 'config'),
    data: join(root, 'data'),
    runtime: join(root, 'run'),
  };
  for (const d of [dirs.home, dirs.config, dirs.data, dirs.runtime]) mkdirSync(d, { recursive: true, mode: 0o700 });
  dirs.appConfig = join(dirs.config, 'app.corvane.desktop');
  dirs.cleanup = () => rmSync(root, { recursive: true, force: true });
  return dirs;
}

// The scene graph backend the application draws with: the variables a user
// sets to choose one are passed on (QSG_RHI_BACKEND=opengl runs the tests on
// OpenGL, QT_QUICK_BACKEND=software on the software backend); without them the
// application picks by the machine.
const backendVariables = ['QT_QUICK_BACKEND', 'QSG_RHI_BACKEND'];
const chosenBackend = Object.fromEntries(backendVariables.filter((k) => k in process.env).map((k) => [k, process.env[k]]));

function userEnv(user, display, extra = {}) {
  return {
    ...chosenBackend,
    PATH: process.env.PATH,
    HOME: user.home,
    XDG_CONFIG_HOME: user.config,
    XDG_DATA_HOME: user.data,
    XDG_RUNTIME_DIR: user.runtime,
    DISPLAY: display,
    QTWEBENGINE_DISABLE_SANDBOX: '1',
    QT_QPA_PLATFORM: 'xcb',
    LANG: 'C.UTF-8',
    ...extra,
  };
}

// Runs a launch that is expected to end by itself (a second instance). `path`
// names another copy of the executable, `env` adds variables.
export function runOnce(user, display, args = [], { path = appPath, env = {} } = {}) {
  return new Promise((resolve) => {
    const p = spawn(path, args, { env: userEnv(user, display, env), stdio: ['ignore', 'pipe', 'pipe'] });
    let stderr = '';
    p.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => p.kill('SIGKILL'), 20000);
    p.on('exit', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stderr });
    });
  });
}

export class App {
  // With `early` it returns as soon as the page's DevTools target answers,
  // before the page has loaded (benchmarks watch the page from its start).
  // `env` adds variables to the process's environment; `timeout` bounds the
  // wait for the page (ms). With `problems` the page's problems are collected
  // there (watchPage).
  static async launch(
    user,
    display,
    args = [],
    { path = appPath, pageUrlPrefix = 'app://localhost', early = false, env = {}, timeout, problems } = {},
  ) {
    const port = await freePort();
    const app = new App();
    app.stderr = '';
    app.pageUrlPrefix = pageUrlPrefix;
    app.startedAt = Date.now();
    app.proc = spawn(path, args, {
      env: userEnv(user, display, { ...env, QTWEBENGINE_REMOTE_DEBUGGING: `127.0.0.1:${port}` }),
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    app.proc.stderr.on('data', (d) => (app.stderr += d));
    app.exited = new Promise((r) => app.proc.on('exit', (code) => r(code)));
    app.port = port;
    app.display = display;
    try {
      await app.connect({ early, timeout });
    } catch (e) {
      // The caller never gets the process to stop: do not leave it running.
      app.proc.kill('SIGKILL');
      throw e;
    }
    if (problems) await watchPage(app, problems);
    return app;
  }

  async connect({ early = false, timeout = 60000 } = {}) {
    const target = await waitFor(
      async () => {
        const res = await fetch(`http://127.0.0.1:${this.port}/json`);
        const list = await res.json();
        return list.find((t) => t.type === 'page' && (early || t.url.startsWith(this.pageUrlPrefix)));
      },
      { what: 'the page target', interval: early ? 5 : 100, timeout },
    );
    this.ws = new WebSocket(target.webSocketDebuggerUrl);
    this.nextId = 1;
    this.pending = new Map();
    this.ws.onmessage = (m) => {
      const msg = JSON.parse(m.data);
      const p = this.pending.get(msg.id);
      if (p) {
        this.pending.delete(msg.id);
        msg.error ? p.reject(new Error(msg.error.message)) : p.resolve(msg.result);
      }
    };
    await new Promise((resolve, reject) => {
      this.ws.onopen = resolve;
      this.ws.onerror = () => reject(new Error('DevTools socket failed'));
    });
    if (early) return;
    await waitFor(() => this.eval('document.readyState === "complete"'), { what: 'the page load' });
    if (this.pageUrlPrefix.startsWith('app://')) {
      // The host's page script publishes the channel; under load it can run after the load event.
      await waitFor(() => this.eval('typeof window.__corvaneBridge === "object"'), { what: 'the host channel' });
    }
  }

  send(method, params = {}) {
    const id = this.nextId++;
    this.ws.send(JSON.stringify({ id, method, params }));
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }

  // With `userGesture` the page counts the evaluation as a user's action (file
  // choosers, for one, open only then).
  async eval(expression, { userGesture = false } = {}) {
    const r = await this.send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true, userGesture });
    if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
    return r.result.value;
  }

  // Puts two call helpers in the page over the host's channel object:
  // hostReply(name, args) resolves {ok, value}; hostCall(name, args) resolves
  // the value or rejects with the host's text.
  installHostCall() {
    return this.eval(`window.__corvaneBridge.then((h) => {
      let next = 1e6;
      const waiting = new Map();
      h.replied.connect((id, ok, payload) => {
        const w = waiting.get(id);
        if (!w) return;
        waiting.delete(id);
        w({ ok, value: ok ? JSON.parse(payload) : payload });
      });
      window.hostReply = (name, args) => new Promise((resolve) => {
        const id = next++;
        waiting.set(id, resolve);
        h.call(id, name, JSON.stringify(args ?? {}));
      });
      window.hostCall = async (name, args) => {
        const r = await hostReply(name, args);
        if (!r.ok) throw new Error(r.value);
        return r.value;
      };
      // Responses the host pushes ("http-response"): the entries of request
      // rid one by one, nextPushed(rid, n) giving the nth (from 0) once it
      // came. Kept from the first ask for the request on (the page's own
      // requests are not kept), which must come before control returns to
      // the event loop after its start.
      const pushed = new Map();
      const waiters = new Set();
      h.event.connect((name, payload) => {
        if (name !== 'http-response') return;
        for (const e of JSON.parse(payload)) pushed.get(e.rid)?.push(e);
        for (const wake of waiters) wake();
        waiters.clear();
      });
      window.nextPushed = async (rid, n) => {
        if (!pushed.has(rid)) pushed.set(rid, []);
        while (pushed.get(rid).length <= n) await new Promise((r) => waiters.add(r));
        return pushed.get(rid)[n];
      };
      // One body segment from its URL, as the page's http module reads it.
      window.readSegment = (url, onXhr) => new Promise((resolve, reject) => {
        const xhr = new XMLHttpRequest();
        xhr.open('GET', url);
        xhr.responseType = 'arraybuffer';
        xhr.onload = () => (xhr.status === 200 ? resolve(new Uint8Array(xhr.response)) : reject(new TypeError('status')));
        xhr.onerror = () => reject(new TypeError('the response body could not be read'));
        xhr.onabort = () => reject(new DOMException('aborted', 'AbortError'));
        onXhr?.(xhr);
        xhr.send();
      });
      // A GET as the page makes it, read whole: { status, bytes, urls }; a
      // failure of the request or its body rejects with the host's text.
      window.hostGet = async (url, onPiece) => {
        const rid = await hostCall('http|fetch', { clientConfig: { method: 'GET', url, headers: [], data: null }, push: true });
        const got = { status: null, bytes: 0, urls: [] };
        for (let n = 0; ; n++) {
          const e = await nextPushed(rid, n);
          if (e.head) got.status = e.head.status;
          let piece = null;
          if (e.data) {
            // As the page decodes it (ui/src/host/bytes.ts).
            const binary = atob(e.data);
            piece = new Uint8Array(binary.length);
            for (let i = 0; i < binary.length; i++) piece[i] = binary.charCodeAt(i);
          }
          if (e.url) {
            got.urls.push(e.url);
            piece = await readSegment(e.url);
            // Told as the page tells it; the request may have ended meanwhile.
            hostCall('http|fetch_read_body', { rid, taken: piece.length }).catch(() => {});
          }
          if (piece?.length) {
            got.bytes += piece.length;
            onPiece?.(piece);
          }
          if (e.error) throw new Error(e.error);
          if (e.end) return got;
        }
      };
    })`);
  }

  // The main view's text ('' while there is none).
  mainText() {
    return this.eval(`document.querySelector('main')?.textContent ?? ''`);
  }

  // Types `text` into Chat's message box (without it, sends what is there)
  // and presses Enter once Send is on.
  async sendMessage(text) {
    await this.eval(`document.querySelector('textarea[aria-label="Message"]').focus()`);
    if (text) await this.send('Input.insertText', { text });
    await waitFor(() => this.eval(`[...document.querySelectorAll('main button')].some((b) => b.textContent === 'Send' && !b.disabled)`), {
      what: 'Send to turn on',
    });
    for (const type of ['keyDown', 'keyUp']) {
      await this.send('Input.dispatchKeyEvent', { type, key: 'Enter', code: 'Enter', windowsVirtualKeyCode: 13, text: type === 'keyDown' ? '\r' : undefined });
    }
  }

  // Clicks the button whose text is exactly `label` inside `scope`; with
  // `enabled` a disabled one counts as missing.
  press(label, { scope = 'body', enabled = false } = {}) {
    return this.eval(`(() => {
      const b = [...document.querySelectorAll(${JSON.stringify(`${scope} button`)})].find((x) => x.textContent === ${JSON.stringify(label)});
      if (!b${enabled ? ' || b.disabled' : ''}) throw new Error('no ${enabled ? 'enabled ' : ''}button ' + ${JSON.stringify(label)});
      b.click();
    })()`);
  }

  // Opens a screen from the sidebar and waits for it to show.
  async openScreen(label) {
    await this.eval(
      `[...document.querySelectorAll('.sidebar-surface nav button')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`,
    );
    await waitFor(async () => (await this.mainText()).startsWith(label), { what: `the ${label} screen` });
  }

  // Turns the page to `screen` as the host's own navigation does.
  navigate(screen) {
    return this.eval(`window.dispatchEvent(new CustomEvent('corvane:navigate', { detail: ${JSON.stringify(screen)} }))`);
  }

  visibility() {
    return this.eval('document.visibilityState');
  }

  // The frames the engine draws in `ms`: each time its display compositor
  // draws and swaps, the host gets a new picture of the page to show. Counted
  // from a trace of the compositor ('viz'; the frame timeline's own category
  // crashes this engine's renderer).
  async framesDrawn(ms) {
    let frames = 0;
    let complete;
    const completed = new Promise((resolve) => (complete = resolve));
    const onmessage = this.ws.onmessage;
    this.ws.onmessage = (m) => {
      const msg = JSON.parse(m.data);
      if (msg.method === 'Tracing.dataCollected') frames += msg.params.value.filter((e) => e.name === 'Display::DrawAndSwap').length;
      else if (msg.method === 'Tracing.tracingComplete') complete();
      else onmessage(m);
    };
    try {
      await this.send('Tracing.start', { categories: 'viz', transferMode: 'ReportEvents' });
      await sleep(ms);
      await this.send('Tracing.end');
      await Promise.race([completed, sleep(20000).then(() => Promise.reject(new Error('the trace did not end')))]);
    } finally {
      this.ws.onmessage = onmessage;
    }
    return frames;
  }

  // The X windows of the process that are shown.
  async visibleWindows() {
    const out = await xdotool(this.display, ['search', '--onlyvisible', '--pid', this.proc.pid]).catch(() => '');
    return out.split('\n').filter(Boolean);
  }

  // The main window's X id (the first window of the process titled "Corvane").
  async windowId() {
    this.mainWindow ??= await waitFor(
      async () => {
        for (const id of await this.visibleWindows()) {
          if ((await xdotool(this.display, ['getwindowname', id])).trim() === 'Corvane') return id;
        }
        return null;
      },
      { what: 'the main window' },
    );
    return this.mainWindow;
  }

  // The main window's position and client size: {x, y, width, height}. With a
  // window manager x and y carry a constant offset (xdotool counts the frame's
  // border twice): compare positions with each other only.
  async windowGeometry() {
    const out = await xdotool(this.display, ['getwindowgeometry', '--shell', await this.windowId()]);
    const v = Object.fromEntries(out.trim().split('\n').map((l) => l.split('=')));
    return { x: Number(v.X), y: Number(v.Y), width: Number(v.WIDTH), height: Number(v.HEIGHT) };
  }

  // Moves the pointer to the centre of the page's element matching `selector`
  // (the web view fills the window below the menu bar) and resolves the
  // pointer's screen position {x, y}.
  async pointAt(selector) {
    const box = await this.eval(`(() => {
      const r = document.querySelector(${JSON.stringify(selector)}).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2, innerHeight: window.innerHeight };
    })()`);
    const { height } = await this.windowGeometry();
    const x = Math.round(box.x);
    const y = Math.round(height - box.innerHeight + box.y);
    await xdotool(this.display, ['mousemove', '--window', await this.windowId(), x, y]);
    const at = await xdotool(this.display, ['getmouselocation', '--shell']);
    const v = Object.fromEntries(at.trim().split('\n').map((l) => l.split('=')));
    return { x: Number(v.X), y: Number(v.Y) };
  }

  // Presses the primary button on `selector`, moves the pointer by (dx, dy) and
  // releases it, as a user drags. Needs startXvfb({ windowManager: true }).
  // Resolves the window's geometry before and after.
  async dragBy(selector, dx, dy) {
    const before = await this.windowGeometry();
    const start = await this.pointAt(selector);
    await xdotool(this.display, ['mousedown', 1]);
    try {
      // The page asks the host to start the move; nudge the pointer until the window follows.
      let step = 0;
      const moved = await waitFor(
        async () => {
          step = Math.min(step + 1, 10);
          await xdotool(this.display, ['mousemove', start.x + step, start.y + step]);
          const g = await this.windowGeometry();
          return (g.x !== before.x || g.y !== before.y) && g;
        },
        { what: 'the window to follow the pointer' },
      );
      // A move that began after the first nudges trails the pointer by them.
      const lag = { x: step - (moved.x - before.x), y: step - (moved.y - before.y) };
      await xdotool(this.display, ['mousemove', start.x + dx + lag.x, start.y + dy + lag.y]);
      await waitFor(
        async () => {
          const g = await this.windowGeometry();
          return g.x === before.x + dx && g.y === before.y + dy;
        },
        { what: 'the window at the pointer' },
      );
    } finally {
      await xdotool(this.display, ['mouseup', 1]);
    }
    return { before, after: await this.windowGeometry() };
  }

  // Runs `open` (something that pops up a native menu, e.g. a right click or
  // a page call of menu|popup that is not awaited), waits for the popup to show
  // and presses the keys into it (xdotool names: 'Down', 'Return', 'Escape').
  async inPopup(open, ...keys) {
    const before = (await this.visibleWindows()).length;
    await open();
    await waitFor(async () => (await this.visibleWindows()).length > before, { what: 'the popup menu' });
    await xdotool(this.display, ['key', '--delay', 50, ...keys]);
  }

  async stop() {
    try {
      this.ws?.close();
    } catch {}
    this.proc.kill('SIGTERM');
    const t = setTimeout(() => this.proc.kill('SIGKILL'), 5000);
    await this.exited;
    clearTimeout(t);
  }
}

// The words of an Exec value, read as a desktop reads them: the key file's
// escapes, then the quoting, then %% as one %.
export function execWords(value) {
  const unescaped = value.replace(/\\(.)/g, (_, c) => ({ n: '\n', t: '\t', r: '\r', s: ' ' })[c] ?? c);
  const words = [];
  let word = null;
  let quoted = false;
  for (let i = 0; i < unescaped.length; i++) {
    const c = unescaped[i];
    if (quoted) {
      if (c === '"') quoted = false;
      else if (c === '\\' && '"`$\\'.includes(unescaped[i + 1])) word += unescaped[++i];
      else word += c;
    } else if (c === ' ') {
      if (word !== null) words.push(word);
      word = null;
    } else if (c === '"') {
      quoted = true;
      word ??= '';
    } else {
      word = (word ?? '') + c;
    }
  }
  if (word !== null) words.push(word);
  return words.map((w) => w.replace(/%%/g, '%'));
}

// True when a file under `dir` holds `text`.
function holds(dir, text) {
  if (!existsSync(dir)) return false;
  return readdirSync(dir, { withFileTypes: true }).some((e) =>
    e.isDirectory() ? holds(join(dir, e.name), text) : readFileSync(join(dir, e.name)).includes(text),
  );
}

// Takes the user past the first-run wizard: a minimized launch that marks the
// user onboarded and ends once the engine has written its web storage to disk
// (a few seconds after the change), so that the next launch opens on the frame.
export async function onboardUser(user, display) {
  const app = await App.launch(user, display, ['--minimized']);
  try {
    await app.eval("localStorage.setItem('corvane.onboarded', '1')");
    await waitFor(() => holds(join(user.data, 'app.corvane.desktop', 'webview'), 'corvane.onboarded'), {
      what: 'web storage on disk',
    });
  } finally {
    await app.stop();
  }
}
