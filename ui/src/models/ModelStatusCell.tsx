// The status cell of an installed model: its bucket's badge and detail lines,
// and why the mesh placed it here.
import type { ReactNode } from 'react';
import { formatAge, formatAgo } from '../data/format';
import { placementLong, placementShort } from '../data/modelKinds';
import type { ModelRecord } from '../data/records';
import { Badge } from '../kit/Badge';
import { DownloadBar } from './DownloadBar';
import type { BucketId } from './installed';

const line = (text: ReactNode, className = 'text-dim', title?: string) => (
  <div className={`mt-1 text-xs ${className}`} title={title}>
    {text}
  </div>
);

export function bucketStatus(m: ModelRecord, bucket: BucketId): ReactNode {
  const assignment = m.assignment;
  switch (bucket) {
    case 'loaded':
      return (
        <>
          <Badge tone="good">loaded</Badge>
          {m.idle_since &&
            line(`idle ${formatAge(m.idle_since)}${m.default ? '' : ' · unloads when idle long enough'}`)}
        </>
      );
    case 'disk': {
      let detail: ReactNode = null;
      if (assignment?.state === 'cached') {
        detail = line(
          'cached for the mesh',
          'text-dim',
          'Mesh-placed, unloaded to free memory; the mesh reloads it when demand returns.',
        );
      } else if (assignment?.state === 'declined' || assignment?.state === 'failed') {
        detail = line(
          assignment.error ? `${assignment.state}: ${assignment.error}` : assignment.state,
          'text-bad',
          assignment.error,
        );
      }
      return (
        <>
          <Badge tone="dim">on disk</Badge>
          {detail}
        </>
      );
    }
    case 'downloading':
      return (
        <>
          <Badge tone="info">downloading</Badge>
          <div className="mt-1.5">
            <DownloadBar
              received={m.received_bytes ?? 0}
              total={m.size_bytes ?? 0}
              partsDone={m.parts_done}
              partsTotal={m.parts_total}
            />
          </div>
        </>
      );
    case 'queued':
      return (
        <span title="The mesh asked for this model; it downloads once the machine is on AC power and the queue reaches it.">
          <Badge tone="info">queued by mesh</Badge>
        </span>
      );
    case 'missing':
      return (
        <>
          <Badge tone="warn">file missing</Badge>
          {line(
            m.origin === 'mesh'
              ? 'Deleted outside the daemon. The mesh will re-fetch it.'
              : 'Deleted outside the daemon. Re-download it, or forget it.',
          )}
        </>
      );
    case 'failed':
      return (
        <>
          <Badge tone="bad">{assignment?.state || 'failed'}</Badge>
          {assignment?.error && line(assignment.error, 'selectable text-bad')}
          {assignment?.since && line(formatAgo(assignment.since))}
        </>
      );
  }
}

export function ModelStatusCell({ m, bucket }: { m: ModelRecord; bucket: BucketId }) {
  const reason = m.placement_reason ?? m.assignment?.reason;
  const short = m.origin === 'mesh' ? placementShort(reason) : null;
  return (
    <div>
      {bucketStatus(m, bucket)}
      {short && line(short, 'text-night-500', placementLong(reason) ?? undefined)}
    </div>
  );
}
