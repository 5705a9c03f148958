// @vitest-environment node
import { QueryClient } from '@tanstack/react-query';
import { afterEach, describe, expect, it } from 'vitest';
import { installBrowserShim, type BrowserShim } from '../../src/host/shim';
import {
  classifyMcpConfig,
  claudeAddCommand,
  mcpSnippet,
  mcpStatesQuery,
  readMcpState,
  shellQuote,
  type McpClientFile,
} from '../../src/tooling/mcp';

const corv = '/home/u/.corvane/bin/corv';

let shim: BrowserShim | null = null;
afterEach(() => {
  shim?.uninstall();
  shim = null;
});

describe('classifyMcpConfig', () => {
  it.each([
    ['no file', null, 'absent'],
    ['white space only', ' \n\t ', 'absent'],
    ['not JSON', '{"mcpServers": ', 'unreadable'],
    ['an array', '[]', 'unreadable'],
    ['null', 'null', 'unreadable'],
    ['no mcpServers', '{"theme": "dark"}', 'absent'],
    ['mcpServers null', '{"mcpServers": null}', 'unreadable'],
    ['mcpServers an array', '{"mcpServers": []}', 'unreadable'],
    ['no entry', '{"mcpServers": {"other": {}}}', 'absent'],
    ['entry null', '{"mcpServers": {"corvane": null}}', 'stale'],
    ['entry a string', '{"mcpServers": {"corvane": "corv"}}', 'stale'],
    ['same tool', `{"mcpServers": {"corvane": {"command": "${corv}", "args": ["mcp"]}}}`, 'connected'],
    ['further arguments', `{"mcpServers": {"corvane": {"command": "${corv}", "args": ["mcp", "--x"]}}}`, 'connected'],
    ['letter case differs', `{"mcpServers": {"corvane": {"command": "${corv.toUpperCase()}", "args": ["mcp"]}}}`, 'stale'],
    ['other tool', '{"mcpServers": {"corvane": {"command": "/old/corv", "args": ["mcp"]}}}', 'stale'],
    ['args not starting with mcp', `{"mcpServers": {"corvane": {"command": "${corv}", "args": []}}}`, 'stale'],
    ['args a string', `{"mcpServers": {"corvane": {"command": "${corv}", "args": "mcp"}}}`, 'stale'],
  ])('%s', (_name, text, state) => {
    expect(classifyMcpConfig(text, corv)).toBe(state);
  });
});

describe('texts to paste', () => {
  it('quotes only what a shell would read differently', () => {
    expect(shellQuote('/a/b-c_d.e+f:g@h')).toBe('/a/b-c_d.e+f:g@h');
    expect(shellQuote('')).toBe("''");
    expect(shellQuote("/o p/it's")).toBe("'/o p/it'\\''s'");
    expect(shellQuote('/x/$(rm -rf ~)')).toBe("'/x/$(rm -rf ~)'");
    expect(claudeAddCommand('/opt/corv bin/corv')).toBe("claude mcp add --scope user corvane -- '/opt/corv bin/corv' mcp");
  });

  it('writes the snippet with two blanks per level and a final line feed', () => {
    expect(mcpSnippet(corv)).toBe(
      `{\n  "mcpServers": {\n    "corvane": {\n      "command": "${corv}",\n      "args": [\n        "mcp"\n      ]\n    }\n  }\n}\n`,
    );
  });
});

describe('reading the configuration files', () => {
  const clients: McpClientFile[] = [
    { id: 'claude-desktop', path: '/h/.config/Claude/claude_desktop_config.json' },
    { id: 'cursor', path: '/h/.cursor/mcp.json' },
    { id: 'claude-code', path: '/h/.claude.json' },
  ];

  it('reads each file after asking whether it exists, and any refusal reads as unreadable', async () => {
    shim = installBrowserShim({
      fsScope: clients.slice(0, 2).map((c) => c.path),
      files: { [clients[0].path]: `\uFEFF{"mcpServers": {"corvane": {"command": "${corv}", "args": ["mcp"]}}}` },
    });
    const states = await new QueryClient().fetchQuery(mcpStatesQuery(corv, clients));
    expect(states).toEqual({ 'claude-desktop': 'connected', cursor: 'absent', 'claude-code': 'unreadable' });
    expect(shim.calls.map((c) => `${c.name} ${String(c.args.path)}`)).toEqual([
      `fs|exists ${clients[0].path}`,
      `fs|read_text_file ${clients[0].path}`,
      `fs|exists ${clients[1].path}`,
      `fs|exists ${clients[2].path}`,
    ]);
    await expect(readMcpState('/etc/passwd', corv)).resolves.toBe('unreadable');
  });
});
