// The installed models grouped by what they are doing, and the sums the Models
// page shows for them.
import { finiteOrZero } from '../data/format';
import type { ModelRecord, NodeStatus } from '../data/records';

export type BucketId = 'loaded' | 'disk' | 'downloading' | 'queued' | 'missing' | 'failed';

export interface Bucket {
  id: BucketId;
  label: string;
  hint: string | null;
}

export const modelBuckets: readonly Bucket[] = [
  { id: 'loaded', label: 'Loaded', hint: 'In memory and answering requests.' },
  { id: 'disk', label: 'On disk', hint: 'Downloaded; loads on first request.' },
  { id: 'downloading', label: 'Downloading', hint: null },
  {
    id: 'queued',
    label: 'Queued by the mesh',
    hint: 'Downloads when the machine is on power and the queue reaches it.',
  },
  { id: 'missing', label: 'Missing', hint: 'The file is gone from disk.' },
  { id: 'failed', label: 'Declined / failed', hint: null },
];

export function bucketOf(m: ModelRecord): BucketId {
  if (m.state === 'downloading') return 'downloading';
  if (m.state === 'missing') return 'missing';
  if (m.loaded === true) return 'loaded';
  if (m.state === 'ready') return 'disk';
  const assignment = m.assignment?.state;
  if (assignment === 'declined' || assignment === 'failed') return 'failed';
  if (m.state === 'assigned' || assignment === 'assigned') return 'queued';
  return 'disk';
}

/** Bytes a record holds on disk: what arrived while downloading, its size when ready. */
export function storedBytes(m: ModelRecord): number {
  if (m.state === 'downloading') return finiteOrZero(m.received_bytes);
  if (m.state === 'ready') return finiteOrZero(m.size_bytes);
  return 0;
}

export function installedCount(models: ModelRecord[]): number {
  return models.filter((m) => storedBytes(m) > 0 || m.state === 'ready').length;
}

export function bytesOnDisk(models: ModelRecord[], status: Pick<NodeStatus, 'disk'> | null | undefined): number {
  if (status?.disk) return finiteOrZero(status.disk.models_bytes);
  return models.reduce((sum, m) => sum + storedBytes(m), 0);
}

export interface BucketGroup {
  bucket: Bucket;
  models: ModelRecord[];
  bytes: number;
  loadedMb: number;
}

/** The buckets that hold records, in display order, each in the daemon's list order. */
export function groupModels(models: ModelRecord[]): BucketGroup[] {
  const byBucket = new Map<BucketId, ModelRecord[]>();
  for (const m of models) {
    const id = bucketOf(m);
    const list = byBucket.get(id);
    if (list) list.push(m);
    else byBucket.set(id, [m]);
  }
  const groups: BucketGroup[] = [];
  for (const bucket of modelBuckets) {
    const list = byBucket.get(bucket.id);
    if (!list) continue;
    groups.push({
      bucket,
      models: list,
      bytes: list.reduce((s, m) => s + storedBytes(m), 0),
      loadedMb: list.reduce((s, m) => s + Math.max(0, finiteOrZero(m.loaded_mb)), 0),
    });
  }
  return groups;
}
