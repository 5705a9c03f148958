// Gathers the update facts from the query cache and keeps them fresh, also
// while the window is hidden.
import { queryOptions, useQuery } from '@tanstack/react-query';
import { useEffect, useMemo, useState } from 'react';
import { daemonInstallQuery, installStaleMs, useStatus } from '../data/queries';
import type { InstallState, UpdateInfo } from '../data/records';
import { appCheckInterval, appUpdateKey, checkAppUpdate, fastAppCheckInterval, type AppUpdate } from './appUpdate';
import { decideUpdate, type AppFacts, type UpdateDecision, type UpdateFacts } from './updateDecision';

export function appUpdateQuery(fast: boolean) {
  return queryOptions({
    queryKey: appUpdateKey,
    queryFn: checkAppUpdate,
    retry: false,
    // Refreshed only by its interval or a manual check, never for age.
    staleTime: Infinity,
    refetchInterval: fast ? fastAppCheckInterval : appCheckInterval,
    refetchIntervalInBackground: true,
  });
}

/** The shared install-state entry, asked again every minute, also while the window is hidden. */
export const installStateQuery = queryOptions({
  ...daemonInstallQuery(),
  refetchInterval: installStaleMs,
  refetchIntervalInBackground: true,
});

function firstText(...values: unknown[]): string | null {
  for (const v of values) if (typeof v === 'string' && v !== '') return v;
  return null;
}

export function useUpdateDecision(): {
  decision: UpdateDecision;
  facts: UpdateFacts;
  app: AppUpdate | null;
  install: InstallState | null | undefined;
} {
  const status = useStatus();
  const [fast, setFast] = useState(false);
  const appQuery = useQuery(appUpdateQuery(fast));
  const installQuery = useQuery(installStateQuery);

  const install = installQuery.isError ? null : installQuery.data;
  const app = appQuery.data ?? null;
  const daemon: UpdateInfo | null | undefined = status.isError ? null : status.data?.update;
  const running = firstText(daemon?.current, status.data?.version, install?.installed?.version);
  const appFacts = useMemo<AppFacts | null>(() => (app ? { current: app.current, latest: app.latest } : null), [app]);

  const facts = useMemo<UpdateFacts>(
    () => ({ daemon, app: appFacts, install, running }),
    [daemon, appFacts, install, running],
  );
  const decision = useMemo(() => decideUpdate(facts), [facts]);
  useEffect(() => setFast(decision.fastAppCheck), [decision.fastAppCheck]);
  return { decision, facts, app, install };
}
