// The page's service calls through the real web channel: the permission set,
// the SQL service on the user's configuration folder, events.
import assert from 'node:assert/strict';
import { existsSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, makeUser, startXvfb, tearDown } from './harness.mjs';

let xvfb, user, app;
before(async () => {
  xvfb = await startXvfb();
  user = makeUser();
  app = await App.launch(user, xvfb.display, ['--minimized']);
  await app.installHostCall();
});
after(() => tearDown({ app, user, xvfb }));

const call = (name, args) => app.eval(`hostReply(${JSON.stringify(name)}, ${JSON.stringify(args ?? {})})`);

describe('application commands from the page', () => {
  it('answers within the rules of the bridge', async () => {
    assert.deepEqual(await call('get_start_minimized'), { ok: true, value: false });
    assert.deepEqual(await call('set_start_minimized', { minimized: true }), { ok: true, value: null });
    assert.ok(existsSync(join(user.appConfig, 'start-minimized')));
    assert.deepEqual(await call('get_start_minimized'), { ok: true, value: true });
    const bad = await call('set_start_minimized', { minimized: 'yes' });
    assert.equal(bad.ok, false);
    assert.match(bad.value, /minimized/);
    assert.match(bad.value, /set_start_minimized/);
    assert.deepEqual(await call('updater_enabled'), { ok: true, value: true });
    assert.deepEqual(await call('take_deep_link'), { ok: true, value: null });
    const unknown = await call('Show_window');
    assert.equal(unknown.ok, false);
  });

  it('applies a tray model and refuses a malformed one whole', async () => {
    const model = {
      icon: 'serving',
      tooltip: 'Corvane — serving',
      title: null,
      items: [
        { kind: 'item', id: 'open', text: 'Open Corvane', enabled: true },
        { kind: 'separator' },
        { kind: 'submenu', text: 'Models & more', enabled: true, items: [{ id: 'load:m', text: 'Load m', enabled: false, kind: 'item' }] },
      ],
    };
    assert.deepEqual(await call('tray_apply', { model }), { ok: true, value: null });
    assert.deepEqual(await call('tray_apply', { model }), { ok: true, value: null });
    const bad = await call('tray_apply', { model: { ...model, items: [{ kind: 'item', id: 'x', text: 'x', enabled: 'true' }] } });
    assert.equal(bad.ok, false);
    assert.match(bad.value, /model/);
    assert.match(bad.value, /tray_apply/);
  });

  it('finds the node connection and the install state of a fresh profile', async () => {
    const conn = await call('node_connection', { ignored: 1 });
    assert.deepEqual(conn, {
      ok: true,
      value: {
        base_url: 'http://127.0.0.1:7777',
        token: null,
        data_dir: join(user.home, '.corvane'),
        token_path: join(user.home, '.corvane', 'local_api_token'),
        config_path: join(user.home, '.corvane', 'config.toml'),
        config_exists: false,
      },
    });
    const state = await call('daemon_install_state');
    assert.equal(state.ok, true);
    assert.deepEqual(Object.keys(state.value), ['bundled_version', 'installed', 'plan', 'install_dir', 'active_corv']);
    assert.equal(state.value.plan, 'nothing');
    assert.deepEqual(await call('read_daemon_config'), { ok: true, value: '' });
    assert.deepEqual(await call('daemon_config_mtime'), { ok: true, value: null });
    const started = await call('start_daemon', { defaultModel: 7 });
    assert.equal(started.ok, false);
    assert.match(started.value, /defaultModel/);
  });
});

describe('service calls from the page', () => {
  it('refuses what the permission set does not grant', async () => {
    const refused = [
      ['process|exit', {}],
      ['deep-link|get_current', {}],
      ['fs|write_text_file', { path: join(user.home, '.claude.json'), data: 'x' }],
      ['http|fetch', { clientConfig: { method: 'GET', url: 'http://127.0.0.1:7778/api/v1/status', headers: [] } }],
      ['http|fetch', { clientConfig: { method: 'GET', url: 'https://example.com/', headers: [] } }],
      ['opener|open_url', { url: 'file:///etc/passwd' }],
      ['opener|open_path', { path: join(user.home, '.corvane', 'vaned.log') }],
    ];
    for (const [name, args] of refused) {
      const r = await call(name, args);
      assert.equal(r.ok, false, name);
    }
  });

  it('lets a granted fetch through to the loopback daemon port', async () => {
    const r = await call('http|fetch', {
      clientConfig: { method: 'GET', url: 'http://127.0.0.1:7777/api/v1/status', headers: [], data: null },
    });
    assert.equal(r.ok, true);
    assert.equal(typeof r.value, 'number');
    await call('http|fetch_cancel', { rid: r.value });
  });

  it('creates and migrates the chat database on first load', async () => {
    const db = 'sqlite:corvane.db';
    assert.deepEqual(await call('sql|load', { db }), { ok: true, value: db });
    assert.ok(existsSync(join(user.appConfig, 'corvane.db')));
    const ins = await call('sql|execute', {
      db,
      query: 'INSERT INTO conversations (title, model, target, created_at, updated_at) VALUES ($1, $2, $3, $4, $4)',
      values: ['Hello', null, 'local', '2026-12-13T00:00:00Z'],
    });
    assert.deepEqual(ins, { ok: true, value: [1, 1] });
    const rows = await call('sql|select', { db, query: 'SELECT id, title, system_prompt FROM conversations', values: [] });
    assert.deepEqual(rows, { ok: true, value: [{ id: 1, title: 'Hello', system_prompt: '' }] });
    const attach = await call('sql|execute', { db, query: "ATTACH DATABASE '/tmp/x.db' AS x", values: [] });
    assert.equal(attach.ok, false);
  });

  it('answers the application version', async () => {
    assert.deepEqual(await call('app|version'), { ok: true, value: '0.2.22' });
  });
});
