// The permanent left column: wordmark, one entry per screen, and the node's
// state, current work and throughput at the bottom.
import { useQuery } from '@tanstack/react-query';
import { useConn } from '../data/connection';
import { finiteOrZero } from '../data/format';
import { isPaused, trayActions } from '../data/limits';
import { currentStatus, limitsQuery, useRequests, useStatus } from '../data/queries';
import type { NodeStatus } from '../data/records';
import { summarizeDoing, type DoingSummary } from '../data/requests';
import { describeNodeState, type StateInfo } from '../data/texts';
import { emit } from '../host/event';
import { contextMenuHandler, type ContextMenuItem } from '../kit/contextMenu';
import { DragStrip, StripWordmark } from './DragStrip';
import { FrameBoundary } from '../kit/FrameBoundary';
import { HelpPopover } from '../kit/HelpPopover';
import { usePulse } from '../kit/motion';
import { useNow } from '../kit/useNow';
import { navItems, screenAccelerator, type NavItem, type ScreenId } from '../kit/screens';

export interface SidebarProps {
  screen: ScreenId;
  onNavigate: (screen: ScreenId) => void;
}

export function Sidebar({ screen, onNavigate }: SidebarProps) {
  return (
    <aside className="sidebar-surface mac-type flex h-full w-[208px] shrink-0 flex-col border-r border-line bg-night-950">
      <DragStrip>
        <StripWordmark className="h-[18px]" />
      </DragStrip>
      <nav className="flex min-h-0 flex-1 flex-col gap-px overflow-y-auto px-2.5 pt-1">
        {navItems.map((item) => (
          <NavEntry key={item.id} item={item} active={item.id === screen} onNavigate={onNavigate} />
        ))}
      </nav>
      {/* The footer reads the daemon; when it fails, the way to the screens stays. */}
      <FrameBoundary>
        <SidebarFooter onNavigate={onNavigate} />
      </FrameBoundary>
    </aside>
  );
}

/** Plain buttons for the screens: what stands in for the sidebar when it cannot be drawn. */
export function SidebarFallback({ screen, onNavigate }: SidebarProps) {
  return (
    <nav className="flex h-full w-[208px] shrink-0 flex-col gap-px border-r border-line bg-night-950 px-2.5 pt-12">
      {navItems.map((item) => (
        <button
          key={item.id}
          type="button"
          aria-current={item.id === screen ? 'page' : undefined}
          onClick={() => onNavigate(item.id)}
          className="h-7 shrink-0 rounded-md px-2 text-left text-[13px] text-night-200 hover:bg-white/5"
        >
          {item.label}
        </button>
      ))}
    </nav>
  );
}

function NavEntry({ item, active, onNavigate }: { item: NavItem; active: boolean; onNavigate: (s: ScreenId) => void }) {
  const Icon = item.icon;
  const menu = contextMenuHandler(() => [
    { text: `Open ${item.label}`, accelerator: screenAccelerator(item.id), action: () => onNavigate(item.id) },
  ]);
  return (
    <button
      type="button"
      aria-current={active ? 'page' : undefined}
      onClick={() => onNavigate(item.id)}
      onContextMenu={menu}
      className={`flex h-7 w-full shrink-0 items-center gap-2 rounded-md px-2 text-[13px] ${
        active ? 'bg-white/10 text-ink' : 'text-night-200 hover:bg-white/5'
      }`}
    >
      <Icon className={active ? 'text-accent' : 'text-gold-600'} />
      {item.label}
    </button>
  );
}

function SidebarFooter({ onNavigate }: { onNavigate: (s: ScreenId) => void }) {
  const { api } = useConn();
  const status = currentStatus(useStatus()) as Partial<NodeStatus> | undefined;
  const inflight = useRequests().data?.inflight ?? [];
  const limits = useQuery({ ...limitsQuery(api), enabled: !!status }).data;

  const now = useNow(inflight.length > 0);
  const doing = status ? summarizeDoing(status.activity, { inflight, now }) : null;
  const state: StateInfo = status ? describeNodeState(String(status.state ?? '')) : { label: 'Offline', tone: 'dim', detail: '' };
  const paused = isPaused(limits);

  const menu = contextMenuHandler((): ContextMenuItem[] => [
    {
      text: paused ? 'Resume Serving' : 'Pause Serving',
      enabled: !!status && !!limits,
      action: () => emit('tray-action', paused ? trayActions.resume : trayActions.pause),
    },
    'separator',
    { text: 'Open Activity', action: () => onNavigate('logs') },
    { text: 'Open Settings', action: () => onNavigate('settings') },
  ]);

  return (
    <div onContextMenu={menu} className="shrink-0 border-t border-line px-4 py-3">
      <StateLine state={state} />
      {doing && <DoingButton doing={doing} onOpen={() => onNavigate('logs')} />}
      {status && <RateLine status={status} />}
    </div>
  );
}

const dotTone: Partial<Record<StateInfo['tone'], string>> = {
  good: 'bg-good',
  warn: 'bg-warn',
};

function StateLine({ state }: { state: StateInfo }) {
  const pulse = usePulse(state.tone === 'warn');
  return (
    <div className="flex items-center gap-2 text-xs">
      <span
        ref={pulse}
        data-tone={state.tone}
        className={`h-2 w-2 shrink-0 rounded-full ${dotTone[state.tone] ?? 'bg-night-600'}`}
      />
      <span className="min-w-0 truncate text-dim">{state.label}</span>
      <HelpPopover id="sidebar.status" className="ml-auto" />
    </div>
  );
}

function DoingButton({ doing, onOpen }: { doing: DoingSummary; onOpen: () => void }) {
  const pulse = usePulse(doing.busy);
  const tip = doing.detail.length > 0 ? `${doing.detail.join('\n')}\n\nOpen Activity` : 'Open Activity';
  return (
    <button
      type="button"
      title={tip}
      onClick={onOpen}
      className="mt-1.5 flex w-full items-start gap-2 rounded-md text-left text-xs hover:bg-panel"
    >
      <span
        ref={pulse}
        className={`mt-1 h-2 w-2 shrink-0 rounded-full ${doing.busy ? 'bg-accent' : 'border border-night-600'}`}
      />
      <span className={`line-clamp-3 break-all ${doing.busy ? 'text-ink' : 'text-night-500'}`}>{doing.text}</span>
    </button>
  );
}

function RateLine({ status }: { status: Partial<NodeStatus> }) {
  const rate = finiteOrZero(status.stats?.tokens_per_sec_1m);
  const inflight = finiteOrZero(status.inflight);
  return (
    <div className="mono mt-1.5 text-[11px] tabular-nums text-night-600">
      {rate.toFixed(1)} tok/s · {inflight} in flight
    </div>
  );
}
