import { createContext, memo, useContext, useMemo, useRef, type ReactNode } from 'react';
import { useRequests, useStatus } from '../data/queries';
import type { FinishedRequest, InflightRequest, Operation } from '../data/records';
import {
  activityOf,
  downloadPercent,
  elapsedSince,
  formatDuration,
  formatElapsed,
  kindNoun,
  originLabel,
  outcomeBadge,
  requestHistoryCap,
  summarizeDoing,
  tokenCell,
} from '../data/requests';
import { Badge } from '../kit/Badge';
import { EmptyState } from '../kit/EmptyState';
import { HelpPopover } from '../kit/HelpPopover';
import { useInView } from '../kit/inView';
import { usePulse } from '../kit/motion';
import { useNow } from '../kit/useNow';
import { timeOfDay } from './clock';

const compactCount = 5;

// The clock reaches only the cells that show it, so a tick redraws the elapsed
// times and not the rows around them; a cell out of view keeps its text until it
// comes into view again, and the clock stops while none of the table is in view.
const NowContext = createContext(0);

// A box of its own size: a new time lays out this box, not the table.
function Elapsed({ since }: { since: string }) {
  const now = useContext(NowContext);
  const [ref, visible] = useInView<HTMLSpanElement>();
  const text = useRef('');
  if (visible || text.current === '') text.current = formatElapsed(elapsedSince(since, now));
  return (
    <span ref={ref} className="inline-block h-5 w-20 align-bottom [contain:strict]">
      {text.current}
    </span>
  );
}

const headCell = 'whitespace-nowrap border-b border-line px-4 py-2 text-[11px] font-semibold uppercase tracking-[0.12em] text-dim';
const bodyRow = 'border-b border-line/50 last:border-b-0';
const cell = 'px-4 py-2 align-top';

export function LiveRequests({ compact = false }: { compact?: boolean }) {
  const { data: history } = useRequests();
  const { data: status } = useStatus();
  const activity = activityOf(status);
  const operations = activity?.operations ?? [];
  const inflight = history?.inflight ?? [];
  const active = inflight.length > 0 || operations.some((op) => op.op === 'loading');
  const [runningRef, runningInView] = useInView<HTMLTableElement>();
  const now = useNow(active && runningInView);

  const recent = history?.recent;
  const shown = useMemo(() => (recent ? (compact ? recent.slice(0, compactCount) : recent) : []), [recent, compact]);
  if (!history) return null;

  const challengeId =
    inflight.find((r) => r.origin === 'challenge')?.id ?? shown.find((r) => r.origin === 'challenge')?.id ?? null;
  const summary = inflight.length === 0 ? summarizeDoing(activity, { inflight }) : null;
  const statusLines = summary?.what === 'requests' ? summary.detail : [];
  const idle = operations.length === 0 && inflight.length === 0 && statusLines.length === 0;

  return (
    <NowContext.Provider value={now}>
      {idle ? (
        <p className="px-4 py-3 text-sm text-dim">
          Nothing is running. A request shows up here the moment it reaches a model.
        </p>
      ) : (
        <table ref={runningRef} className="w-full table-fixed text-sm">
          <thead>
            <tr>
              <th className={`${headCell} text-left`}>Running now</th>
              <th className={`${headCell} w-28 text-right`}>Elapsed</th>
              <th className={`${headCell} w-32 text-right`}>
                Tokens <HelpPopover id="live.tokens" />
              </th>
            </tr>
          </thead>
          <tbody>
            {operations.map((op) => (
              <OperationRow key={`op-${op.op}-${op.model}`} op={op} />
            ))}
            {inflight.map((r) => (
              <InflightRow key={r.id} r={r} challenge={r.id === challengeId} />
            ))}
            {statusLines.map((line, i) => (
              <tr key={`line-${i}`} className={bodyRow}>
                <td colSpan={3} className={`${cell} text-dim`}>
                  <div className="truncate" title={line}>
                    {line}
                  </div>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <div className="border-t border-line [contain:content]">
        <FinishedTable rows={shown} challengeId={challengeId} />
      </div>
      <div className="border-t border-line px-4 py-2 text-[11px] text-night-500">
        {compact
          ? `Showing the last ${shown.length} of ${history.recent.length}.`
          : `${history.recent.length} of at most ${requestHistoryCap} kept.`}{' '}
        Since the daemon started, in memory only. Never any content: no prompts, no replies.{' '}
        <HelpPopover id="live.history" />
      </div>
    </NowContext.Provider>
  );
}

const InflightRow = memo(function InflightRow({ r, challenge }: { r: InflightRequest; challenge: boolean }) {
  return (
    <tr className={bodyRow}>
      <td className={cell}>
        <RequestCell r={r} dot challenge={challenge} />
      </td>
      <td className={`${cell} text-right tabular-nums`}>
        <Elapsed since={r.started_at} />
      </td>
      <td className={`${cell} text-right tabular-nums text-dim`}>{r.tokens}</td>
    </tr>
  );
});

function OperationRow({ op }: { op: Operation }) {
  const what = op.op === 'downloading' ? `downloading ${downloadPercent(op)}`.trim() : 'loading into memory';
  return (
    <tr className={bodyRow}>
      <td className={cell}>
        <ModelLine model={op.model} dot />
        <div className="text-xs text-accent">{what}</div>
      </td>
      <td className={`${cell} text-right tabular-nums text-dim`}>
        {op.started_at ? <Elapsed since={op.started_at} /> : '—'}
      </td>
      <td className={`${cell} text-right text-night-600`}>—</td>
    </tr>
  );
}

function ModelLine({ model, dot }: { model: string; dot?: boolean }) {
  return (
    <div className="flex min-w-0 items-center gap-2">
      {dot && <RunningDot />}
      <span className="mono selectable truncate text-xs" title={model}>
        {model}
      </span>
    </div>
  );
}

function RunningDot() {
  return <span ref={usePulse(true)} className="h-1.5 w-1.5 shrink-0 rounded-full bg-accent" />;
}

function RequestCell({ r, dot, challenge }: { r: InflightRequest | FinishedRequest; dot?: boolean; challenge: boolean }) {
  let origin: ReactNode = originLabel(r.origin);
  if (challenge) {
    origin = (
      <>
        {origin} <HelpPopover id="live.challenge" />
      </>
    );
  }
  return (
    <>
      <ModelLine model={r.model} dot={dot} />
      <div className="truncate text-xs text-dim">
        {kindNoun(r.kind)} · {origin}
      </div>
    </>
  );
}

const FinishedTable = memo(function FinishedTable({
  rows,
  challengeId,
}: {
  rows: readonly FinishedRequest[];
  challengeId: string | null;
}) {
  if (rows.length === 0) {
    return (
      <EmptyState
        text="No requests since the daemon started."
        sub="Finished requests are listed here: your own chats and work for the mesh alike."
      />
    );
  }
  return (
    <table className="w-full table-fixed text-sm">
      <thead>
        <tr>
          <th className={`${headCell} w-28 text-left`}>Recent</th>
          <th className={`${headCell} text-left`}>
            Request <HelpPopover id="live.origin" />
          </th>
          <th className={`${headCell} w-24 text-right`}>Took</th>
          <th className={`${headCell} w-36 text-right`}>Tokens</th>
          <th className={`${headCell} w-36 text-left`}>
            Outcome <HelpPopover id="live.outcome" />
          </th>
        </tr>
      </thead>
      <tbody>
        {rows.map((r) => (
          <FinishedRow key={r.id} r={r} challenge={r.id === challengeId} />
        ))}
      </tbody>
    </table>
  );
});

const FinishedRow = memo(function FinishedRow({ r, challenge }: { r: FinishedRequest; challenge: boolean }) {
  const badge = outcomeBadge(r.outcome);
  return (
    <tr className={bodyRow}>
      <td className={`${cell} text-xs tabular-nums text-dim`}>{timeOfDay(r.started_at)}</td>
      <td className={cell}>
        <RequestCell r={r} challenge={challenge} />
      </td>
      <td className={`${cell} text-right tabular-nums`}>{formatDuration(r.duration_ms)}</td>
      <td className={`${cell} text-right text-xs tabular-nums text-dim`}>{tokenCell(r)}</td>
      <td className={cell}>
        <Badge tone={badge.tone}>{badge.label}</Badge>
      </td>
    </tr>
  );
});
