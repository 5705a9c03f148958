// The Earnings screen's figures from the daemon's earnings record, in its two
// forms: the mesh ledger's account, or this node's own estimate.
import { formatCount, formatUsd } from '../data/format';
import { isPlainObject, type Earnings } from '../data/records';
import type { HelpEntry, HelpKey, Tone } from '../data/texts';

export const dash = '—';
export const defaultCreditsPerUsd = 1_000_000;
export const simulatedNote = 'Simulated: real accrual starts when this node is enrolled with a coordinator.';

export interface EarningsCard {
  label: string;
  value: string;
  sub?: string;
  tone?: Tone;
  help?: HelpKey;
  tip?: HelpEntry;
}

export interface EarningsView {
  form: 'ledger' | 'estimate';
  cards: EarningsCard[];
  /** The ledger's "Ledger-backed · as of …" line; null for the estimate. */
  ledgerLine: string | null;
  /** The ledger's note under that line, or the estimate's warning. */
  note: string;
}

export interface EarningsContext {
  /** "since …" of the node's counters. */
  since: string;
  /** Label and help of the estimate's token card, from the node's counters. */
  tokensLabel: string;
  tokensTip: HelpEntry;
  locale?: string;
}

const isNumber = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);
const absent = (v: unknown) => v === undefined || v === null;

export function isLedger(e: Pick<Earnings, 'source'> | null | undefined): boolean {
  return e?.source === 'ledger';
}

export function creditsPerUsd(e: Pick<Earnings, 'credits_per_usd'>): number {
  return isNumber(e.credits_per_usd) && e.credits_per_usd > 0 ? e.credits_per_usd : defaultCreditsPerUsd;
}

/** Dollars, or "—" when the value is missing or no number. */
export function usdOrDash(v: unknown): string {
  return isNumber(v) ? formatUsd(v) : dash;
}

/** A credit amount in dollars; an absent amount counts as none, one that is no number as unknown. */
export function creditsUsd(amount: unknown, perUsd: number): string {
  if (absent(amount)) return formatUsd(0);
  return isNumber(amount) ? formatUsd(amount / perUsd) : dash;
}

export function countOrDash(v: unknown, locale?: string): string {
  return isNumber(v) ? formatCount(v, locale) : dash;
}

export function creditsOrDash(v: unknown): string {
  return isNumber(v) ? v.toFixed(5) : dash;
}

/** A date and time in the user's locale; empty when absent, the text as sent when it is no time. */
export function earningsTime(time: unknown, locale?: string): string {
  if (typeof time !== 'string' || time === '') return '';
  const t = Date.parse(time);
  return Number.isNaN(t) ? time : new Date(t).toLocaleString(locale);
}

function ledgerView(e: Earnings, ctx: EarningsContext): EarningsView {
  const per = creditsPerUsd(e);
  const nextVest = earningsTime(e.next_vest_at, ctx.locale);
  const cards: EarningsCard[] = [
    {
      label: 'Settled',
      help: 'earnings.settled',
      value: creditsUsd(e.settled_credits, per),
      sub: 'vested · redeemable',
      tone: 'accent',
    },
    {
      label: 'Pending',
      help: 'earnings.pending',
      value: creditsUsd(e.pending_credits, per),
      sub: nextVest ? `in escrow · next vests ${nextVest}` : 'in escrow until the canary window clears',
    },
    { label: 'Account balance', value: usdOrDash(e.est_usd), sub: 'settled + pending' },
    {
      label: 'Earned today',
      help: 'earnings.payout',
      value: creditsUsd(e.earned_today_credits, per),
      sub: `${creditsUsd(e.earned_7d_credits, per)} in the last 7 days`,
    },
    { label: 'Est. per day', value: usdOrDash(e.est_usd_per_day), sub: '7-day average' },
    {
      label: 'Lifetime payout',
      value: creditsUsd(e.lifetime_payout_credits, per),
      sub: `${countOrDash(e.lifetime_tokens, ctx.locale)} tokens generated on this node ${ctx.since}`,
    },
  ];
  let line = 'Ledger-backed';
  const asOf = earningsTime(e.as_of, ctx.locale);
  if (asOf) line += ` · as of ${asOf}`;
  if (isNumber(e.credits_per_usd) && e.credits_per_usd !== 0) {
    line += ` · ${formatCount(e.credits_per_usd, ctx.locale)} credits per USD`;
  }
  return { form: 'ledger', cards, ledgerLine: line, note: typeof e.note === 'string' ? e.note : '' };
}

function estimateView(e: Earnings, ctx: EarningsContext): EarningsView {
  const cards: EarningsCard[] = [
    {
      label: 'Earned (estimated)',
      help: 'earnings.estimated',
      value: usdOrDash(e.est_usd),
      sub: `${creditsOrDash(e.earned_credits)} credits · ${ctx.since}`,
      tone: 'accent',
    },
    { label: 'Est. per day', value: usdOrDash(e.est_usd_per_day), sub: "at this run's pace" },
    { label: ctx.tokensLabel, tip: ctx.tokensTip, value: countOrDash(e.lifetime_tokens, ctx.locale) },
    { label: 'In escrow', value: creditsOrDash(e.escrow_credits), sub: 'credits pending settlement' },
  ];
  const note = typeof e.note === 'string' && e.note !== '' ? e.note : simulatedNote;
  return { form: 'estimate', cards, ledgerLine: null, note };
}

/** The figures of a record; an answer that is no record shows as an estimate with nothing known. */
export function earningsView(e: unknown, ctx: EarningsContext): EarningsView {
  const record = (isPlainObject(e) ? e : {}) as unknown as Earnings;
  return isLedger(record) ? ledgerView(record, ctx) : estimateView(record, ctx);
}

/** The Home screen's tokens sub line from the same record. */
export function earningsSubLine(e: unknown): string | undefined {
  if (!isPlainObject(e)) return undefined;
  const usd = usdOrDash(e.est_usd);
  return isLedger(e as unknown as Earnings) ? `${usd} account balance` : `≈ ${usd} earned (estimated)`;
}
