// Times of day as the monitoring screens show them.

/** The time of day in the user's locale, or `fallback` when the text is no time. */
export function timeOfDay(time: string, fallback = '—', locale?: string): string {
  const t = Date.parse(time);
  return Number.isNaN(t) ? fallback : new Date(t).toLocaleTimeString(locale);
}
