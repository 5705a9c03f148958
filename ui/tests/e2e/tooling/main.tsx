// A test page for the browser tests of the agent tooling card: the card alone
// over the browser shim. The test sets window.__mcp before the page starts:
// the client list (or its error text), the configuration files the file
// service holds, and per assistant what connect_mcp_client answers and which
// files it writes. While `hold` is set, a connect waits for window.__release().
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { createRoot } from 'react-dom/client';
import '../../../src/index.css';
import { installBrowserShim, type BrowserShim } from '../../../src/host/shim';
import type { ConnectResult, McpClients } from '../../../src/tooling/mcp';
import { McpCard } from '../../../src/tooling/McpCard';

interface ConnectAnswer {
  result?: ConnectResult;
  error?: string;
  writes?: Record<string, string>;
}

declare global {
  interface Window {
    __mcp: {
      clients: McpClients | string;
      files: Record<string, string>;
      connect: Record<string, ConnectAnswer>;
      hold?: boolean;
    };
    __release?: () => void;
    __shim?: BrowserShim;
  }
}

const setup = window.__mcp;
const scope = typeof setup.clients === 'string' ? [] : setup.clients.clients.map((c) => c.path);

window.__shim = installBrowserShim({
  fsScope: scope,
  files: setup.files,
  commands: {
    mcp_clients: () => {
      if (typeof setup.clients === 'string') throw new Error(setup.clients);
      return setup.clients;
    },
    connect_mcp_client: async (args) => {
      if (setup.hold) await new Promise<void>((r) => (window.__release = r));
      const answer = setup.connect[String(args.client)] ?? { error: 'no answer in this scenario' };
      Object.assign(setup.files, answer.writes ?? {});
      if (answer.error !== undefined) throw new Error(answer.error);
      return answer.result;
    },
  },
});

createRoot(document.getElementById('root')!).render(
  <QueryClientProvider client={new QueryClient()}>
    <McpCard />
  </QueryClientProvider>,
);
