import { useQuery } from '@tanstack/react-query';
import { useRef } from 'react';
import { UnreachableError } from '../data/client';
import { useConn } from '../data/connection';
import { finiteOrZero, formatCount, formatUptime, lifetimeHelp, lifetimeStats, requestsLabel, tokensLabel } from '../data/format';
import { isPaused, trayActions } from '../data/limits';
import { currentStatus, earningsQuery, limitsQuery, useActivity, useActivityUnsupported, useStatus } from '../data/queries';
import { statusKey } from '../data/keys';
import { describeNodeState } from '../data/texts';
import { emit } from '../host/event';
import { copyText } from '../kit/clipboard';
import { contextMenuHandler, type ContextMenuItem } from '../kit/contextMenu';
import { Badge } from '../kit/Badge';
import { Card } from '../kit/Card';
import { ErrorBox } from '../kit/ErrorBox';
import { HelpPopover } from '../kit/HelpPopover';
import { usePulse } from '../kit/motion';
import { SectionTitle } from '../kit/SectionTitle';
import { StatCard } from '../kit/StatCard';
import { useRequestsSupported } from '../kit/useRequestsSupported';
import type { ScreenId } from '../kit/screens';
import type { DeepLinkPayload } from '../data/useDeepLinkInvite';
import { ActivityList } from './ActivityList';
import { DaemonStartPanel } from './DaemonStartPanel';
import { earningsSubLine } from './earningsView';
import { hardwareRows, hardwareSummary } from './hardware';
import { KeyValueRow } from './KeyValueRow';
import { LiveRequests } from './LiveRequests';
import { MeshCard } from './MeshCard';
import { Sparkline } from './Sparkline';
import { useThroughputSamples } from './throughput';

/**
 * The error of the last settled status request. A query without data goes back
 * to pending (and drops its error) on every new attempt; holding the error keeps
 * the start panel and its outcome on screen through the polls.
 */
function useSettledError(query: { status: string; error: unknown }, api: unknown): unknown {
  const last = useRef<{ api: unknown; error: unknown }>({ api, error: null });
  if (last.current.api !== api) last.current = { api, error: null };
  if (query.status === 'error') last.current.error = query.error;
  else if (query.status === 'success') last.current.error = null;
  return last.current.error;
}

export const offlineText =
  "The daemon isn't running, so this computer is off the mesh and chat has no model. The app connects by itself once it is up.";

export interface HomePageProps {
  onNavigate?: (screen: ScreenId) => void;
  invite: DeepLinkPayload | null;
  onInviteDone?: () => void;
}

export function HomePage({ onNavigate, invite, onInviteDone }: HomePageProps) {
  const { conn, api } = useConn();
  const statusQ = useStatus();
  // The header shows the node as it is now; totals and hardware stay from the last status received.
  const status = currentStatus(statusQ);
  const last = statusQ.data;
  const activity = useActivity();
  const activityUnsupported = useActivityUnsupported(activity);
  const earnings = useQuery(earningsQuery(api));
  const limits = useQuery({ ...limitsQuery(api), enabled: !!status });
  const requestsSupported = useRequestsSupported();
  const samples = useThroughputSamples(statusKey(api.baseUrl, api.token));

  const lifetime = lifetimeStats(last?.stats);
  const hardware = last?.hardware;
  const paused = isPaused(limits.data);
  const statusError = useSettledError(statusQ, api);
  const unreachable = statusError instanceof UnreachableError;
  // A daemon that answered with an error (a refused token) is not offline: its state is unknown.
  const stateInfo = status ? describeNodeState(status.state) : statusError && !unreachable ? describeNodeState('') : null;
  const rate = status?.stats?.tokens_per_sec_1m;

  const dot = stateInfo?.tone === 'good' ? 'bg-good' : stateInfo?.tone === 'warn' ? 'bg-warn' : 'bg-night-600';
  const dotPulse = usePulse(stateInfo?.tone === 'warn');

  const headerMenu = contextMenuHandler((): ContextMenuItem[] => [
    {
      text: paused ? 'Resume Serving' : 'Pause Serving',
      enabled: !!status && !!limits.data,
      action: () => emit('tray-action', paused ? trayActions.resume : trayActions.pause),
    },
    'separator',
    ...(status
      ? ([
          { text: 'Copy Node ID', action: () => copyText(status.node_id) },
          { text: 'Copy Daemon Version', action: () => copyText(`v${status.version}`) },
        ] as ContextMenuItem[])
      : []),
    'separator',
    ...(onNavigate ? [{ text: 'Open Settings', action: () => onNavigate('settings') }] : []),
  ]);
  const openActivityMenu = contextMenuHandler((): ContextMenuItem[] =>
    onNavigate ? [{ text: 'Open Activity', action: () => onNavigate('logs') }] : [],
  );
  const hardwareMenu = contextMenuHandler((): ContextMenuItem[] =>
    hardware ? [{ text: 'Copy Hardware Summary', action: () => copyText(hardwareSummary(hardware)) }] : [],
  );

  const showAll = onNavigate && (
    <button type="button" className="text-xs text-dim hover:text-ink" onClick={() => onNavigate('logs')}>
      Show All
    </button>
  );

  return (
    <div className="mac-type home-page flex h-full flex-col gap-5 overflow-y-auto p-6">
      <div onContextMenu={headerMenu}>
        <Card>
          <div className="flex items-start justify-between gap-6">
            <div className="min-w-0">
              <div className="flex items-center gap-2">
                <span ref={dotPulse} className={`h-2.5 w-2.5 shrink-0 rounded-full ${dot}`} />
                <h1 className="text-lg font-semibold">{stateInfo ? stateInfo.label : 'Node offline'}</h1>
                {status?.standalone && <Badge tone="dim">standalone</Badge>}
              </div>
              {status ? (
                stateInfo?.detail && <p className="mt-1 max-w-lg text-sm text-dim">{stateInfo.detail}</p>
              ) : statusError && !unreachable ? (
                <div className="mt-2 max-w-lg">
                  <ErrorBox error={statusError} />
                </div>
              ) : (
                <p className="mt-1 max-w-lg text-sm text-dim">{offlineText}</p>
              )}
              {!status && unreachable && (
                <div className="mt-3">
                  <DaemonStartPanel />
                </div>
              )}
            </div>
            {status && (
              <div className="shrink-0 text-right">
                {typeof status.uptime_seconds === 'number' && (
                  <div className="text-xs text-dim">up {formatUptime(status.uptime_seconds)}</div>
                )}
                {status.node_id && (
                  <div className="mono flex items-center justify-end gap-1 text-[11px] text-night-600">
                    <span className="selectable">{status.node_id}</span>
                    <HelpPopover id="home.nodeId" />
                  </div>
                )}
                {status.version && <div className="mono text-[11px] text-night-600">v{status.version}</div>}
              </div>
            )}
          </div>
        </Card>
      </div>

      <div className="grid grid-cols-2 gap-3 lg:grid-cols-4">
        <div className="col-span-2">
          <Card>
            <div className="flex items-center justify-between gap-4">
              <div>
                <div className="stat-label flex items-center gap-1 text-[11px] uppercase tracking-[0.14em] text-dim">
                  Throughput <HelpPopover id="home.throughput" />
                </div>
                <div className="mt-1 text-2xl font-semibold tabular-nums">
                  {status && typeof rate === 'number' && Number.isFinite(rate) ? rate.toFixed(1) : '—'}{' '}
                  <span className="text-sm font-normal text-dim">tok/s</span>
                </div>
              </div>
              <Sparkline values={samples} />
            </div>
          </Card>
        </div>
        <StatCard
          label={requestsLabel(lifetime)}
          tip={lifetimeHelp('home.requests', lifetime, last?.version)}
          value={lifetime ? formatCount(lifetime.requests) : '—'}
          sub={
            status
              ? `${finiteOrZero(status.stats?.requests_per_min).toFixed(1)}/min · ${finiteOrZero(status.inflight)} in flight`
              : undefined
          }
        />
        <StatCard
          label={tokensLabel(lifetime)}
          tip={lifetimeHelp('home.tokens', lifetime, last?.version)}
          value={lifetime ? formatCount(lifetime.tokens) : '—'}
          sub={earningsSubLine(earnings.data)}
        />
      </div>

      {requestsSupported && (
        <section>
          <div className="flex items-baseline justify-between">
            <SectionTitle help="live.history">Right now</SectionTitle>
            {showAll}
          </div>
          <div onContextMenu={openActivityMenu}>
            <Card className="overflow-hidden !p-0">
              <LiveRequests compact />
            </Card>
          </div>
        </section>
      )}

      <div className="grid grid-cols-1 gap-3 lg:grid-cols-2">
        <section onContextMenu={hardwareMenu}>
          <SectionTitle>Hardware</SectionTitle>
          <Card>
            {hardware && last ? (
              <div className="flex flex-col gap-2 text-sm">
                {hardwareRows(hardware, last).map((row) => (
                  <KeyValueRow key={row.k} k={row.k} v={row.v} />
                ))}
              </div>
            ) : (
              <span className="text-sm text-dim">—</span>
            )}
          </Card>
        </section>
        <section>
          <SectionTitle>Mesh</SectionTitle>
          <MeshCard invite={invite} onInviteDone={onInviteDone} />
        </section>
      </div>

      {!activityUnsupported && (
        <section>
          <div className="flex items-baseline justify-between">
            <SectionTitle>Activity</SectionTitle>
            {showAll}
          </div>
          <div onContextMenu={openActivityMenu}>
            <Card className="overflow-hidden !p-0">
              <ActivityList
                events={Array.isArray(activity.data?.events) ? activity.data.events : []}
                limit={6}
                compact
                emptyText={activity.isPending ? '…' : 'Nothing yet.'}
                emptySub="Mesh placements, downloads, and evictions show up here."
              />
            </Card>
          </div>
        </section>
      )}

      {conn && !conn.token && !status && (
        <Card>
          <p className="text-sm text-dim">
            Looking for the daemon's token at <span className="mono selectable text-xs">{conn.token_path}</span> — it
            appears the first time the daemon starts.
          </p>
        </Card>
      )}
    </div>
  );
}
