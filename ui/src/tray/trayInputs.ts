// The parts of the tray's snapshot that are derived from the daemon's answers.
import { isPlainObject, type CatalogEntry, type Earnings } from '../data/records';
import type { TrayLedger } from './trayModel';

const defaultCreditsPerUsd = 1_000_000;

const positive = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v) && v > 0;
const numberOr = (v: unknown, fallback: number) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** Dollars per credit from the earnings estimate, or null without one. */
export function usdPerCredit(earnings: Partial<Earnings> | null | undefined): number | null {
  if (!earnings || !positive(earnings.est_usd) || !positive(earnings.earned_credits)) return null;
  return earnings.est_usd / earnings.earned_credits;
}

/** The account's settled and pending credits when the daemon keeps a ledger. */
export function trayLedger(earnings: Partial<Earnings> | null | undefined): TrayLedger | null {
  if (!earnings || earnings.source !== 'ledger') return null;
  return {
    settled: numberOr(earnings.settled_credits, 0),
    pending: numberOr(earnings.pending_credits, 0),
    perUsd: numberOr(earnings.credits_per_usd, defaultCreditsPerUsd),
  };
}

/** A lookup of the catalogue's display names by model id. */
export function displayNames(catalog: readonly CatalogEntry[]): (id: string) => string | undefined {
  const names = new Map<string, string>();
  for (const entry of catalog) {
    if (isPlainObject(entry) && typeof entry.display_name === 'string' && entry.display_name !== '') {
      names.set(entry.id, entry.display_name);
    }
  }
  return (id) => names.get(id);
}
