import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';
import type { ConnectResult, McpClients } from '../../src/tooling/mcp';
import { McpCard } from '../../src/tooling/McpCard';

const corv = '/home/u/.corvane/bin/corv';
const paths = {
  'claude-desktop': '/home/u/.config/Claude/claude_desktop_config.json',
  cursor: '/home/u/.cursor/mcp.json',
  'claude-code': '/home/u/.claude.json',
};
const registered = (command: string) => JSON.stringify({ mcpServers: { corvane: { command, args: ['mcp'] } } });

function clientList(over: Partial<McpClients> = {}): McpClients {
  return {
    corv,
    claude_cli: '/home/u/.local/bin/claude',
    clients: Object.entries(paths).map(([id, path]) => ({ id: id as keyof typeof paths, path })),
    ...over,
  };
}

interface Setup {
  clients?: McpClients | Error;
  files?: Record<string, string>;
  connect?: (client: string, files: Record<string, string>) => ConnectResult | Promise<ConnectResult>;
}

let shim: BrowserShim | null = null;
afterEach(() => {
  shim?.uninstall();
  shim = null;
});

function renderCard(setup: Setup = {}) {
  const files = { ...setup.files };
  shim = installBrowserShim({
    fsScope: Object.values(paths),
    files,
    commands: {
      mcp_clients: () => {
        if (setup.clients instanceof Error) throw setup.clients;
        return setup.clients ?? clientList();
      },
      connect_mcp_client: (args) => {
        if (!setup.connect) throw new Error('no connect in this test');
        return setup.connect(String(args.client), files);
      },
    },
  });
  const qc = new QueryClient({ defaultOptions: { queries: { retry: false } } });
  render(
    <QueryClientProvider client={qc}>
      <McpCard />
    </QueryClientProvider>,
  );
  return { files, calls: () => shim!.calls.map((c) => c.name) };
}

/** The row of one assistant, found by its configuration path. */
function row(id: keyof typeof paths): HTMLElement {
  let el: HTMLElement | null = screen.getByText(paths[id]);
  while (el && !el.className.includes('justify-between')) el = el.parentElement;
  return el!;
}

const badgeOf = (id: keyof typeof paths) => row(id).querySelector('.rounded-full')?.textContent ?? null;
const buttonOf = (id: keyof typeof paths) => within(row(id)).queryByRole('button', { name: /Connect|Reconnect|Connecting/ });

describe('McpCard', () => {
  it('shows each state with its badge, explanation and button', async () => {
    renderCard({
      files: {
        [paths['claude-desktop']]: registered(corv),
        [paths.cursor]: registered('/old/corv'),
        [paths['claude-code']]: '[1, 2]',
      },
    });
    await waitFor(() => expect(badgeOf('claude-code')).toBe("Can't read config"));
    expect(badgeOf('claude-desktop')).toBe('Connected');
    expect(badgeOf('cursor')).toBe('Points elsewhere');
    expect(buttonOf('claude-desktop')!.textContent).toBe('Reconnect');
    expect(buttonOf('claude-desktop')!.className).toContain('bg-panel-2');
    expect(buttonOf('cursor')!.textContent).toBe('Connect');
    expect(buttonOf('cursor')!.className).toContain('bg-accent');
    expect(buttonOf('claude-code')!.hasAttribute('disabled')).toBe(true);
    expect(within(row('cursor')).getByText('An older entry points at a different corv — Connect repoints it.')).toBeTruthy();
    expect(
      within(row('claude-code')).getByText(
        "That file isn't JSON we can merge into; fix it by hand (or move it aside) and try again.",
      ),
    ).toBeTruthy();
  });

  it('without a tool: a warning, no states read, every button disabled and no snippet', async () => {
    const { calls } = renderCard({ clients: clientList({ corv: null, claude_cli: null }) });
    await screen.findByText(/isn't installed yet — run setup first/);
    expect(badgeOf('cursor')).toBeNull();
    expect(buttonOf('claude-desktop')!.hasAttribute('disabled')).toBe(true);
    expect(buttonOf('cursor')!.hasAttribute('disabled')).toBe(true);
    // Claude Code without its command line and without a tool: only the path.
    expect(buttonOf('claude-code')).toBeNull();
    expect(screen.queryByText(/claude mcp add/)).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'show config' }));
    expect(screen.getByText('No corv yet — nothing to show.')).toBeTruthy();
    expect(calls().filter((c) => c.startsWith('fs|'))).toEqual([]);
  });

  it('offers the command line for Claude Code when the app cannot find claude', async () => {
    renderCard({ clients: clientList({ claude_cli: '' }) });
    await screen.findByText(/isn't somewhere the app can find it/);
    expect(buttonOf('claude-code')).toBeNull();
    expect(within(row('claude-code')).getByText(`claude mcp add --scope user corvane -- ${corv} mcp`)).toBeTruthy();
  });

  it('connects, says what happened and reads the states again', async () => {
    const { calls } = renderCard({
      files: { [paths.cursor]: '{}' },
      connect: (_client, files) => {
        const changed = files[paths.cursor] !== registered(corv);
        files[paths.cursor] = registered(corv);
        return { path: paths.cursor, backup: changed ? `${paths.cursor}.bak` : null, changed, output: null };
      },
    });
    await waitFor(() => expect(badgeOf('cursor')).toBe('Not connected'));
    fireEvent.click(buttonOf('cursor')!);
    await waitFor(() => expect(badgeOf('cursor')).toBe('Connected'));
    expect(
      within(row('cursor')).getByText(
        'Written (previous file kept as .bak). Cursor picks it up live; Settings → MCP shows a green dot.',
      ),
    ).toBeTruthy();
    expect(shim!.calls.find((c) => c.name === 'connect_mcp_client')!.args).toEqual({ client: 'cursor' });

    fireEvent.click(buttonOf('cursor')!);
    await within(row('cursor')).findByText(
      'Already set up — nothing to change. Cursor picks it up live; Settings → MCP shows a green dot.',
    );
    // A click on any button clears the last result.
    fireEvent.click(buttonOf('claude-desktop')!);
    await waitFor(() => expect(within(row('cursor')).queryByText(/Already set up/)).toBeNull());
    expect(calls().filter((c) => c === 'fs|exists').length).toBeGreaterThanOrEqual(6);
  });

  it('shows a failed connect under its own row with its line breaks, and reads nothing again', async () => {
    const error = 'claude mcp add failed: Error: boom\nRun it by hand: claude mcp add --scope user corvane -- /x mcp';
    const { calls } = renderCard({
      connect: () => {
        throw new Error(error);
      },
    });
    await waitFor(() => expect(badgeOf('claude-code')).toBe('Not connected'));
    const reads = calls().length;
    fireEvent.click(buttonOf('claude-code')!);
    const shown = await within(row('claude-code')).findByText(/claude mcp add failed/);
    expect(shown.textContent).toBe(error);
    expect(shown.className).toContain('whitespace-pre-wrap');
    expect(within(row('cursor')).queryByText(/failed/)).toBeNull();
    expect(calls().slice(reads)).toEqual(['connect_mcp_client']);
  });

  it('marks the row being connected and leaves the others usable', async () => {
    let release: (r: ConnectResult) => void = () => {};
    renderCard({ connect: () => new Promise((r) => (release = r)) });
    await waitFor(() => expect(badgeOf('cursor')).toBe('Not connected'));
    fireEvent.click(buttonOf('cursor')!);
    await waitFor(() => expect(buttonOf('cursor')!.textContent).toBe('Connecting…'));
    expect(buttonOf('cursor')!.hasAttribute('disabled')).toBe(true);
    expect(buttonOf('claude-desktop')!.hasAttribute('disabled')).toBe(false);
    release({ path: paths.cursor, backup: null, changed: true, output: null });
    await within(row('cursor')).findByText(/^Written\. Cursor/);
  });

  it("shows the host's error when the client list fails, with empty rows", async () => {
    renderCard({ clients: new Error('home dir: unknown path') });
    expect((await screen.findByRole('alert')).textContent).toBe('home dir: unknown path');
    const buttons = screen.getAllByRole('button', { name: 'Connect' });
    expect(buttons).toHaveLength(3);
    for (const b of buttons) expect(b.hasAttribute('disabled')).toBe(true);
    expect(document.querySelector('.rounded-full')).toBeNull();
  });

  it('shows and hides the snippet to paste', async () => {
    renderCard();
    await screen.findByText(paths.cursor);
    fireEvent.click(screen.getByRole('button', { name: 'show config' }));
    expect(screen.getByText((_, el) => el?.tagName === 'PRE' && el.textContent!.includes('"mcpServers"')).textContent).toBe(
      `{\n  "mcpServers": {\n    "corvane": {\n      "command": "${corv}",\n      "args": [\n        "mcp"\n      ]\n    }\n  }\n}\n`,
    );
    fireEvent.click(screen.getByRole('button', { name: 'hide config' }));
    expect(screen.queryByText(/"mcpServers"/)).toBeNull();
  });
});
