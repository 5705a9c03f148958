// The daemon queries every screen shares: status, model events and requests,
// limits and earnings; and the host's install state.
import { queryOptions, useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { invoke } from '../host/core';
import { AuthError, NotSupportedError, UnreachableError, type DaemonClient } from './client';
import { useConn } from './connection';
import { activityKey, daemonInstallKey, earningsKey, limitsKey, requestsKey, statusKey } from './keys';
import type { InstallState } from './records';

export const statusPollMs = 2000;
export const activityPollMs = 30_000;
export const requestsPollMs = 2000;

export function statusQuery(api: DaemonClient) {
  return queryOptions({
    queryKey: statusKey(api.baseUrl, api.token),
    queryFn: async ({ client }) => {
      const status = await api.status();
      askActivityAgain(client, api.baseUrl);
      return status;
    },
    refetchInterval: statusPollMs,
    retry: false,
  });
}

/**
 * Asks for the model events again when a status arrives while their last
 * request found no daemon or had its token refused (at start they are asked
 * for before the token is known), so that they follow the daemon's return at
 * once instead of with their next poll.
 */
export function askActivityAgain(qc: QueryClient, baseUrl: string): void {
  const key = activityKey(baseUrl);
  const error = qc.getQueryState(key)?.error;
  if (error instanceof UnreachableError || error instanceof AuthError) {
    void qc.invalidateQueries({ queryKey: key, exact: true }, { cancelRefetch: false });
  }
}

// The daemons (by base URL, per cache) that answered the activity request with
// "not supported", until one answers with a list: the answer holds for the
// connection, also while the query asks again and has no error to show.
const withoutActivity = new WeakMap<QueryClient, Set<string>>();

function lacksActivity(qc: QueryClient): Set<string> {
  let daemons = withoutActivity.get(qc);
  if (!daemons) withoutActivity.set(qc, (daemons = new Set()));
  return daemons;
}

export function activityQuery(api: DaemonClient) {
  return queryOptions({
    queryKey: activityKey(api.baseUrl),
    queryFn: async ({ client }) => {
      try {
        const list = await api.activity();
        lacksActivity(client).delete(api.baseUrl);
        return list;
      } catch (e) {
        if (e instanceof NotSupportedError) lacksActivity(client).add(api.baseUrl);
        throw e;
      }
    },
    retry: false,
    // A daemon without the endpoint is asked again only when something else refetches.
    refetchInterval: (query) => (query.state.error instanceof NotSupportedError ? false : activityPollMs),
  });
}

/** Whether the daemon lacks the activity endpoint, as its last answer to it said. */
export function useActivityUnsupported(activity: { error: unknown }): boolean {
  const { api } = useConn();
  const qc = useQueryClient();
  return activity.error instanceof NotSupportedError || lacksActivity(qc).has(api.baseUrl);
}

export function requestsQuery(api: DaemonClient) {
  return queryOptions({
    queryKey: requestsKey(api.baseUrl),
    queryFn: () => api.requests(),
    enabled: !!api.token,
    retry: false,
    retryOnMount: false,
    // The event stream keeps it current; it is refetched when it falls out of step.
    staleTime: Infinity,
    refetchInterval: (query) =>
      !(query.state.error instanceof NotSupportedError) && (query.state.data?.inflight.length ?? 0) > 0
        ? requestsPollMs
        : false,
  });
}

/**
 * The daemon's limits, shared by the tray and the Settings screen: no interval
 * of its own (a user of the entry that wants one adds it) and no retry.
 */
export function limitsQuery(api: DaemonClient) {
  return queryOptions({
    queryKey: limitsKey(api.baseUrl),
    queryFn: () => api.limits(),
    retry: false,
  });
}

export function useStatus() {
  const { api } = useConn();
  return useQuery(statusQuery(api));
}

/**
 * The status to show as the node's current state: none while the last request
 * found no daemon or had its token refused, though the last status stays in the
 * cache for what it knew (counters, hardware).
 */
export function currentStatus<T>(query: { data: T | undefined; error: unknown }): T | undefined {
  return query.error instanceof UnreachableError || query.error instanceof AuthError ? undefined : query.data;
}

export function useActivity() {
  const { api } = useConn();
  return useQuery(activityQuery(api));
}

export function useRequests() {
  const { api } = useConn();
  return useQuery(requestsQuery(api));
}

// Earnings and the host's install state: shared by the screens, the tray and the update engine.

export const earningsPollMs = 5000;
export const installStaleMs = 60_000;

export function earningsQuery(api: DaemonClient) {
  return queryOptions({
    queryKey: earningsKey(api.baseUrl),
    queryFn: () => api.earnings(),
    refetchInterval: earningsPollMs,
    retry: false,
  });
}

export function daemonInstallQuery() {
  return queryOptions({
    queryKey: daemonInstallKey,
    queryFn: () => invoke<InstallState>('daemon_install_state'),
    retry: false,
    staleTime: installStaleMs,
  });
}
