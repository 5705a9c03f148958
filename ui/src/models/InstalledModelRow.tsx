// One row of the installed models table, with the actions its bucket offers.
import type { ReactNode } from 'react';
import { formatAge, formatAgo, formatMb, formatSize } from '../data/format';
import { placementShort } from '../data/modelKinds';
import type { ModelRecord } from '../data/records';
import { Badge } from '../kit/Badge';
import { Button } from '../kit/Button';
import { HelpPopover } from '../kit/HelpPopover';
import { helpText } from '../kit/helpText';
import { Spinner } from '../kit/Spinner';
import { DecisionBadge } from './DecisionBadge';
import type { BucketId } from './installed';
import type { ModelVerb } from './modelActions';
import { ModelStatusCell } from './ModelStatusCell';
import { RevealButton } from './RevealButton';

export interface RowTips {
  default: boolean;
  origin: boolean;
  pin: boolean;
}

export interface InstalledModelRowProps {
  m: ModelRecord;
  bucket: BucketId;
  /** The catalogue's display name, when it has one. */
  name?: string;
  decision: boolean;
  tips: RowTips;
  os?: string | null;
  /** The verb of the action running for this model, or null. */
  busyOn: ModelVerb | null;
  onAct: (verb: ModelVerb, id: string) => void;
  /** Asks to delete the model from disk (the page confirms first). */
  onAskRemove: (m: ModelRecord) => void;
  onReveal: (path: string) => void;
}

function meshTitle(m: ModelRecord): string {
  const short = placementShort(m.placement_reason);
  return `Placed by the mesh${short ? ` (${short})` : ''}. It can evict this one to make room; models you installed are never touched.`;
}

function diskCell(m: ModelRecord, bucket: BucketId): ReactNode {
  if (bucket === 'missing') return <span title="Not on disk any more">—</span>;
  if (bucket === 'queued' || bucket === 'failed') {
    return (m.size_bytes ?? 0) > 0 ? `${formatSize(m.size_bytes)} needed` : '—';
  }
  return (
    <>
      {formatSize(m.size_bytes ?? 0)}
      {(m.parts_total ?? 0) > 1 && (
        <div className="text-xs text-dim" title="Stored as separate files in its own folder">
          {m.parts_total} files
        </div>
      )}
    </>
  );
}

function memoryCell(m: ModelRecord): ReactNode {
  if (!m.loaded) return '—';
  if ((m.loaded_mb ?? 0) > 0) {
    return (
      <>
        {formatMb(m.loaded_mb)}
        {m.idle_since && <div className="text-xs text-dim">idle {formatAge(m.idle_since)}</div>}
      </>
    );
  }
  return <span title="Loaded; this daemon doesn't measure footprint">loaded</span>;
}

export function InstalledModelRow({ m, bucket, name, decision, tips, os, busyOn, onAct, onAskRemove, onReveal }: InstalledModelRowProps) {
  const busy = busyOn !== null;
  const act = (verb: ModelVerb) => () => onAct(verb, m.id);

  const common = (
    <>
      <Button
        kind="ghost"
        size="small"
        disabled={busy}
        title={m.pinned ? 'Unpin: allow eviction under disk pressure' : 'Pin: never evict'}
        onClick={act(m.pinned ? 'unpin' : 'pin')}
      >
        {m.pinned ? 'unpin' : 'pin'}
      </Button>
      {tips.pin && <HelpPopover id="models.pin" />}
      {m.path && <RevealButton path={m.path} os={os} onReveal={onReveal} />}
      <Button
        kind="danger"
        size="small"
        disabled={busy || m.default}
        title={m.default ? "The default model can't be removed" : 'Delete from disk'}
        onClick={() => onAskRemove(m)}
      >
        remove
      </Button>
    </>
  );

  let actions: ReactNode = null;
  switch (bucket) {
    case 'downloading':
      actions = (
        <Button
          size="small"
          title={
            m.origin === 'mesh'
              ? 'Stop this download. The mesh may place the model again later; exclude it in Settings → Advanced to keep it off this computer.'
              : 'Stop this download; starting it again resumes where it left off.'
          }
          onClick={act('cancel')}
        >
          cancel
        </Button>
      );
      break;
    case 'missing':
      actions = (
        <>
          {m.origin !== 'mesh' && (
            <Button kind="primary" size="small" disabled={busy} title="Fetch the file again" onClick={act('download')}>
              {busyOn === 'download' ? <Spinner /> : 're-download'}
            </Button>
          )}
          <Button kind="ghost" size="small" disabled={busy || m.default} title="Drop it from the list" onClick={act('remove')}>
            forget
          </Button>
        </>
      );
      break;
    case 'failed':
      if (m.assignment?.state === 'failed') {
        actions = (
          <Button size="small" disabled={busy} onClick={act('download')}>
            retry
          </Button>
        );
      }
      break;
    case 'loaded':
      actions = (
        <>
          {!m.default && !decision && (
            <Button size="small" disabled={busy} title="Serve this model when a request names none" onClick={act('default')}>
              make default
            </Button>
          )}
          <Button size="small" disabled={busy} title="Free the memory; the file stays on disk" onClick={act('unload')}>
            unload
          </Button>
          {common}
        </>
      );
      break;
    case 'disk':
      actions = (
        <>
          <Button
            size="small"
            disabled={busy}
            title={decision ? 'Load into memory for serving and the Decide screen' : 'Load into memory for serving and chat'}
            onClick={act('load')}
          >
            {busyOn === 'load' ? <Spinner /> : 'load'}
          </Button>
          {common}
        </>
      );
      break;
  }

  return (
    <tr className="border-t border-line align-top">
      <td className="max-w-0 px-4 py-3">
        {name && (
          <div className="truncate font-medium" title={name}>
            {name}
          </div>
        )}
        <div className="selectable truncate font-mono text-xs text-dim" title={m.id}>
          {m.id}
        </div>
        {decision && <div className="mt-1 text-xs text-dim">{helpText('models.decision')}</div>}
        <div className="mt-1 flex flex-wrap items-center gap-1">
          {decision && <DecisionBadge />}
          {m.default && <Badge tone="accent">default</Badge>}
          {m.default && tips.default && <HelpPopover id="models.default" />}
          {m.pinned && <Badge tone="info">pinned</Badge>}
          {m.origin === 'mesh' && (
            <span title={meshTitle(m)}>
              <Badge tone="warn">mesh</Badge>
            </span>
          )}
          {m.origin === 'mesh' && tips.origin && <HelpPopover id="models.origin" />}
        </div>
      </td>
      <td className="px-4 py-3">
        <ModelStatusCell m={m} bucket={bucket} />
      </td>
      <td className="whitespace-nowrap px-4 py-3 text-sm tabular-nums">{diskCell(m, bucket)}</td>
      <td className="whitespace-nowrap px-4 py-3 text-sm tabular-nums">{memoryCell(m)}</td>
      <td className="whitespace-nowrap px-4 py-3 text-sm text-dim">{m.last_used ? formatAgo(m.last_used) : '—'}</td>
      <td className="px-4 py-3">
        <div className="flex flex-wrap items-center justify-end gap-1">{actions}</div>
      </td>
    </tr>
  );
}
