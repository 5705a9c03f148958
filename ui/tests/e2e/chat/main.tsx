// A test page for the browser tests of the Chat screen: the screen over the
// browser shim, with the chat database on sql.js (kept in web storage across a
// reload, as the host keeps corvane.db) and the daemon reached through the
// shim's HTTP service. The test sets window.__nodeConnection; window.__showChat
// mounts and unmounts the screen, as leaving it and coming back does.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import initSqlJs, { type SqlJsStatic } from 'sql.js';
import wasmUrl from 'sql.js/dist/sql-wasm.wasm?url';
import '../../../src/index.css';
import { ChatPage } from '../../../src/chat/ChatPage';
import { listMessages } from '../../../src/chat/store';
import { ConnectionProvider } from '../../../src/data/connection';
import { installBrowserShim, type BrowserShim } from '../../../src/host/shim';

declare global {
  interface Window {
    __nodeConnection?: unknown;
    __shim?: BrowserShim;
    __showChat?: (shown: boolean) => void;
    __rows?: (conversationId: number) => Promise<{ id: number; role: string; content: string }[]>;
  }
}

const keptKey = 'chat-e2e.db';

/** sql.js whose database is read from web storage at load and written back when the page goes. */
function keptDatabase(SQL: SqlJsStatic): SqlJsStatic {
  const saved = localStorage.getItem(keptKey);
  const bytes = saved ? Uint8Array.from(atob(saved), (c) => c.charCodeAt(0)) : undefined;
  class Kept extends SQL.Database {
    constructor() {
      super(bytes);
      addEventListener('pagehide', () => {
        let text = '';
        for (const b of this.export()) text += String.fromCharCode(b);
        localStorage.setItem(keptKey, btoa(text));
      });
    }
  }
  return { ...SQL, Database: Kept } as unknown as SqlJsStatic;
}

function Screen() {
  const [shown, setShown] = useState(true);
  useEffect(() => {
    window.__showChat = setShown;
  }, []);
  return <div className="h-screen">{shown ? <ChatPage /> : <p>Home</p>}</div>;
}

async function start() {
  const SQL = await initSqlJs({ locateFile: () => wasmUrl });
  window.__shim = installBrowserShim({
    sql: keptDatabase(SQL),
    commands: { node_connection: () => window.__nodeConnection },
  });
  window.__rows = (id) => listMessages(id);
  createRoot(document.getElementById('root')!).render(
    <QueryClientProvider client={new QueryClient()}>
      <ConnectionProvider>
        <Screen />
      </ConnectionProvider>
    </QueryClientProvider>,
  );
}

void start();
