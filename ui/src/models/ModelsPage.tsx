// The Models screen: what the node holds, its disk and memory, the catalogue
// and how to serve a file the user already has.
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { Fragment, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { NotSupportedError } from '../data/client';
import { useConn } from '../data/connection';
import { catalogPrefix } from '../data/keys';
import { revealPath } from '../data/files';
import { formatMb, formatSize } from '../data/format';
import { modelKind } from '../data/modelKinds';
import { useStatus } from '../data/queries';
import type { ModelRecord } from '../data/records';
import { Button } from '../kit/Button';
import { Card } from '../kit/Card';
import { ConfirmDialog } from '../kit/ConfirmDialog';
import { EmptyState } from '../kit/EmptyState';
import { ErrorBox } from '../kit/ErrorBox';
import { Fetched } from '../kit/Fetched';
import { SectionTitle } from '../kit/SectionTitle';
import { CatalogSection } from './CatalogSection';
import { DiskCard } from './DiskCard';
import { ImportSection } from './ImportSection';
import { InstalledModelRow, type RowTips } from './InstalledModelRow';
import { bucketOf, bytesOnDisk, groupModels, installedCount } from './installed';
import { MemoryCard } from './MemoryCard';
import { useModelActions } from './modelActions';
import { ScreenHeader, TableHead, type Column } from './screenParts';
import { catalogQuery, modelsPollMs, modelsQuery } from './queries';

const installedColumns: Column[] = [
  ['Model'],
  ['Status', 'w-52', 'models.status'],
  ['Disk', 'w-24'],
  ['Memory', 'w-24'],
  ['Last used', 'w-24'],
  ['', 'w-72'],
];

export const notSupportedText = "This daemon doesn't support that yet — update vaned and restart.";

export function ModelsPage() {
  const { api, conn } = useConn();
  const qc = useQueryClient();
  const status = useStatus();
  const installed = useQuery(modelsQuery(api, modelsPollMs));
  const models = useMemo(() => installed.data ?? [], [installed.data]);
  const downloading = models.some((m) => m.state === 'downloading');
  const catalog = useQuery(catalogQuery(api, downloading));
  // A download that just ended changes the catalogue too (the entry is installed now).
  const wasDownloading = useRef(downloading);
  useEffect(() => {
    if (wasDownloading.current && !downloading) void qc.invalidateQueries({ queryKey: catalogPrefix });
    wasDownloading.current = downloading;
  }, [downloading, qc]);
  const { act, busyOn, error, refresh } = useModelActions();
  const [confirming, setConfirming] = useState<ModelRecord | null>(null);
  const [revealError, setRevealError] = useState<string | null>(null);

  const displayNames = useMemo(() => {
    const map = new Map<string, string>();
    for (const e of catalog.data ?? []) if (e.display_name) map.set(e.id, e.display_name);
    return map;
  }, [catalog.data]);
  const decisionIds = useMemo(
    () => new Set((catalog.data ?? []).filter((e) => modelKind(e) === 'decision').map((e) => e.id)),
    [catalog.data],
  );
  const displayFor = useCallback((id: string) => displayNames.get(id), [displayNames]);

  const onReveal = useCallback((path: string) => {
    setRevealError(null);
    revealPath(path).catch((e: unknown) => setRevealError(e instanceof Error ? e.message : String(e)));
  }, []);
  const refreshCatalog = () => {
    api.catalog(true).then(
      () => void refresh(),
      () => {},
    );
  };

  const st = status.data;
  const os = st?.hardware?.os;

  return (
    <div className="flex flex-col gap-5 p-6">
      <ScreenHeader
        title="Models"
        line={`${installedCount(models)} installed · ${formatSize(bytesOnDisk(models, st))} on disk${
          typeof st?.models_loaded === 'number' ? ` · ${st.models_loaded} loaded` : ''
        }`}
      >
        <Button kind="ghost" onClick={refreshCatalog}>
          refresh catalog
        </Button>
      </ScreenHeader>

      {error !== null && <ErrorBox error={error instanceof NotSupportedError ? notSupportedText : error} />}
      {revealError !== null && <ErrorBox error={`couldn't reveal the file: ${revealError}`} />}

      <ConfirmDialog
        open={confirming !== null}
        title={`Delete ${confirming?.id ?? ''} from disk?`}
        body={
          confirming &&
          `${formatSize(confirming.size_bytes ?? 0)} on disk.${
            confirming.origin === 'mesh'
              ? ' The mesh placed this model; it may place it again later. To keep it off this computer, exclude it in Settings → Advanced.'
              : ''
          }`
        }
        confirmLabel="Delete from disk"
        onCancel={() => setConfirming(null)}
        onConfirm={() => {
          const id = confirming?.id;
          setConfirming(null);
          if (id !== undefined) act('remove', id);
        }}
      />

      <div className="grid grid-cols-1 items-start gap-4 min-[1024px]:grid-cols-2">
        <DiskCard disk={st?.disk} os={os} />
        <MemoryCard memory={st?.memory} rows={models} displayFor={displayFor} hw={st?.hardware} />
      </div>

      <section>
        <SectionTitle>Installed</SectionTitle>
        <Card className="overflow-hidden !p-0">
          <Fetched query={installed} errorClass="p-4">
            {(list) =>
              list.length === 0 ? (
                <EmptyState text="No models on this node yet." sub="Pick one from the catalog below — it downloads, verifies, and serves." />
              ) : (
                <InstalledTable
                  models={list}
                  displayFor={displayFor}
                  decisionIds={decisionIds}
                  os={os}
                  busyOn={busyOn}
                  onAct={act}
                  onAskRemove={setConfirming}
                  onReveal={onReveal}
                />
              )
            }
          </Fetched>
        </Card>
      </section>

      <CatalogSection catalog={catalog} hardware={st?.hardware} busyOn={busyOn} onAct={act} />
      <ImportSection configPath={conn?.config_path} />
    </div>
  );
}

interface InstalledTableProps {
  models: ModelRecord[];
  displayFor: (id: string) => string | undefined;
  decisionIds: Set<string>;
  os?: string | null;
  busyOn: ReturnType<typeof useModelActions>['busyOn'];
  onAct: ReturnType<typeof useModelActions>['act'];
  onAskRemove: (m: ModelRecord) => void;
  onReveal: (path: string) => void;
}

function InstalledTable({ models, displayFor, decisionIds, os, busyOn, onAct, onAskRemove, onReveal }: InstalledTableProps) {
  const groups = groupModels(models);
  // Each help popover appears once: on the first row, in display order, it explains.
  const seen = { default: false, origin: false, pin: false };
  const tipsFor = (m: ModelRecord): RowTips => {
    const bucket = bucketOf(m);
    const tips = {
      default: m.default && !seen.default,
      origin: m.origin === 'mesh' && !seen.origin,
      pin: (bucket === 'loaded' || bucket === 'disk') && !seen.pin,
    };
    seen.default ||= tips.default;
    seen.origin ||= tips.origin;
    seen.pin ||= tips.pin;
    return tips;
  };

  return (
    <table aria-label="Installed models" className="w-full table-fixed text-left">
      <TableHead columns={installedColumns} />
      <tbody>
        {groups.map((g) => (
          <Fragment key={g.bucket.id}>
            <tr className="border-t border-line bg-night-900/40">
              <td colSpan={6} className="px-4 py-1.5 text-xs text-dim">
                {g.bucket.label.toUpperCase()} · {g.models.length}
                {g.bytes > 0 && ` · ${formatSize(g.bytes)}`}
                {g.loadedMb > 0 && ` · ${formatMb(g.loadedMb)} in memory`}
                {g.bucket.hint && ` — ${g.bucket.hint}`}
              </td>
            </tr>
            {g.models.map((m) => (
              <InstalledModelRow
                key={m.id}
                m={m}
                bucket={g.bucket.id}
                name={displayFor(m.id)}
                decision={decisionIds.has(m.id)}
                tips={tipsFor(m)}
                os={os}
                busyOn={busyOn(m.id)}
                onAct={onAct}
                onAskRemove={onAskRemove}
                onReveal={onReveal}
              />
            ))}
          </Fragment>
        ))}
      </tbody>
    </table>
  );
}
