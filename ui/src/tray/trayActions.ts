// What the tray's menu entries (and the page's own pause and resume) do.
import type { QueryClient } from '@tanstack/react-query';
import type { DaemonClient } from '../data/client';
import { limitsKey, limitsPrefix, modelsPrefix, statusKey, statusPrefix } from '../data/keys';
import { statusQuery } from '../data/queries';
import { isPaused, limitsPayload } from '../data/limits';
import { notify } from '../data/notify';
import { loadPrefs, savePrefs, type TrayPausedFrom } from '../data/prefs';
import type { InstallState, Limits, NodeStatus, UpdateInfo } from '../data/records';
import { invoke } from '../host/core';
import { openUrl } from '../host/opener';
import { aboutEvent, requestScreen, toScreen, updateDialogEvent } from '../kit/screens';
import { appUpdateKey, checkAppUpdate, type AppUpdate } from '../updates/appUpdate';
import { decideUpdate, updateCheckNotice, type UpdateFacts } from '../updates/updateDecision';
import { installStateQuery } from '../updates/useUpdateDecision';
import { parseTrayAction } from './trayModel';

export interface TrayActionContext {
  api: DaemonClient;
  qc: QueryClient;
}

const pausedForm: TrayPausedFrom = Object.freeze({ serve_policy: 'scheduled', schedule: [] }) as TrayPausedFrom;
const resumeFallback: TrayPausedFrom = Object.freeze({ serve_policy: 'idle-only', schedule: [] }) as TrayPausedFrom;

function scheduleOf(limits: Partial<Limits>): string[] {
  return Array.isArray(limits.schedule) ? limits.schedule.filter((w): w is string => typeof w === 'string') : [];
}

/** The serving rule a pause saved, when it is one that resume can bring back. */
function savedRule(saved: unknown): TrayPausedFrom | null {
  if (typeof saved !== 'object' || saved === null) return null;
  const rule = saved as Partial<TrayPausedFrom>;
  if (typeof rule.serve_policy !== 'string' || !Array.isArray(rule.schedule)) return null;
  const form = { serve_policy: rule.serve_policy, schedule: scheduleOf(rule) };
  return isPaused(form) ? null : form;
}

function withRule(cur: Limits, rule: TrayPausedFrom): Record<string, unknown> {
  return limitsPayload({ ...cur, serve_policy: rule.serve_policy, schedule: [...rule.schedule] }, cur);
}

async function cachedLimits({ api, qc }: TrayActionContext): Promise<Limits> {
  return qc.getQueryData<Limits>(limitsKey(api.baseUrl)) ?? (await api.limits());
}

// Judged on limits fetched now: a cached copy may predate another pause, and a
// second pause must not save the paused form over the rule that resume restores.
async function pause({ api }: TrayActionContext): Promise<void> {
  const cur = await api.limits();
  if (!isPaused(cur)) {
    savePrefs({ ...loadPrefs(), trayPausedFrom: { serve_policy: cur.serve_policy, schedule: scheduleOf(cur) } });
  }
  await api.putLimits(withRule(cur, pausedForm));
}

async function resume(ctx: TrayActionContext): Promise<void> {
  const cur = await cachedLimits(ctx);
  const target = savedRule(loadPrefs().trayPausedFrom) ?? resumeFallback;
  await ctx.api.putLimits(withRule(cur, target));
  savePrefs({ ...loadPrefs(), trayPausedFrom: null });
}

async function checkUpdates({ api, qc }: TrayActionContext): Promise<void> {
  const [daemon, app] = await Promise.all([
    api.checkUpdate().catch(() => null) as Promise<UpdateInfo | null>,
    checkAppUpdate(),
  ]);
  const key = statusKey(api.baseUrl, api.token);
  if (daemon && qc.getQueryData(key) !== undefined) {
    qc.setQueryData<NodeStatus>(key, (old) => (old ? { ...old, update: daemon } : old));
  }
  qc.setQueryData<AppUpdate | null>(appUpdateKey, app);
  const install = await qc.fetchQuery(installStateQuery).catch(() => null as InstallState | null);
  // Without the daemon's answer only a status asked for now speaks for it: one
  // cached before the daemon stopped tells of an update that may be long done.
  const status = daemon ? undefined : await qc.fetchQuery(statusQuery(api)).catch(() => undefined);
  const facts: UpdateFacts = {
    daemon: daemon ?? status?.update ?? null,
    app: app ? { current: app.current, latest: app.latest } : null,
    install,
    running: daemon?.current ?? status?.version ?? null,
  };
  const notice = updateCheckNotice(decideUpdate(facts), facts);
  await notify(notice.title, notice.body);
}

type Verb = (ctx: TrayActionContext, arg: string) => Promise<void> | void;

// Each verb, and whether the models, limits and status are refreshed after it.
const verbs: Record<string, { run: Verb; refresh: boolean }> = {
  unload: { run: async ({ api }, arg) => void (await api.unloadModel(arg)), refresh: true },
  load: { run: async ({ api }, arg) => void (await api.loadModel(arg)), refresh: true },
  pause: { run: pause, refresh: true },
  resume: { run: resume, refresh: true },
  'check-updates': { run: checkUpdates, refresh: true },
  'update-now': {
    run: async () => {
      await invoke('show_window');
      window.dispatchEvent(new Event(updateDialogEvent));
    },
    refresh: true,
  },
  dashboard: { run: ({ api }) => openUrl(`${api.baseUrl}/`), refresh: true },
  about: { run: () => void window.dispatchEvent(new Event(aboutEvent)), refresh: false },
  settings: { run: () => requestScreen('settings'), refresh: false },
  go: {
    run: (_ctx, arg) => {
      const screen = toScreen(arg);
      if (screen) requestScreen(screen);
    },
    refresh: false,
  },
};

function errorText(e: unknown): string {
  return e instanceof Error ? e.message : String(e);
}

/** Carries out one action id; a failure shows as a notification titled "Couldn't …". */
export async function runTrayAction(id: string, ctx: TrayActionContext): Promise<void> {
  const { verb, arg } = parseTrayAction(id);
  const entry = Object.prototype.hasOwnProperty.call(verbs, verb) ? verbs[verb] : undefined;
  if (!entry) return;
  let failure: unknown = null;
  try {
    await entry.run(ctx, arg);
  } catch (e) {
    failure = e ?? new Error(String(e));
  }
  if (entry.refresh) {
    for (const queryKey of [modelsPrefix, limitsPrefix, statusPrefix]) void ctx.qc.invalidateQueries({ queryKey });
  }
  if (failure !== null) await notify(arg === '' ? `Couldn't ${verb}` : `Couldn't ${verb} ${arg}`, errorText(failure));
}
