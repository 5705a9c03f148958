import { memo } from 'react';
import { formatTime } from '../data/format';
import type { ActivityEvent } from '../data/records';
import { activityTone, actorBadge } from '../data/texts';
import { Badge } from '../kit/Badge';
import { EmptyState } from '../kit/EmptyState';
import { dotClass } from './tones';

export interface ActivityListProps {
  events: readonly ActivityEvent[];
  limit?: number;
  compact?: boolean;
  emptyText?: string;
  emptySub?: string;
}

export function ActivityList({
  events,
  limit,
  compact = false,
  emptyText = 'Nothing yet.',
  emptySub = 'Downloads, loads, evictions, and mesh placements show up here as they happen.',
}: ActivityListProps) {
  const shown = limit ? events.slice(0, limit) : events;
  if (shown.length === 0) return <EmptyState text={emptyText} sub={emptySub} />;
  return (
    <ul className="divide-y divide-line/50">
      {shown.map((e, i) => (
        <ActivityRow key={`${e.time}|${e.kind}|${e.model ?? ''}|${i}`} event={e} compact={compact} />
      ))}
    </ul>
  );
}

const ActivityRow = memo(function ActivityRow({ event, compact }: { event: ActivityEvent; compact: boolean }) {
  const badge = actorBadge(event.actor);
  const second = !compact && (event.model || event.detail);
  return (
    <li className={`flex items-start gap-3 px-4 ${compact ? 'py-2' : 'py-2.5'}`}>
      <span className={`mt-1.5 h-1.5 w-1.5 shrink-0 rounded-full ${dotClass(activityTone(event.kind))}`} title={event.kind} />
      <span className="mono w-[4.5rem] shrink-0 whitespace-nowrap pt-0.5 text-[11px] tabular-nums text-night-600">
        {formatTime(event.time)}
      </span>
      <div className="min-w-0 flex-1">
        <div className="selectable break-words text-sm text-ink">{event.message}</div>
        {second && (
          <div className="selectable text-xs text-dim">
            {event.model && <span className="mono text-[11px]">{event.model}</span>}
            {event.model && event.detail && ' · '}
            {event.detail}
          </div>
        )}
        {compact && event.detail && (
          <div className="selectable truncate text-xs text-dim" title={event.detail}>
            {event.detail}
          </div>
        )}
      </div>
      <Badge tone={badge.tone}>{badge.label}</Badge>
    </li>
  );
});
