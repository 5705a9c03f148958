// A test page for the browser tests: the data layer over the browser shim, with
// its state written out as text. The test answers node_connection through
// window.__nodeConnection (null: the host fails the command); window.__shim
// holds every host call the page made.
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { installBrowserShim, type BrowserShim } from '../../../src/host/shim';
import { ConnectionProvider, useConn } from '../../../src/data/connection';
import { useEventStream } from '../../../src/data/eventStream';
import { loadPrefs, prefsEvent, savePrefs } from '../../../src/data/prefs';
import { useActivity, useRequests, useStatus } from '../../../src/data/queries';

declare global {
  interface Window {
    __nodeConnection?: unknown;
    __prefsEvents?: number;
    __shim?: BrowserShim;
  }
}

window.__shim = installBrowserShim({
  commands: {
    node_connection: () => {
      if (!window.__nodeConnection) throw new Error('no daemon configuration');
      return window.__nodeConnection;
    },
  },
});

window.__prefsEvents = 0;
window.addEventListener(prefsEvent, () => (window.__prefsEvents = (window.__prefsEvents ?? 0) + 1));

function Probe() {
  useEventStream();
  const { api } = useConn();
  const status = useStatus();
  const requests = useRequests();
  const activity = useActivity();
  const [prefs, setPrefs] = useState(loadPrefs);
  return (
    <dl>
      <dt>client</dt>
      <dd id="client">{`${api.baseUrl} ${api.token ?? '-'}`}</dd>
      <dt>status</dt>
      <dd id="status">{status.data ? String(status.data.state) : '-'}</dd>
      <dd id="status-error">{status.error?.message ?? '-'}</dd>
      <dt>requests</dt>
      <dd id="inflight">{requests.data ? requests.data.inflight.map((r) => r.id).join(',') || 'none' : '-'}</dd>
      <dd id="recent">{requests.data ? requests.data.recent.map((r) => r.id).join(',') || 'none' : '-'}</dd>
      <dt>activity</dt>
      <dd id="activity">{activity.data ? activity.data.events.map((e) => e.message).join('|') || 'none' : '-'}</dd>
      <dt>prefs</dt>
      <dd id="tray-title">{prefs.trayTitle}</dd>
      <dd>
        <button
          id="save-prefs"
          onClick={() => {
            const next = { ...loadPrefs(), trayTitle: 'memory' };
            savePrefs(next);
            setPrefs(next);
          }}
        >
          save
        </button>
      </dd>
    </dl>
  );
}

const queryClient = new QueryClient();
createRoot(document.getElementById('root')!).render(
  <QueryClientProvider client={queryClient}>
    <ConnectionProvider>
      <Probe />
    </ConnectionProvider>
  </QueryClientProvider>,
);
