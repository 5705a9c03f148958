// Assistant registration through the real bridge on a temporary HOME: the
// client list, connecting each assistant, and the file service that lets the
// page read exactly the three configuration files.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chmodSync, mkdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { App, makeUser, startXvfb, tearDown } from './harness.mjs';

let xvfb, user, app, paths, corv, claude;

function script(path, body) {
  mkdirSync(join(path, '..'), { recursive: true });
  writeFileSync(path, `#!/bin/sh\n${body}\n`, { mode: 0o755 });
}

before(async () => {
  xvfb = await startXvfb();
  user = makeUser();
  corv = join(user.home, '.corvane/bin/corv');
  script(corv, 'if [ "$1" = version ]; then echo "corv 0.9.10"; fi');
  script(join(user.home, '.corvane/bin/vaned'), 'sleep 1000');
  claude = join(user.home, '.local/bin/claude');
  script(claude, `printf '%s\\n' "$*" >> "${user.home}/claude.log"; echo "Added stdio MCP server corvane"`);
  paths = {
    'claude-desktop': join(user.config, 'Claude/claude_desktop_config.json'),
    cursor: join(user.home, '.cursor/mcp.json'),
    'claude-code': join(user.home, '.claude.json'),
  };
  mkdirSync(join(user.home, '.cursor'));
  writeFileSync(paths.cursor, '{"mcpServers": {"other": {"command": "x", "args": []}}}', { mode: 0o600 });
  writeFileSync(paths['claude-code'], '{"numStartups": 3}');
  app = await App.launch(user, xvfb.display, ['--minimized']);
  await app.installHostCall();
});
after(() => tearDown({ app, user, xvfb }));

const call = (name, args) => app.eval(`hostReply(${JSON.stringify(name)}, ${JSON.stringify(args ?? {})})`);

const entry = (command) =>
  `    "corvane": {\n      "command": ${JSON.stringify(command)},\n      "args": [\n        "mcp"\n      ]\n    }\n`;

describe('assistant registration from the page', () => {
  it('lists the tool, the command line and the three files', async () => {
    assert.deepEqual(await call('mcp_clients'), {
      ok: true,
      value: {
        corv,
        claude_cli: claude,
        clients: [
          { id: 'claude-desktop', path: paths['claude-desktop'] },
          { id: 'cursor', path: paths.cursor },
          { id: 'claude-code', path: paths['claude-code'] },
        ],
      },
    });
  });

  it('connects by editing the file, keeping its other servers and its mode', async () => {
    const before = readFileSync(paths.cursor, 'utf8');
    assert.deepEqual(await call('connect_mcp_client', { client: 'cursor' }), {
      ok: true,
      value: { path: paths.cursor, backup: `${paths.cursor}.bak`, changed: true, output: null },
    });
    assert.equal(
      readFileSync(paths.cursor, 'utf8'),
      `{\n  "mcpServers": {\n    "other": {\n      "command": "x",\n      "args": []\n    },\n${entry(corv)}  }\n}\n`,
    );
    assert.equal(readFileSync(`${paths.cursor}.bak`, 'utf8'), before);
    assert.equal(statSync(paths.cursor).mode & 0o777, 0o600);
    assert.deepEqual(await call('connect_mcp_client', { client: 'cursor' }), {
      ok: true,
      value: { path: paths.cursor, backup: null, changed: false, output: null },
    });

    const desktop = await call('connect_mcp_client', { client: 'claude-desktop' });
    assert.deepEqual(desktop.value, { path: paths['claude-desktop'], backup: null, changed: true, output: null });
    assert.equal(readFileSync(paths['claude-desktop'], 'utf8'), `{\n  "mcpServers": {\n${entry(corv)}  }\n}\n`);
  });

  it("connects Claude Code through its own command line", async () => {
    assert.deepEqual(await call('connect_mcp_client', { client: 'claude-code' }), {
      ok: true,
      value: { path: paths['claude-code'], backup: null, changed: true, output: 'Added stdio MCP server corvane' },
    });
    assert.equal(readFileSync(join(user.home, 'claude.log'), 'utf8'), `mcp add --scope user corvane -- ${corv} mcp\n`);
  });

  it('refuses an unknown client and a file it cannot merge into, with the host text', async () => {
    const unknown = await call('connect_mcp_client', { client: 'Cursor' });
    assert.equal(unknown.ok, false);
    assert.match(unknown.value, /unknown variant `Cursor`/);
    writeFileSync(paths['claude-desktop'], '\uFEFF{}');
    assert.deepEqual(await call('connect_mcp_client', { client: 'claude-desktop' }), {
      ok: false,
      value:
        'the existing file is not valid JSON (a byte-order mark is not allowed at line 1 column 1) — fix it by hand or move it aside',
    });
  });

  it('reads the three files and nothing else', async () => {
    for (const path of Object.values(paths)) {
      assert.deepEqual(await call('fs|exists', { path }), { ok: true, value: true }, path);
      const text = await call('fs|read_text_file', { path });
      assert.equal(text.ok, true, path);
      assert.equal(text.value, readFileSync(path, 'utf8').replace(/^\uFEFF/, ''));
    }
    // The same file named by another route is still the file of the scope.
    assert.equal((await call('fs|read_text_file', { path: join(user.home, '.cursor/../.claude.json') })).ok, true);
    for (const path of [`${paths.cursor}.bak`, join(user.home, '.corvane/bin/corv'), '/etc/passwd', 'relative.json']) {
      for (const cmd of ['fs|exists', 'fs|read_text_file']) {
        const r = await call(cmd, { path });
        assert.equal(r.ok, false, `${cmd} ${path}`);
        assert.match(r.value, new RegExp(`^${cmd.replace('|', '\\|')} not allowed`), `${cmd} ${path}`);
      }
    }
    assert.equal((await call('fs|write_text_file', { path: paths.cursor, data: 'x' })).ok, false);
  });

  it('answers at once for a FIFO at a configuration path instead of freezing the window', async () => {
    rmSync(paths['claude-code'], { force: true });
    execFileSync('mkfifo', [paths['claude-code']]);
    const started = Date.now();
    const [exists, read] = await Promise.all([
      call('fs|exists', { path: paths['claude-code'] }),
      call('fs|read_text_file', { path: paths['claude-code'] }),
    ]);
    assert.deepEqual(exists, { ok: false, value: `check ${paths['claude-code']}: not a regular file` });
    assert.deepEqual(read, { ok: false, value: `read ${paths['claude-code']}: not a regular file (os error 22)` });
    assert.ok(Date.now() - started < 10_000);
    assert.deepEqual(await call('get_start_minimized'), { ok: true, value: false });
    // Connecting Claude Code does not wait on it either: the FIFO reads as no registration.
    const r = await call('connect_mcp_client', { client: 'claude-code' });
    assert.equal(r.ok, true);
    chmodSync(claude, 0o644);
    assert.equal((await call('mcp_clients')).value.claude_cli, null);
  });
});
