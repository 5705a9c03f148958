// Browser tests of the agent tooling card (tooling/ page): its states, a
// connect, and the host's texts shown as they came. With CORVANE_E2E_SHOTS set
// to a folder, the first scenario leaves a screenshot of the card there.
import path from 'node:path';

export const page = 'tooling';

const corv = '/home/ada/.corvane/bin/corv';
const paths = {
  'claude-desktop': '/home/ada/.config/Claude/claude_desktop_config.json',
  cursor: '/home/ada/.cursor/mcp.json',
  'claude-code': '/home/ada/.claude.json',
};
const clients = (over = {}) => ({
  corv,
  claude_cli: '/home/ada/.local/bin/claude',
  clients: Object.entries(paths).map(([id, p]) => ({ id, path: p })),
  ...over,
});
const registered = (command) => JSON.stringify({ mcpServers: { corvane: { command, args: ['mcp'] } } }, null, 2);

const setUp = (mcp) => ({ page: p }) => p.addInitScript((m) => (window.__mcp = m), mcp);

const row = (p, id) => p.locator('div.justify-between', { has: p.getByText(paths[id], { exact: true }) });
const badge = (p, id) => row(p, id).locator('span.rounded-full');
const button = (p, id) => row(p, id).getByRole('button', { name: /^(Connect|Reconnect|Connecting…)$/ });

async function expectText(waitFor, locator, want, what) {
  await waitFor(`${what} to read ${JSON.stringify(want)}`, async () => (await locator.innerText()) === want);
}

export const scenarios = [
  {
    name: 'tooling card: the states of the three files and a connect',
    before: setUp({
      clients: clients(),
      files: {
        // A byte-order mark is dropped when the card reads the file.
        [paths['claude-desktop']]: `\uFEFF${registered(corv)}`,
        [paths.cursor]: registered('/usr/local/bin/corv'),
        [paths['claude-code']]: '[]',
      },
      connect: {
        cursor: {
          result: { path: paths.cursor, backup: `${paths.cursor}.bak`, changed: true, output: null },
          writes: { [paths.cursor]: registered(corv) },
        },
      },
    }),
    async run({ page: p, waitFor }) {
      await expectText(waitFor, badge(p, 'claude-desktop'), 'Connected', 'the Claude Desktop badge');
      await expectText(waitFor, badge(p, 'cursor'), 'Points elsewhere', 'the Cursor badge');
      await expectText(waitFor, badge(p, 'claude-code'), "Can't read config", 'the Claude Code badge');
      if (!(await button(p, 'claude-code').isDisabled())) throw new Error('an unreadable file must not be connectable');
      if ((await button(p, 'claude-desktop').innerText()) !== 'Reconnect') throw new Error('expected Reconnect');
      await p.getByRole('button', { name: 'show config' }).click();
      if (process.env.CORVANE_E2E_SHOTS) {
        await p.locator('.card').screenshot({ path: path.join(process.env.CORVANE_E2E_SHOTS, 'tooling-card.png') });
      }
      await button(p, 'cursor').click();
      await expectText(waitFor, badge(p, 'cursor'), 'Connected', 'the Cursor badge after the connect');
      await waitFor('the result line', () =>
        row(p, 'cursor')
          .getByText('Written (previous file kept as .bak). Cursor picks it up live; Settings → MCP shows a green dot.')
          .isVisible(),
      );
      const connects = await p.evaluate(() => window.__shim.calls.filter((c) => c.name === 'connect_mcp_client'));
      if (JSON.stringify(connects.map((c) => c.args)) !== '[{"client":"cursor"}]') throw new Error('one connect of cursor');
    },
  },
  {
    name: "tooling card: a failed connect shows the host's text with its line break",
    before: setUp({
      clients: clients(),
      files: {},
      connect: {
        'claude-code': {
          error: `claude mcp add failed: Error: config locked\nRun it by hand: claude mcp add --scope user corvane -- ${corv} mcp`,
        },
      },
    }),
    async run({ page: p, waitFor }) {
      await expectText(waitFor, badge(p, 'claude-code'), 'Not connected', 'the Claude Code badge');
      await button(p, 'claude-code').click();
      const shown = row(p, 'claude-code').getByText(/claude mcp add failed/);
      await expectText(waitFor, 
        shown,
        `claude mcp add failed: Error: config locked\nRun it by hand: claude mcp add --scope user corvane -- ${corv} mcp`,
        'the error',
      );
      if ((await row(p, 'cursor').getByText(/failed/).count()) !== 0) throw new Error('the error belongs to its row');
    },
  },
  {
    name: 'tooling card: a connect in progress and no command line for Claude Code',
    before: setUp({
      clients: clients({ claude_cli: null }),
      files: {},
      hold: true,
      connect: { cursor: { result: { path: paths.cursor, backup: null, changed: false, output: null } } },
    }),
    async run({ page: p, waitFor }) {
      await expectText(waitFor, badge(p, 'cursor'), 'Not connected', 'the Cursor badge');
      await button(p, 'cursor').click();
      await expectText(waitFor, button(p, 'cursor'), 'Connecting…', 'the Cursor button');
      if (!(await button(p, 'cursor').isDisabled())) throw new Error('the row being connected is disabled');
      if (await button(p, 'claude-desktop').isDisabled()) throw new Error('other rows stay usable');
      if ((await button(p, 'claude-code').count()) !== 0) throw new Error('no button without claude');
      await waitFor('the command line', () =>
        row(p, 'claude-code').getByText(`claude mcp add --scope user corvane -- ${corv} mcp`).isVisible(),
      );
      await p.evaluate(() => window.__release());
      await waitFor('the unchanged result', () =>
        row(p, 'cursor')
          .getByText('Already set up — nothing to change. Cursor picks it up live; Settings → MCP shows a green dot.')
          .isVisible(),
      );
    },
  },
  {
    name: 'tooling card: without a tool',
    before: setUp({ clients: clients({ corv: null, claude_cli: null }), files: {}, connect: {} }),
    async run({ page: p, waitFor }) {
      await waitFor('the warning', () => p.getByText("command isn't installed yet — run setup first", { exact: false }).isVisible());
      for (const id of ['claude-desktop', 'cursor'])
        if (!(await button(p, id).isDisabled())) throw new Error(`${id} must be disabled without a tool`);
      if ((await p.locator('span.rounded-full').count()) !== 0) throw new Error('no badges without a tool');
      await p.getByRole('button', { name: 'show config' }).click();
      await waitFor('the empty snippet', () => p.getByText('No corv yet — nothing to show.').isVisible());
    },
  },
  {
    name: 'tooling card: the client list fails',
    before: setUp({ clients: 'config dir: unknown path', files: {}, connect: {} }),
    async run({ page: p, waitFor }) {
      await waitFor('the error box', async () => (await p.getByRole('alert').innerText()) === 'config dir: unknown path');
      if ((await p.getByRole('button', { name: 'Connect', disabled: true }).count()) !== 3)
        throw new Error('three disabled buttons');
    },
  },
];
