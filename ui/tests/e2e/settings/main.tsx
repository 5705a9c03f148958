// A test page for the browser tests of the settings forms: the daemon's limits
// from the fake daemon through the browser shim, handed to the schema form or,
// without a usable schema, to the fixed form, the way the Settings screen does.
// The test sets window.__nodeConnection; restart_daemon waits for
// window.__finishRestart(error?) and is recorded in window.__shim.calls.
import { QueryClient, QueryClientProvider, useQuery, useQueryClient } from '@tanstack/react-query';
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../../src/index.css';
import { ConnectionProvider, useConn } from '../../../src/data/connection';
import { limitsPrefix } from '../../../src/data/keys';
import { limitsQuery, useStatus } from '../../../src/data/queries';
import type { Limits } from '../../../src/data/records';
import { invoke } from '../../../src/host/core';
import { installBrowserShim, type BrowserShim } from '../../../src/host/shim';
import { ErrorBox } from '../../../src/kit/ErrorBox';
import { LegacyForm } from '../../../src/settings/LegacyForm';
import { SettingsForm } from '../../../src/settings/SettingsForm';
import { parseSettings } from '../../../src/settings/schema';

declare global {
  interface Window {
    __nodeConnection?: unknown;
    __finishRestart?: (error?: string) => void;
    __shim?: BrowserShim;
  }
}

window.__shim = installBrowserShim({
  commands: {
    node_connection: () => window.__nodeConnection,
    restart_daemon: () =>
      new Promise((resolve, reject) => {
        window.__finishRestart = (error) => (error ? reject(new Error(error)) : resolve({ ok: true }));
      }),
  },
});

function Forms() {
  const { api, conn } = useConn();
  const qc = useQueryClient();
  const status = useStatus().data;
  const limits = useQuery(limitsQuery(api));
  const [form, setForm] = useState<Limits | null>(null);
  const [saveError, setSaveError] = useState<unknown>(null);
  const [restart, setRestart] = useState<{ pending: boolean; error: string | null }>({ pending: false, error: null });
  if (form === null && limits.data) setForm(limits.data);

  const runRestart = () => {
    setRestart({ pending: true, error: null });
    invoke('restart_daemon').then(
      () => {
        setRestart({ pending: false, error: null });
        void qc.invalidateQueries({ queryKey: limitsPrefix });
      },
      (err: Error) => setRestart({ pending: false, error: err.message }),
    );
  };

  if (!form) return limits.error ? <ErrorBox error={limits.error} /> : null;
  const settings = parseSettings(limits.data);
  return (
    <div className="space-y-4">
      {saveError !== null && <ErrorBox error={saveError} />}
      {settings ? (
        <SettingsForm
          settings={settings}
          status={status}
          restart={{ run: runRestart, ...restart }}
          configPath={conn?.config_path}
          configExists={!!conn?.config_exists}
          onOpenConfig={() => {}}
        />
      ) : (
        <LegacyForm form={form} setForm={setForm} status={status} reported={limits.data} onSaveError={setSaveError} />
      )}
    </div>
  );
}

// As on the Settings screen, the limits are asked for once the connection is known.
function Connected() {
  return useConn().conn ? <Forms /> : null;
}

createRoot(document.getElementById('root')!).render(
  <QueryClientProvider client={new QueryClient()}>
    <ConnectionProvider>
      <Connected />
    </ConnectionProvider>
  </QueryClientProvider>,
);
