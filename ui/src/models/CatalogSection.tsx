// The daemon's catalogue: search, family chips, fit to this machine, downloads.
import type { UseQueryResult } from '@tanstack/react-query';
import { memo, useDeferredValue, useEffect, useMemo, useRef, useState } from 'react';
import { NotSupportedError } from '../data/client';
import { formatSize, knownParts } from '../data/format';
import { modelKind } from '../data/modelKinds';
import type { CatalogEntry, Hardware } from '../data/records';
import { Badge } from '../kit/Badge';
import { Button } from '../kit/Button';
import { Card } from '../kit/Card';
import { EmptyState } from '../kit/EmptyState';
import { Fetched } from '../kit/Fetched';
import { helpText } from '../kit/helpText';
import { SectionTitle } from '../kit/SectionTitle';
import { inputFullClass } from '../kit/styles';
import { allFamilies, familyChips, isFiltered, listedEntries } from './catalog';
import { DecisionBadge } from './DecisionBadge';
import { DownloadBar } from './DownloadBar';
import type { ModelVerb } from './modelActions';
import { fitBadges, modelFit } from './modelFit';
import { TableHead, type Column } from './screenParts';

export interface CatalogSectionProps {
  catalog: UseQueryResult<CatalogEntry[]>;
  hardware?: Hardware | null;
  /** The verb of the action running for a model id, or null. */
  busyOn: (id: string) => ModelVerb | null;
  onAct: (verb: ModelVerb, id: string) => void;
}

const catalogColumns: Column[] = [
  ['Model', '', 'models.quant'],
  ['Size', 'w-28'],
  ['Fit', 'w-28', 'models.fit'],
  ['', 'w-32'],
];

/** Rows drawn at first and added each time the end of the table comes near. */
export const catalogPage = 30;

export function CatalogSection({ catalog, hardware, busyOn, onAct }: CatalogSectionProps) {
  const [chip, setChip] = useState(allFamilies);
  const [search, setSearch] = useState('');
  const supported = !(catalog.error instanceof NotSupportedError);
  const entries = catalog.data;
  const chips = useMemo(() => familyChips(entries ?? []), [entries]);
  // The field answers each key at once; the table follows as soon as it can.
  const filter = useDeferredValue(search);
  const listed = useMemo(() => listedEntries(entries ?? [], chip, filter), [entries, chip, filter]);

  return (
    <section>
      <div className="mb-2 flex flex-wrap items-center justify-between gap-3">
        <SectionTitle>Catalog</SectionTitle>
        {supported && (
          <input
            className={`${inputFullClass} max-w-[14rem]`}
            placeholder="Search models…"
            aria-label="Search models"
            spellCheck={false}
            value={search}
            onChange={(e) => setSearch(e.target.value)}
          />
        )}
      </div>
      {supported && chips.length > 2 && (
        <div className="mb-3 flex flex-wrap gap-1.5">
          {chips.map((c) => (
            <button
              key={c}
              type="button"
              aria-pressed={c === chip}
              className={`rounded-full border px-2.5 py-0.5 text-xs transition-colors ${
                c === chip ? 'border-accent bg-accent/15 text-accent' : 'border-line text-dim hover:text-ink'
              }`}
              onClick={() => setChip(c)}
            >
              {c}
            </button>
          ))}
        </div>
      )}
      {!supported ? (
        <Card>
          <h3 className="text-sm font-semibold">Catalog downloads</h3>
          <p className="mt-1 text-sm text-dim">
            Browsing and downloading from the Corvane catalog needs a newer daemon than this one. Update vaned and restart
            — everything else keeps working meanwhile.
          </p>
        </Card>
      ) : (
        <Fetched query={catalog} errorClass="mb-3">
          {() => (
            <Card className="overflow-hidden !p-0">
              {listed.length === 0 ? (
                <EmptyState
                  text={isFiltered(chip, filter) ? 'No catalog models match that filter.' : 'Everything in the catalog is already installed.'}
                />
              ) : (
                <CatalogTable listed={listed} hardware={hardware} busyOn={busyOn} onAct={onAct} resetKey={`${chip}\n${filter}`} />
              )}
            </Card>
          )}
        </Fetched>
      )}
    </section>
  );
}

interface CatalogTableProps {
  listed: CatalogEntry[];
  hardware?: Hardware | null;
  busyOn: (id: string) => ModelVerb | null;
  onAct: (verb: ModelVerb, id: string) => void;
  /** A new filter starts again from the first page of rows. */
  resetKey: string;
}

function CatalogTable({ listed, hardware, busyOn, onAct, resetKey }: CatalogTableProps) {
  const [page, setPage] = useState({ key: resetKey, shown: catalogPage });
  if (page.key !== resetKey) setPage({ key: resetKey, shown: catalogPage });
  const shown = page.key === resetKey ? page.shown : catalogPage;
  const setShown = (grow: (n: number) => number) => setPage((p) => ({ ...p, shown: grow(p.shown) }));
  const end = useRef<HTMLTableRowElement>(null);
  const more = listed.length > shown;

  useEffect(() => {
    const el = end.current;
    if (!more || !el) return;
    if (typeof IntersectionObserver === 'undefined') {
      setShown(() => listed.length);
      return;
    }
    const observer = new IntersectionObserver(
      (seen) => {
        if (seen.some((s) => s.isIntersecting)) setShown((n) => n + catalogPage);
      },
      { rootMargin: '800px 0px' },
    );
    observer.observe(el);
    return () => observer.disconnect();
  }, [more, listed.length, shown]);

  return (
    <table aria-label="Catalog models" className="w-full table-fixed text-left">
      <TableHead columns={catalogColumns} />
      <tbody>
        {listed.slice(0, shown).map((e) => (
          <CatalogRow key={e.id} e={e} hardware={hardware} busy={busyOn(e.id) !== null} onAct={onAct} />
        ))}
        {more && (
          <tr ref={end}>
            <td colSpan={4} className="px-4 py-3 text-center text-xs text-dim">
              {listed.length - shown} more…
            </td>
          </tr>
        )}
      </tbody>
    </table>
  );
}

interface CatalogRowProps {
  e: CatalogEntry;
  hardware?: Hardware | null;
  busy: boolean;
  onAct: (verb: ModelVerb, id: string) => void;
}

const CatalogRow = memo(function CatalogRow({ e, hardware, busy, onAct }: CatalogRowProps) {
  const decision = modelKind(e) === 'decision';
  const downloading = e.state === 'downloading';
  const fit = modelFit(e, hardware);
  const badge = fitBadges[fit];
  const title = e.display_name || e.id;
  const detail = knownParts(
    [
      e.family,
      typeof e.params_b === 'number' && `${e.params_b}B`,
      e.quant,
      !!e.context_length && `${Math.round(e.context_length / 1024)}k ctx`,
      e.license,
    ],
    ' · ',
  );
  return (
    <tr className="border-t border-line align-top">
      <td className="px-4 py-3">
        <div className="flex min-w-0 items-center gap-2">
          <span className="truncate font-medium" title={title}>
            {title}
          </span>
          {decision && <DecisionBadge />}
        </div>
        <div className="selectable truncate font-mono text-xs text-dim">{e.id}</div>
        <div className="text-xs text-dim">{detail}</div>
        {decision && <div className="mt-0.5 text-xs text-dim">{helpText('models.decision')}</div>}
        {downloading && (
          <div className="mt-1.5 max-w-[20rem]">
            <DownloadBar
              received={e.received_bytes ?? 0}
              total={e.total_bytes ?? e.size_bytes}
              partsDone={e.parts_done}
              partsTotal={e.parts_total}
            />
          </div>
        )}
      </td>
      <td className="px-4 py-3 text-sm tabular-nums">
        {formatSize(e.size_bytes)}
        {(e.parts_total ?? 0) > 1 && (
          <div className="text-xs text-dim" title="Downloaded as separate files, verified one by one">
            {e.parts_total} files
          </div>
        )}
      </td>
      <td className="px-4 py-3">
        <Badge tone={badge.tone}>{badge.label}</Badge>
      </td>
      <td className="px-4 py-3 text-right">
        {downloading ? (
          <Button size="small" onClick={() => onAct('cancel', e.id)}>
            cancel
          </Button>
        ) : (
          <Button
            size="small"
            kind={fit === 'no' ? 'secondary' : 'primary'}
            title={fit === 'no' ? "Larger than this machine's memory — download anyway at your own risk" : undefined}
            disabled={busy}
            onClick={() => onAct('download', e.id)}
          >
            download
          </Button>
        )}
      </td>
    </tr>
  );
});
