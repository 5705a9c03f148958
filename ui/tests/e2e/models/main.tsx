// A test page for the browser tests of the Decide and Models screens: both
// screens over the browser shim, switched by two buttons the way the sidebar
// switches them (a screen is mounted only while it is shown). The test sets
// window.__nodeConnection.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../../src/index.css';
import { ConnectionProvider } from '../../../src/data/connection';
import { installBrowserShim, type BrowserShim } from '../../../src/host/shim';
import { DecidePage } from '../../../src/models/DecidePage';
import { ModelsPage } from '../../../src/models/ModelsPage';

declare global {
  interface Window {
    __nodeConnection?: unknown;
    __shim?: BrowserShim;
  }
}

window.__shim = installBrowserShim({ commands: { node_connection: () => window.__nodeConnection } });

type Screen = 'none' | 'decide' | 'models';

function Screens() {
  const [screen, setScreen] = useState<Screen>('none');
  return (
    <div className="flex h-full flex-col">
      <nav className="flex gap-2 p-2">
        <button type="button" onClick={() => setScreen('decide')}>
          Decide
        </button>
        <button type="button" onClick={() => setScreen('models')}>
          Models
        </button>
        <button type="button" onClick={() => setScreen('none')}>
          Away
        </button>
      </nav>
      <main className="min-h-0 flex-1 overflow-auto">
        {screen === 'decide' && <DecidePage onNavigate={(s) => setScreen(s === 'models' ? 'models' : 'none')} />}
        {screen === 'models' && <ModelsPage />}
      </main>
    </div>
  );
}

const queryClient = new QueryClient();
createRoot(document.getElementById('root')!).render(
  <QueryClientProvider client={queryClient}>
    <ConnectionProvider>
      <Screens />
    </ConnectionProvider>
  </QueryClientProvider>,
);
