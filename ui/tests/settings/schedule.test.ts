import { describe, expect, it } from 'vitest';
import {
  firstWindowError,
  formatClock,
  hoursToWindowTexts,
  hoursToWindows,
  minutesCovered,
  onWholeHours,
  parseClock,
  parseWindow,
  parseWindows,
  scheduleLines,
  schedulePresets,
  scheduleSummary,
  windowsToHours,
} from '../../src/settings/schedule';

const lit = (...hours: number[]) => Array.from({ length: 24 }, (_, h) => hours.includes(h));
const litHours = (flags: boolean[]) => flags.flatMap((on, h) => (on ? [h] : []));
const range = (from: number, to: number) => Array.from({ length: to - from }, (_, i) => from + i);

describe('parsing windows', () => {
  it.each([
    ['7:30-9:00', 450, 540],
    ['22:00 - 08:00', 1320, 480],
    ['  00:00-23:59  ', 0, 1439],
    ['10:00-10:00', 600, 600],
  ])('reads %j', (text, startMin, endMin) => {
    expect(parseWindow(text)).toEqual({ startMin, endMin });
  });

  it.each([
    ['07:3-09:00', 'invalid window start in "07:3-09:00"'],
    ['24:00-01:00', 'invalid window start in "24:00-01:00"'],
    ['08:00-24:00', 'invalid window end in "08:00-24:00"'],
    ['08:00-09:60', 'invalid window end in "08:00-09:60"'],
    ['08:00-09:00-10:00', 'invalid window end in "08:00-09:00-10:00"'],
    ['123:00-01:00', 'invalid window start in "123:00-01:00"'],
    [' 0800 ', 'invalid schedule window " 0800 " (want HH:MM-HH:MM)'],
    ['', 'invalid schedule window "" (want HH:MM-HH:MM)'],
  ])('refuses %j with its message', (text, message) => {
    expect(() => parseWindow(text)).toThrow(message);
  });

  it('reads clocks strictly', () => {
    expect(parseClock(' 7:05 ')).toBe(425);
    expect(parseClock('23:59')).toBe(1439);
    for (const bad of ['7', '7:5', '07:005', 'a7:00', '-1:00', '7:00 am']) expect(parseClock(bad)).toBeNull();
  });

  it('fails a value list on a blank entry, while the text editor skips blank lines', () => {
    expect(() => parseWindows(['09:00-10:00', ' '])).toThrow('invalid schedule window " " (want HH:MM-HH:MM)');
    expect(firstWindowError(['09:00-10:00', ' ', ''])).toBeNull();
    expect(firstWindowError(['', '9-10', '25:00-01:00'])).toBe('invalid window start in "9-10"');
    expect(scheduleLines('  22:00-08:00 \r\n\n 12:00-13:00\n   ')).toEqual(['22:00-08:00', '12:00-13:00']);
  });
});

describe('clocks and masks', () => {
  it('wraps minutes into the day', () => {
    expect([0, 59, 60, 1439, 1440, -1, -1440, 2 * 1440 + 61].map(formatClock)).toEqual([
      '00:00', '00:59', '01:00', '23:59', '00:00', '23:59', '00:00', '01:01',
    ]);
  });

  it.each([
    { schedule: ['22:00-08:00'], hours: [...range(0, 8), 22, 23], minutes: 600 },
    { schedule: ['23:00-00:00'], hours: [23], minutes: 60 },
    { schedule: ['10:00-10:00'], hours: [], minutes: 0 },
    { schedule: ['08:30-17:00'], hours: range(9, 17), minutes: 510 },
    { schedule: ['08:00-12:00', '10:00-14:00'], hours: range(8, 14), minutes: 360 },
    { schedule: ['00:00-12:00', '12:00-00:00'], hours: range(0, 24), minutes: 1440 },
    { schedule: ['23:59-00:01'], hours: [], minutes: 2 },
  ])('$schedule covers $minutes minutes and lights $hours', ({ schedule, hours, minutes }) => {
    const windows = parseWindows(schedule);
    expect(minutesCovered(windows)).toBe(minutes);
    expect(litHours(windowsToHours(windows))).toEqual(hours);
  });

  it('knows whole-hour schedules', () => {
    expect(onWholeHours(parseWindows(['22:00-08:00', '12:00-13:00']))).toBe(true);
    expect(onWholeHours(parseWindows(['08:30-17:00']))).toBe(false);
    expect(onWholeHours([])).toBe(true);
  });
});

describe('from hours to windows', () => {
  it.each([
    { hours: [], texts: [] },
    { hours: range(0, 24), texts: ['00:00-12:00', '12:00-00:00'] },
    { hours: [23], texts: ['23:00-00:00'] },
    { hours: [0, 23], texts: ['23:00-01:00'] },
    { hours: [22, 23, ...range(0, 9)], texts: ['22:00-09:00'] },
    { hours: [0], texts: ['00:00-01:00'] },
    { hours: [3, 4, 10, 20, 21], texts: ['03:00-05:00', '10:00-11:00', '20:00-22:00'] },
    { hours: range(1, 24), texts: ['01:00-00:00'] },
  ])('lights $hours as $texts', ({ hours, texts }) => {
    expect(hoursToWindowTexts(lit(...hours))).toEqual(texts);
  });

  it('gives back the hours it was given', () => {
    for (const hours of [[0, 5, 6, 7, 23], [12], range(0, 23), [1, 3, 5, 22]]) {
      expect(litHours(windowsToHours(hoursToWindows(lit(...hours))))).toEqual(hours);
    }
  });

  it.each([23, 25])('refuses %i flags', (n) => {
    expect(() => hoursToWindows(new Array(n).fill(true))).toThrow(`hoursToWindows: want 24 hours, got ${n}`);
  });

  it('matches the All day preset when every hour is lit', () => {
    const allDay = schedulePresets.find((p) => p.label === 'All day');
    expect(hoursToWindowTexts(lit(...range(0, 24)))).toEqual(allDay?.schedule);
    expect(schedulePresets.map((p) => p.label)).toEqual(['Nights (22–08)', 'Off hours (18–09)', 'All day', 'Clear']);
  });
});

describe('summary', () => {
  it.each([
    [[], 'No hours set — the node never serves.'],
    [['00:00-12:00', '12:00-00:00'], 'All day, every day.'],
    [['22:00-08:00'], '22:00–08:00 · 10 h a day, every day.'],
    [['10:00-10:00'], '10:00–10:00 · 0 h a day, every day.'],
    [['09:00-10:30'], '09:00–10:30 · 1.5 h a day, every day.'],
    [['08:00-12:00', '10:00-14:00'], '08:00–12:00, 10:00–14:00 · 6 h a day, every day.'],
    [['00:00-23:59', '23:59-00:00'], 'All day, every day.'],
  ])('of %j', (schedule, summary) => {
    expect(scheduleSummary(parseWindows(schedule))).toBe(summary);
  });
});
