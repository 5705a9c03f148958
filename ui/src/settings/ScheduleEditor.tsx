import { useEffect, useMemo, useRef, useState, type KeyboardEvent, type PointerEvent } from 'react';
import { inputFullClass } from '../kit/styles';
import {
  firstWindowError,
  formatClock,
  hoursToWindowTexts,
  onWholeHours,
  parseWindows,
  scheduleLines,
  schedulePresets,
  scheduleSummary,
  windowsToHours,
  type ScheduleWindow,
} from './schedule';

export interface ScheduleEditorProps {
  /** The window texts as the caller holds them. */
  value: readonly string[];
  /** Every change the editor makes to the schedule. */
  onChange: (list: string[]) => void;
}

interface Parse {
  windows: ScheduleWindow[];
  error: string | null;
}

function parseValue(value: readonly string[]): Parse {
  try {
    return { windows: parseWindows(value), error: null };
  } catch (err) {
    return { windows: [], error: (err as Error).message };
  }
}

const hours = Array.from({ length: 24 }, (_, h) => h);
const axisHours = [0, 6, 12, 18];
const linkClass = 'text-accent hover:underline';
const mono = (text: string) => <code className="font-mono">{text}</code>;

/**
 * The daily serving hours: a grid of 24 hour cells to click or drag across,
 * presets, and the windows as text for minute precision.
 */
export function ScheduleEditor({ value, onChange }: ScheduleEditorProps) {
  const joined = value.join('\n');
  const valueKey = JSON.stringify(value);
  const parse = useMemo(() => parseValue(JSON.parse(valueKey) as string[]), [valueKey]);
  const flags = useMemo(() => windowsToHours(parse.windows), [parse]);
  const gridExact = parse.error === null && onWholeHours(parse.windows);

  const [text, setText] = useState(joined);
  const [lastList, setLastList] = useState(joined);
  const [open, setOpen] = useState(!gridExact);
  const [wasExact, setWasExact] = useState(gridExact);

  // A new value from outside replaces the text; the echo of what the editor sent leaves it alone.
  if (joined !== lastList) {
    setLastList(joined);
    setText(joined);
  }
  // The text editor opens whenever the grid cannot show the schedule, and never closes by itself.
  if (gridExact !== wasExact) {
    setWasExact(gridExact);
    if (!gridExact) setOpen(true);
  }

  // The newest flags, also between a paint and the re-render it causes.
  const flagsRef = useRef(flags);
  flagsRef.current = flags;
  const paintRef = useRef<boolean | null>(null);
  useEffect(() => {
    const stop = () => {
      paintRef.current = null;
    };
    window.addEventListener('pointerup', stop);
    window.addEventListener('pointercancel', stop);
    return () => {
      window.removeEventListener('pointerup', stop);
      window.removeEventListener('pointercancel', stop);
    };
  }, []);

  const apply = (list: string[]) => {
    const lines = list.join('\n');
    setLastList(lines);
    setText(lines);
    onChange(list);
  };

  const paint = (hour: number, lit: boolean) => {
    if (flagsRef.current[hour] === lit) return;
    const next = [...flagsRef.current];
    next[hour] = lit;
    flagsRef.current = next;
    apply(hoursToWindowTexts(next));
  };

  const onCellDown = (hour: number) => (e: PointerEvent<HTMLButtonElement>) => {
    e.preventDefault();
    // Touch captures the pointer on the first cell; a drag must reach the others.
    if (e.currentTarget.hasPointerCapture?.(e.pointerId)) e.currentTarget.releasePointerCapture(e.pointerId);
    const target = !flagsRef.current[hour];
    paintRef.current = target;
    paint(hour, target);
  };
  const onCellEnter = (hour: number) => () => {
    if (paintRef.current !== null) paint(hour, paintRef.current);
  };
  const onCellKey = (hour: number) => (e: KeyboardEvent<HTMLButtonElement>) => {
    if (e.key !== ' ' && e.key !== 'Enter') return;
    e.preventDefault();
    paint(hour, !flagsRef.current[hour]);
  };

  const onText = (next: string) => {
    setText(next);
    const lines = scheduleLines(next);
    if (firstWindowError(lines) !== null) return;
    setLastList(lines.join('\n'));
    onChange(lines);
  };
  const textError = firstWindowError(scheduleLines(text));

  return (
    <div className="schedule-editor space-y-2">
      <div className="flex items-baseline justify-between gap-4">
        <span className="text-sm text-ink">Schedule</span>
        <span className="min-w-0 truncate text-xs text-dim" data-testid="schedule-summary">
          {scheduleSummary(parse.windows)}
        </span>
      </div>

      <div
        role="group"
        aria-label="Hours of the day to serve"
        className="select-none"
        style={{ touchAction: 'none', WebkitUserSelect: 'none' }}
      >
        <div className="grid grid-cols-[repeat(24,minmax(0,1fr))] gap-[2px]">
          {hours.map((h) => (
            <button
              key={h}
              type="button"
              role="checkbox"
              aria-checked={flags[h]}
              aria-label={formatClock(h * 60)}
              title={`${formatClock(h * 60)}–${formatClock((h + 1) * 60)}`}
              onPointerDown={onCellDown(h)}
              onPointerEnter={onCellEnter(h)}
              onKeyDown={onCellKey(h)}
              onClick={(e) => {
                // Assistive technology clicks without a pointer press.
                if (e.detail === 0) paint(h, !flagsRef.current[h]);
              }}
              className={`h-7 rounded-sm outline-none focus-visible:ring-2 focus-visible:ring-accent/60 ${
                flags[h] ? 'bg-accent' : 'bg-panel-2 hover:bg-night-700'
              }`}
            />
          ))}
        </div>
        <div className="relative mt-1 h-4 text-[10px] text-dim" aria-hidden="true">
          {axisHours.map((h) => (
            <span key={h} className="absolute" style={{ left: `${(h / 24) * 100}%` }}>
              {formatClock(h * 60)}
            </span>
          ))}
        </div>
      </div>

      <div className="text-xs text-dim">
        Click or drag to paint the hours you serve. The same hours apply every day
        {' · '}
        {schedulePresets.map((preset, i) => (
          <span key={preset.label}>
            {i > 0 && ' '}
            <button type="button" className={`${linkClass} mr-1.5`} onClick={() => apply([...preset.schedule])}>
              {preset.label}
            </button>
          </span>
        ))}
      </div>

      {parse.error !== null ? (
        <div className="text-xs text-bad">
          The daemon's current schedule doesn't parse ({parse.error}) — fix it in the text below or paint a new one.
        </div>
      ) : (
        !gridExact && (
          <div className="text-xs text-warn">
            This schedule has minute boundaries the grid can't show; a fully served hour is lit. Painting the grid rounds
            everything to whole hours — use the text field to keep the minutes.
          </div>
        )
      )}

      <button type="button" aria-expanded={open} className="text-xs text-dim hover:text-ink" onClick={() => setOpen((o) => !o)}>
        {open ? '▾' : '▸'} Edit as text
      </button>

      {open && (
        <div className="space-y-1">
          <textarea
            aria-label="Schedule as text"
            className={`${inputFullClass} font-mono`}
            rows={3}
            spellCheck={false}
            placeholder={'22:00-08:00\n12:00-13:00'}
            value={text}
            onChange={(e) => onText(e.target.value)}
          />
          {textError !== null ? (
            <div className="text-xs text-bad">{textError} — not applied.</div>
          ) : (
            <div className="text-xs text-dim">
              One window per line, {mono('HH:MM-HH:MM')}, 24-hour local time; the end is exclusive and a start after its
              end wraps overnight ({mono('22:00-08:00')}). Every day alike.
            </div>
          )}
        </div>
      )}
    </div>
  );
}
