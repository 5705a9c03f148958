// The daemon's event stream: one long-lived connection while a token is known,
// each event merged into the query caches, reopened 3 s after it ends or fails.
import { useEffect } from 'react';
import { useQueryClient, type QueryClient } from '@tanstack/react-query';
import { fetch as hostFetch } from '../host/http';
import { NotSupportedError, type DaemonClient, type FetchFn } from './client';
import { useConn } from './connection';
import { readEventLines, type EventHandler } from './eventLines';
import { activityKey, catalogPrefix, modelsPrefix, requestsKey, statusKey } from './keys';
import { notifyMeshChange as hostNotifyMeshChange } from './notify';
import { askActivityAgain } from './queries';
import {
  isActivityEvent,
  isFinishedRequest,
  isInflightRequest,
  readStatus,
  readUpdateInfo,
  type ActivityEvent,
  type ActivityList,
  type NodeStatus,
} from './records';
import { activityOf, addFinishedRequest, addStartedRequest, requestsOutOfStep, type RequestHistory } from './requests';

export const activityCap = 200;
export const reconnectDelayMs = 3000;
export const progressThrottleMs = 1000;

/** Opens one connection and hands out its events; returns when the stream ends. */
export async function readEventStream(
  baseUrl: string,
  token: string,
  signal: AbortSignal,
  onEvent: EventHandler,
  fetchFn: FetchFn = hostFetch,
): Promise<void> {
  const res = await fetchFn(`${baseUrl}/api/v1/events?token=${encodeURIComponent(token)}`, { signal });
  if (res.status < 200 || res.status > 299 || !res.body) {
    res.body?.cancel().catch(() => {});
    throw new Error(`events: ${res.status}`);
  }
  await readEventLines(res.body, onEvent, signal);
}

export function sameActivity(a: ActivityEvent, b: ActivityEvent): boolean {
  return a.time === b.time && a.kind === b.kind && a.model === b.model && a.message === b.message;
}

/** Puts an event at the head of the activity cache; false when it repeats the newest one. */
export function prependActivity(qc: QueryClient, baseUrl: string, event: ActivityEvent): boolean {
  const key = activityKey(baseUrl);
  const old = qc.getQueryData<ActivityList>(key);
  const events = Array.isArray(old?.events) ? old.events : [];
  if (events.length > 0 && sameActivity(events[0], event)) return false;
  qc.setQueryData<ActivityList>(key, { ...old, events: [event, ...events.slice(0, activityCap - 1)] });
  return true;
}

export interface MergeDeps {
  now?: () => number;
  notifyMeshChange?: (event: ActivityEvent) => Promise<void>;
}

/** The merge rules of one connection loop (its throttle state starts at 0). */
export function createStreamMerger(
  qc: QueryClient,
  api: Pick<DaemonClient, 'baseUrl' | 'token'>,
  deps: MergeDeps = {},
): EventHandler {
  const now = deps.now ?? Date.now;
  const notifyChange = deps.notifyMeshChange ?? hostNotifyMeshChange;
  const reqKey = requestsKey(api.baseUrl);
  const stKey = statusKey(api.baseUrl, api.token);
  let lastRefresh = 0;

  const refreshModels = () => {
    lastRefresh = now();
    void qc.invalidateQueries({ queryKey: modelsPrefix });
    void qc.invalidateQueries({ queryKey: catalogPrefix });
  };
  const updateHistory = (change: (h: RequestHistory) => RequestHistory) => {
    const history = qc.getQueryData<RequestHistory>(reqKey);
    if (!history) {
      // No history to merge into (the daemon came up after the page asked):
      // fetch it, unless this daemon has no requests endpoint.
      if (!(qc.getQueryState(reqKey)?.error instanceof NotSupportedError)) {
        void qc.invalidateQueries({ queryKey: reqKey }, { cancelRefetch: false });
      }
      return;
    }
    const next = change(history);
    if (next === history) return;
    qc.setQueryData(reqKey, next);
    // A fetch already under way answers from before this event and would put
    // the request back as it was: ask again, after the event.
    if (qc.getQueryState(reqKey)?.fetchStatus === 'fetching') void qc.invalidateQueries({ queryKey: reqKey });
  };

  return (name, payload) => {
    switch (name) {
      case 'status': {
        const status = readStatus(payload);
        if (!status) return;
        qc.setQueryData(stKey, status);
        askActivityAgain(qc, api.baseUrl);
        const history = qc.getQueryData<RequestHistory>(reqKey);
        const activity = activityOf(status);
        if (history && activity && requestsOutOfStep(activity, history)) {
          void qc.invalidateQueries({ queryKey: reqKey });
        }
        return;
      }
      case 'request_started':
        if (isInflightRequest(payload)) updateHistory((h) => addStartedRequest(h, payload));
        return;
      case 'request_finished':
        if (isFinishedRequest(payload)) updateHistory((h) => addFinishedRequest(h, payload));
        return;
      case 'activity':
        if (!isActivityEvent(payload)) return;
        if (prependActivity(qc, api.baseUrl, payload)) void notifyChange(payload).catch(() => {});
        void qc.invalidateQueries({ queryKey: modelsPrefix });
        return;
      case 'update_available': {
        const update = readUpdateInfo(payload);
        if (!update) return;
        const status = qc.getQueryData<NodeStatus>(stKey);
        if (status) qc.setQueryData(stKey, { ...status, update });
        return;
      }
      case 'model_assignment':
        void qc.invalidateQueries({ queryKey: modelsPrefix });
        return;
      case 'models_changed':
        refreshModels();
        return;
      case 'model_progress':
        if (now() - lastRefresh >= progressThrottleMs) refreshModels();
        return;
      default:
        return;
    }
  };
}

export interface StreamDeps extends MergeDeps {
  fetch?: FetchFn;
}

/** Runs the connection loop of one client; the result stops it. */
export function startEventStream(qc: QueryClient, api: DaemonClient, deps: StreamDeps = {}): () => void {
  const token = api.token;
  if (!token) return () => {};
  let stopped = false;
  let controller: AbortController | null = null;
  let wake: (() => void) | null = null;
  const delay = (ms: number) =>
    new Promise<void>((resolve) => {
      const timer = setTimeout(resolve, ms);
      wake = () => {
        clearTimeout(timer);
        resolve();
      };
    });
  const onEvent = createStreamMerger(qc, api, deps);

  void (async () => {
    while (!stopped) {
      controller = new AbortController();
      try {
        await readEventStream(api.baseUrl, token, controller.signal, onEvent, deps.fetch ?? api.fetchFn);
      } catch {
        // nothing is shown; the next attempt follows
      }
      if (stopped) return;
      void qc.invalidateQueries({ queryKey: requestsKey(api.baseUrl) });
      await delay(reconnectDelayMs);
    }
  })();

  return () => {
    stopped = true;
    controller?.abort();
    wake?.();
  };
}

/** Mounted once by the page root: keeps the stream of the current client open. */
export function useEventStream(): void {
  const { api } = useConn();
  const qc = useQueryClient();
  useEffect(() => startEventStream(qc, api), [qc, api]);
}
