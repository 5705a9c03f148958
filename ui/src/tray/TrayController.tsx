// Keeps the host's tray in step with the node and carries out its menu's
// actions. Mounted once for the page's life; renders nothing.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { useEffect, useMemo, useRef, useState } from 'react';
import { useConn } from '../data/connection';
import { loadPrefs, prefsEvent } from '../data/prefs';
import { activityQuery, earningsQuery, limitsQuery, requestsQuery, statusQuery } from '../data/queries';
import { summarizeDoing } from '../data/requests';
import { listen } from '../host/event';
import { FrameBoundary } from '../kit/FrameBoundary';
import { catalogQuery, modelsQuery } from '../models/queries';
import { readDismissed } from '../updates/UpdateBanner';
import { bannerVisible } from '../updates/updateDecision';
import { useUpdateDecision } from '../updates/useUpdateDecision';
import { runTrayAction, type TrayActionContext } from './trayActions';
import { displayNames, trayLedger, usdPerCredit } from './trayInputs';
import { buildTrayModel, type TrayInputs } from './trayModel';
import { useTrayApply } from './useTrayApply';

export const trayTickMs = 30_000;
export const trayModelsPollMs = 10_000;
export const trayLimitsPollMs = 15_000;
export const trayEarningsPollMs = 30_000;
// The tray is read while the window is hidden, so its queries poll in the background too.
const background = { refetchIntervalInBackground: true } as const;

/** The tray's menu actions, and the menu kept in step apart: a fault in building it leaves the actions working. */
export function TrayController() {
  useTrayActions();
  return (
    <FrameBoundary>
      <TrayMenuSync />
    </FrameBoundary>
  );
}

function TrayMenuSync() {
  const { api } = useConn();

  const status = useQuery({ ...statusQuery(api), ...background });
  const activity = useQuery({ ...activityQuery(api), ...background });
  const requests = useQuery({ ...requestsQuery(api), ...background });
  const limits = useQuery({ ...limitsQuery(api), refetchInterval: trayLimitsPollMs, ...background });
  const models = useQuery({ ...modelsQuery(api, trayModelsPollMs), ...background });
  const catalog = useQuery(catalogQuery(api));
  const earnings = useQuery({ ...earningsQuery(api), refetchInterval: trayEarningsPollMs, ...background });
  const { decision } = useUpdateDecision();

  const [prefs, setPrefs] = useState(loadPrefs);
  useEffect(() => {
    const reload = () => setPrefs(loadPrefs());
    window.addEventListener(prefsEvent, reload);
    return () => window.removeEventListener(prefsEvent, reload);
  }, []);

  const [tick, setTick] = useState(0);
  useEffect(() => {
    const timer = setInterval(() => setTick((t) => t + 1), trayTickMs);
    return () => clearInterval(timer);
  }, []);

  const statusData = status.isError ? null : (status.data ?? null);
  const modelList = useMemo(() => (models.isError ? [] : (models.data ?? [])), [models.isError, models.data]);
  const events = activity.isError ? undefined : activity.data?.events;
  const limitsData = limits.isError ? null : (limits.data ?? null);
  const earningsData = earnings.isError ? null : earnings.data;
  const rate = usdPerCredit(earningsData);
  const ledger = useMemo(() => trayLedger(earningsData), [earningsData]);
  const names = useMemo(() => displayNames(catalog.data ?? []), [catalog.data]);
  const inflight = requests.data?.inflight;
  const attention = bannerVisible(decision, readDismissed());
  const updateItem = decision.trayItem;

  const model = useMemo(() => {
    const inputs: TrayInputs = {
      status: statusData,
      models: modelList,
      activity: Array.isArray(events) ? events : [],
      limits: limitsData,
      usdPerCredit: rate,
      ledger,
      displayName: names,
      titleMode: prefs.trayTitle,
      updateVerdict: { attention, item: updateItem },
      doing: statusData ? summarizeDoing(statusData.activity, { inflight: inflight ?? [] }) : null,
      now: Date.now(),
    };
    return buildTrayModel(inputs);
    // `tick` rebuilds the snapshot so that the ages in the menu move on.
  }, [statusData, modelList, events, limitsData, rate, ledger, names, prefs.trayTitle, attention, updateItem, inflight, tick]);

  useTrayApply(model);
  return null;
}

function useTrayActions(): void {
  const { api } = useConn();
  const qc = useQueryClient();
  // One listener for the page's life; each action starts from the newest client and cache.
  const context = useRef<TrayActionContext>({ api, qc });
  context.current = { api, qc };
  useEffect(() => {
    let stop: (() => void) | null = null;
    let ended = false;
    listen<unknown>('tray-action', (event) => {
      if (typeof event.payload === 'string') void runTrayAction(event.payload, context.current);
    }).then(
      (unlisten) => {
        if (ended) unlisten();
        else stop = unlisten;
      },
      () => undefined,
    );
    return () => {
      ended = true;
      stop?.();
    };
  }, []);
}
