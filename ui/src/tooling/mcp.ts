// Assistant tool registration as the interface sees it: the host's client
// list, the state of each configuration file, and the texts a user can paste.
import { queryOptions } from '@tanstack/react-query';
import { invoke } from '../host/core';
import { exists, readTextFile } from '../host/fs';
import { mcpClientsKey, mcpStatesKey } from '../data/keys';

export type McpClientId = 'claude-desktop' | 'cursor' | 'claude-code';

export interface McpClientFile {
  id: McpClientId;
  path: string;
}

/** The host's answer to mcp_clients. */
export interface McpClients {
  corv: string | null;
  claude_cli: string | null;
  clients: McpClientFile[];
}

/** The host's answer to connect_mcp_client. */
export interface ConnectResult {
  path: string;
  backup: string | null;
  changed: boolean;
  output: string | null;
}

export type McpState = 'connected' | 'stale' | 'absent' | 'unreadable';
export type McpStates = Record<string, McpState>;

export const mcpServerName = 'corvane';

export const mcpClientTable: readonly { id: McpClientId; label: string; after: string }[] = [
  { id: 'claude-desktop', label: 'Claude Desktop', after: 'Restart Claude Desktop — the tools show under the + menu.' },
  { id: 'cursor', label: 'Cursor', after: 'Cursor picks it up live; Settings → MCP shows a green dot.' },
  { id: 'claude-code', label: 'Claude Code', after: 'Check with `claude mcp list`, or /mcp inside a session.' },
];

export const mcpStateBadges: Record<McpState, { text: string; tone: 'good' | 'warn' | 'dim' | 'bad' }> = {
  connected: { text: 'Connected', tone: 'good' },
  stale: { text: 'Points elsewhere', tone: 'warn' },
  absent: { text: 'Not connected', tone: 'dim' },
  unreadable: { text: "Can't read config", tone: 'bad' },
};

export function mcpEntry(corv: string): { command: string; args: string[] } {
  return { command: corv, args: ['mcp'] };
}

export function mcpSnippet(corv: string): string {
  return `${JSON.stringify({ mcpServers: { [mcpServerName]: mcpEntry(corv) } }, null, 2)}\n`;
}

/** The text unchanged when it is plain, else single-quoted for a POSIX shell. */
export function shellQuote(text: string): string {
  if (/^[A-Za-z0-9/._+:@-]+$/.test(text)) return text;
  return `'${text.replace(/'/g, "'\\''")}'`;
}

export function claudeAddCommand(corv: string): string {
  return `claude mcp add --scope user ${mcpServerName} -- ${shellQuote(corv)} mcp`;
}

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' && v !== null && !Array.isArray(v);

/** Whether a configuration text registers `corv`; null stands for no file. */
export function classifyMcpConfig(text: string | null, corv: string): McpState {
  if (text === null || text.trim() === '') return 'absent';
  let root: unknown;
  try {
    root = JSON.parse(text);
  } catch {
    return 'unreadable';
  }
  if (!isPlainObject(root)) return 'unreadable';
  if (!Object.prototype.hasOwnProperty.call(root, 'mcpServers')) return 'absent';
  const servers = root.mcpServers;
  if (!isPlainObject(servers)) return 'unreadable';
  if (!Object.prototype.hasOwnProperty.call(servers, mcpServerName)) return 'absent';
  const entry = servers[mcpServerName];
  if (!isPlainObject(entry)) return 'stale';
  const args = entry.args;
  return entry.command === corv && Array.isArray(args) && args[0] === 'mcp' ? 'connected' : 'stale';
}

/** The state of one configuration file; any failure to ask or read (a refusal included) reads as unreadable. */
export async function readMcpState(path: string, corv: string): Promise<McpState> {
  try {
    return classifyMcpConfig((await exists(path)) ? await readTextFile(path) : null, corv);
  } catch {
    return 'unreadable';
  }
}

export const mcpClientsQuery = queryOptions({
  queryKey: mcpClientsKey,
  queryFn: () => invoke<McpClients>('mcp_clients'),
  retry: false,
});

export function mcpStatesQuery(corv: string, clients: readonly McpClientFile[]) {
  return queryOptions({
    queryKey: mcpStatesKey(
      corv,
      clients.map((c) => c.path),
    ),
    queryFn: async (): Promise<McpStates> => {
      const states: McpStates = {};
      // One file after another, in the list's order.
      for (const c of clients) states[c.id] = await readMcpState(c.path, corv);
      return states;
    },
    retry: false,
  });
}

export function connectMcpClient(client: McpClientId): Promise<ConnectResult> {
  return invoke<ConnectResult>('connect_mcp_client', { client });
}
