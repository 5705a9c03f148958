// The Settings screen: the daemon's serving rules and budgets, the node's
// address, files and service, and the application's own settings.
import { queryOptions, useQuery } from '@tanstack/react-query';
import { useMemo, useState } from 'react';
import { useConn } from '../data/connection';
import { daemonServiceKey } from '../data/keys';
import { limitsQuery, useStatus } from '../data/queries';
import type { DaemonService, Limits } from '../data/records';
import { invoke } from '../host/core';
import { useUpdateDecision } from '../updates/useUpdateDecision';
import { ErrorBox } from '../kit/ErrorBox';
import { LoadingBlock } from '../kit/LoadingBlock';
import { SectionTitle } from '../kit/SectionTitle';
import { cardGridClass, proseWidthClass } from '../kit/styles';
import { McpCard } from '../tooling/McpCard';
import { AppSection } from './AppSection';
import { LegacyForm } from './LegacyForm';
import { LocalApiSection } from './LocalApiSection';
import { MeshSection } from './MeshSection';
import { SettingsForm } from './SettingsForm';
import { parseSettings } from './schema';
import { useAppFlags, usePrefs } from './useAppSettings';
import { useDaemonConfig } from './useDaemonConfig';

/** Where the daemon's service is defined; it does not change while the app runs. */
export const daemonServiceQuery = queryOptions({
  queryKey: daemonServiceKey,
  queryFn: () => invoke<DaemonService>('daemon_service'),
  staleTime: Infinity,
  retry: false,
});

export function SettingsPage() {
  const { api, conn } = useConn();
  const status = useStatus().data;
  // Asked once the host has named the daemon's address and token.
  const limits = useQuery({ ...limitsQuery(api), enabled: conn !== null });
  const service = useQuery(daemonServiceQuery);
  const { decision, install } = useUpdateDecision();
  const [prefs, setPref] = usePrefs();
  const flags = useAppFlags();

  // The working copy starts from the first answer of this visit, not from one cached before it.
  const [openedAt] = useState(Date.now);
  const [form, setForm] = useState<Limits | null>(null);
  const [legacySaveError, setLegacySaveError] = useState<unknown>(null);
  if (form === null && limits.data && limits.dataUpdatedAt >= openedAt) setForm(limits.data);

  const config = useDaemonConfig({ onLimits: setForm, os: status?.hardware?.os });
  const schema = useMemo(() => parseSettings(limits.data), [limits.data]);

  return (
    <div className="settings-page flex flex-col gap-6 p-6">
      <header>
        <h1 className="text-lg font-semibold">Settings</h1>
        <p className={`text-sm text-dim ${proseWidthClass}`}>Serving rules live in the daemon and apply immediately.</p>
      </header>

      {form === null && (limits.isPending || limits.isFetching) && <LoadingBlock />}
      {limits.error && <ErrorBox error={limits.error} />}
      {legacySaveError != null && <ErrorBox error={legacySaveError} />}

      {form !== null && (
        <>
          {schema ? (
            <SettingsForm
              settings={schema}
              status={status}
              restart={config.restart}
              configPath={conn?.config_path}
              configExists={config.exists}
              onOpenConfig={config.openConfig}
            />
          ) : (
            <LegacyForm
              form={form}
              setForm={setForm}
              status={status}
              reported={limits.data}
              onSaveError={setLegacySaveError}
            />
          )}

          <div className={cardGridClass}>
            <div className="space-y-6">
              <LocalApiSection baseUrl={api.baseUrl} />
              <section>
                <SectionTitle help="settings.mcp">Agent tooling</SectionTitle>
                <McpCard />
              </section>
              <MeshSection meshApiKey={prefs.meshApiKey} onMeshApiKey={(meshApiKey) => setPref({ meshApiKey })} />
            </div>
            <AppSection
              status={status}
              prefs={prefs}
              setPref={setPref}
              flags={flags}
              daemonShown={decision.daemonShown}
              conn={conn}
              install={install}
              service={service.data}
              config={config}
            />
          </div>
        </>
      )}
    </div>
  );
}
