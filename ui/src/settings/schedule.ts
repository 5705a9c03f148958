// The serving schedule: daily windows "HH:MM-HH:MM" (end exclusive, a start
// after its end wraps midnight), their minute mask, the 24-hour grid and the
// summary line.

export interface ScheduleWindow {
  startMin: number;
  endMin: number;
}

export const minutesPerDay = 1440;
const hoursPerDay = 24;

export interface SchedulePreset {
  label: string;
  schedule: readonly string[];
}

export const schedulePresets: readonly SchedulePreset[] = [
  { label: 'Nights (22–08)', schedule: ['22:00-08:00'] },
  { label: 'Off hours (18–09)', schedule: ['18:00-09:00'] },
  { label: 'All day', schedule: ['00:00-12:00', '12:00-00:00'] },
  { label: 'Clear', schedule: [] },
];

/** A schedule entry or grid that cannot be read; the message is shown to the user. */
export class ScheduleError extends Error {
  constructor(message: string) {
    super(message);
    this.name = 'ScheduleError';
  }
}

const clockPattern = /^(\d{1,2}):(\d{2})$/;

/** Minute of the day of a clock "H:MM" or "HH:MM"; null when it is not one. */
export function parseClock(text: string): number | null {
  const m = clockPattern.exec(text.trim());
  if (!m) return null;
  const hour = Number(m[1]);
  const minute = Number(m[2]);
  if (hour > 23 || minute > 59) return null;
  return hour * 60 + minute;
}

export function parseWindow(text: string): ScheduleWindow {
  const entry = text.trim();
  const dash = entry.indexOf('-');
  if (dash < 0) throw new ScheduleError(`invalid schedule window "${text}" (want HH:MM-HH:MM)`);
  const startMin = parseClock(entry.slice(0, dash));
  if (startMin === null) throw new ScheduleError(`invalid window start in "${text}"`);
  const endMin = parseClock(entry.slice(dash + 1));
  if (endMin === null) throw new ScheduleError(`invalid window end in "${text}"`);
  return { startMin, endMin };
}

/** Every entry, blank ones included; throws the first entry's error. */
export function parseWindows(list: readonly string[]): ScheduleWindow[] {
  return list.map(parseWindow);
}

/** The error of the first entry that is not blank and does not parse, else null. */
export function firstWindowError(list: readonly string[]): string | null {
  for (const entry of list) {
    if (entry.trim() === '') continue;
    try {
      parseWindow(entry);
    } catch (err) {
      return (err as Error).message;
    }
  }
  return null;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function formatClock(minute: number): string {
  const m = ((minute % minutesPerDay) + minutesPerDay) % minutesPerDay;
  return `${pad2(Math.floor(m / 60))}:${pad2(m % 60)}`;
}

export function formatWindow(window: ScheduleWindow): string {
  return `${formatClock(window.startMin)}-${formatClock(window.endMin)}`;
}

/** One flag per minute of the day: set where any window covers it. */
export function minuteMask(windows: readonly ScheduleWindow[]): boolean[] {
  const mask = new Array<boolean>(minutesPerDay).fill(false);
  const cover = (from: number, to: number) => {
    for (let m = from; m < to; m++) mask[m] = true;
  };
  for (const { startMin, endMin } of windows) {
    if (startMin <= endMin) cover(startMin, endMin);
    else {
      cover(startMin, minutesPerDay);
      cover(0, endMin);
    }
  }
  return mask;
}

export function minutesCovered(windows: readonly ScheduleWindow[]): number {
  return minuteMask(windows).filter(Boolean).length;
}

/** 24 flags; an hour is lit only when all of its minutes are covered. */
export function windowsToHours(windows: readonly ScheduleWindow[]): boolean[] {
  const mask = minuteMask(windows);
  return Array.from({ length: hoursPerDay }, (_, h) => mask.slice(h * 60, h * 60 + 60).every(Boolean));
}

export function onWholeHours(windows: readonly ScheduleWindow[]): boolean {
  return windows.every((w) => w.startMin % 60 === 0 && w.endMin % 60 === 0);
}

/**
 * The windows of 24 hour flags. A run of lit hours across midnight becomes one
 * wrapping window; the whole day is two windows, since 00:00-00:00 covers nothing.
 */
export function hoursToWindows(flags: readonly boolean[]): ScheduleWindow[] {
  if (flags.length !== hoursPerDay) {
    throw new ScheduleError(`hoursToWindows: want 24 hours, got ${flags.length}`);
  }
  const firstUnlit = flags.indexOf(false);
  if (firstUnlit < 0) {
    return [
      { startMin: 0, endMin: 12 * 60 },
      { startMin: 12 * 60, endMin: 0 },
    ];
  }
  const windows: ScheduleWindow[] = [];
  let runStart: number | null = null;
  // Start just after an unlit hour and end on it, so every run gets closed.
  for (let step = 1; step <= hoursPerDay; step++) {
    const h = (firstUnlit + step) % hoursPerDay;
    if (flags[h]) {
      if (runStart === null) runStart = h;
    } else if (runStart !== null) {
      windows.push({ startMin: runStart * 60, endMin: h * 60 });
      runStart = null;
    }
  }
  return windows;
}

export function hoursToWindowTexts(flags: readonly boolean[]): string[] {
  return hoursToWindows(flags).map(formatWindow);
}

export function scheduleSummary(windows: readonly ScheduleWindow[]): string {
  if (windows.length === 0) return 'No hours set — the node never serves.';
  const covered = minutesCovered(windows);
  if (covered === minutesPerDay) return 'All day, every day.';
  const spans = windows.map((w) => `${formatClock(w.startMin)}–${formatClock(w.endMin)}`).join(', ');
  const hours = covered / 60;
  const figure = Number.isInteger(hours) ? String(hours) : hours.toFixed(1);
  return `${spans} · ${figure} h a day, every day.`;
}

/** The lines of the text editor that carry a window: trimmed, blank ones dropped. */
export function scheduleLines(text: string): string[] {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '');
}
