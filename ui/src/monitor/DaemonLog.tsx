import { useQuery } from '@tanstack/react-query';
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { useConn } from '../data/connection';
import type { LogLine } from '../data/records';
import { copyText } from '../kit/clipboard';
import { Button } from '../kit/Button';
import { ErrorBox } from '../kit/ErrorBox';
import {
  chunkLines,
  filterLogLines,
  keyLines,
  levelColour,
  logLevels,
  logsQuery,
  logText,
  logTime,
  paddedLevel,
  sameLine,
  type KeyedLine,
  type LevelColour,
  type LogLevelFilter,
} from './logLines';
import { Segmented } from './Segmented';

const levelOptions = logLevels.map((id) => ({ id, label: id }));

const colourClass: Record<LevelColour, string> = {
  bad: 'text-bad',
  warn: 'text-warn',
  'night-600': 'text-night-600',
  dim: 'text-dim',
};

/** Within this many pixels of the end the box counts as scrolled to the bottom. */
const bottomSlack = 4;

function atBottom(el: HTMLElement): boolean {
  return el.scrollHeight - el.clientHeight - el.scrollTop <= bottomSlack;
}


export function DaemonLog() {
  const { api } = useConn();
  const logs = useQuery(logsQuery(api));
  const [filter, setFilter] = useState<LogLevelFilter>('all');
  const [following, setFollowing] = useState(true);
  const box = useRef<HTMLDivElement>(null);

  const all = logs.data?.logs;
  const lines = useMemo(() => filterLogLines(all ?? [], filter), [all, filter]);
  const chunks = useMemo(() => chunkLines(keyLines(lines)), [lines]);

  // At the next frame, before it is drawn: the new rows are laid out with that
  // frame rather than in the task that rendered them.
  useEffect(() => {
    const el = box.current;
    if (!following || !el) return;
    const frame = requestAnimationFrame(() => {
      if (!atBottom(el)) el.scrollTop = el.scrollHeight;
    });
    return () => cancelAnimationFrame(frame);
  }, [logs.dataUpdatedAt, lines, following]);

  // While following, the box moves only to its end: scroll anchoring is off, so
  // lines dropped at the top do not move it either. A scroll that leaves the end
  // is the user's, by wheel, scroll bar or keyboard alike.
  const onScroll = () => {
    const el = box.current;
    if (following && el && !atBottom(el)) setFollowing(false);
  };

  return (
    <div className="flex min-h-0 flex-1 flex-col gap-3">
      <div className="flex items-center justify-end gap-2">
        <Segmented label="Log level" options={levelOptions} value={filter} onChange={setFilter} />
        <Button kind={following ? 'primary' : 'secondary'} size="small" onClick={() => setFollowing((f) => !f)}>
          {following ? 'following' : 'follow'}
        </Button>
        <Button size="small" onClick={() => copyText(logText(lines))}>
          copy all
        </Button>
      </div>
      {logs.isError && <ErrorBox error={logs.error} />}
      <div
        ref={box}
        onScroll={onScroll}
        data-testid="daemon-log"
        className={`mono selectable min-h-0 flex-1 overflow-y-auto rounded-xl border border-line bg-night-950 p-3 text-[11.5px] leading-relaxed ${following ? '[overflow-anchor:none]' : ''}`}
      >
        {chunks.map((chunk) => (
          <LogChunk key={chunk.key} rows={chunk.rows} />
        ))}
        {lines.length === 0 && !logs.isPending && <span className="text-dim">nothing yet</span>}
      </div>
    </div>
  );
}

const sameRows = (a: { rows: readonly KeyedLine[] }, b: { rows: readonly KeyedLine[] }) =>
  a.rows.length === b.rows.length && a.rows.every((r, i) => r.key === b.rows[i].key && sameLine(r.line, b.rows[i].line));

// A chunk is laid out and painted on its own: a refresh that adds lines at the end
// and drops them at the start redoes the chunks it touches, not the whole log.
const LogChunk = memo(function LogChunk({ rows }: { rows: readonly KeyedLine[] }) {
  return (
    <div className="[contain:content]">
      {rows.map(({ key, line }) => (
        <LogRow key={key} line={line} />
      ))}
    </div>
  );
}, sameRows);

const LogRow = memo(function LogRow({ line }: { line: LogLine }) {
  return (
    <div className="whitespace-pre-wrap break-all">
      <span className="text-night-600">{logTime(line.time)}</span>{' '}
      <span className={colourClass[levelColour(line.level)]}>{paddedLevel(line.level)}</span>{' '}
      <span className="text-night-200">{line.message}</span>
      {line.attrs && (
        <>
          {' '}
          <span className="text-night-500">{line.attrs}</span>
        </>
      )}
    </div>
  );
}, (a, b) => sameLine(a.line, b.line));
