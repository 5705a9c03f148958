import { describe, expect, it } from 'vitest';
import type { Earnings } from '../../src/data/records';
import { earningsSubLine, earningsView, type EarningsContext } from '../../src/monitor/earningsView';

const ctx: EarningsContext = {
  since: 'since Mar 1, 2026',
  tokensLabel: 'Lifetime tokens',
  tokensTip: { label: 'tokens', text: 'Tokens generated.' },
  locale: 'en-US',
};

const figures = (e: unknown) => earningsView(e, ctx).cards.map((c) => [c.label, c.value, c.sub ?? null]);

describe('earnings figures', () => {
  it('shows the ledger form in dollars at the ledger rate', () => {
    const ledger: Earnings = {
      source: 'ledger',
      est_usd: 12.5,
      est_usd_per_day: 0.004,
      earned_credits: 0,
      lifetime_tokens: 1_234_567,
      credits_per_usd: 1000,
      settled_credits: 10_000,
      pending_credits: 4,
      next_vest_at: '2026-03-08T12:00:00Z',
      earned_today_credits: 0,
      earned_7d_credits: 2500,
      lifetime_payout_credits: 30_000,
      as_of: '2026-03-01T09:30:00Z',
      note: 'Balances settle nightly.',
    };
    expect(figures(ledger)).toEqual([
      ['Settled', '$10.00', 'vested · redeemable'],
      ['Pending', '$0.0040', 'in escrow · next vests 3/8/2026, 12:00:00 PM'],
      ['Account balance', '$12.50', 'settled + pending'],
      ['Earned today', '$0.00', '$2.50 in the last 7 days'],
      ['Est. per day', '$0.0040', '7-day average'],
      ['Lifetime payout', '$30.00', '1.2M tokens generated on this node since Mar 1, 2026'],
    ]);
    const view = earningsView(ledger, ctx);
    expect(view.ledgerLine).toBe('Ledger-backed · as of 3/1/2026, 9:30:00 AM · 1,000 credits per USD');
    expect(view.note).toBe('Balances settle nightly.');
    expect(view.cards[0].tone).toBe('accent');
  });

  it('divides by a million and drops the rate without a ledger rate; missing fields show —', () => {
    const sparse = { source: 'ledger', est_usd: 1, earned_credits: 0, credits_per_usd: 0, settled_credits: 500_000, next_vest_at: '' };
    expect(figures(sparse)).toEqual([
      ['Settled', '$0.50', 'vested · redeemable'],
      ['Pending', '$0.00', 'in escrow until the canary window clears'],
      ['Account balance', '$1.00', 'settled + pending'],
      ['Earned today', '$0.00', '$0.00 in the last 7 days'],
      ['Est. per day', '—', '7-day average'],
      ['Lifetime payout', '$0.00', '— tokens generated on this node since Mar 1, 2026'],
    ]);
    expect(earningsView(sparse, ctx).ledgerLine).toBe('Ledger-backed');
  });

  it('shows times that do not parse as sent', () => {
    const view = earningsView({ source: 'ledger', est_usd: 0, earned_credits: 0, next_vest_at: 'after the canary', as_of: 'soon' }, ctx);
    expect(view.cards[1].sub).toBe('in escrow · next vests after the canary');
    expect(view.ledgerLine).toBe('Ledger-backed · as of soon');
  });

  it('shows the estimate form with the simulated note when the daemon gives none', () => {
    const estimate: Earnings = {
      source: 'estimate',
      est_usd: 0.25,
      est_usd_per_day: 1.5,
      earned_credits: 0.123456789,
      escrow_credits: 2,
      lifetime_tokens: 9999,
      note: '',
    };
    expect(figures(estimate)).toEqual([
      ['Earned (estimated)', '$0.25', '0.12346 credits · since Mar 1, 2026'],
      ['Est. per day', '$1.50', "at this run's pace"],
      ['Lifetime tokens', '9,999', null],
      ['In escrow', '2.00000', 'credits pending settlement'],
    ]);
    const view = earningsView(estimate, ctx);
    expect(view.note).toBe('Simulated: real accrual starts when this node is enrolled with a coordinator.');
    expect(view.ledgerLine).toBeNull();
    expect(view.cards[2].tip).toEqual(ctx.tokensTip);
  });

  it.each([
    ['missing optional fields', { source: 'estimate', est_usd: 0, earned_credits: 0, note: 'Enrolled soon.' }],
    ['non-finite fields', { source: 'sim', est_usd: NaN, earned_credits: null, est_usd_per_day: Infinity, escrow_credits: 'x', lifetime_tokens: NaN, note: 'Enrolled soon.' }],
  ])('shows — for %s of an estimate', (_name, record) => {
    const values = figures(record).map(([, value]) => value);
    expect(values.slice(1)).toEqual(['—', '—', '—']);
    expect(earningsView(record, ctx).note).toBe('Enrolled soon.');
  });

  it('reads an answer that is no record as an estimate with nothing known', () => {
    expect(figures(null).map(([, value]) => value)).toEqual(['—', '—', '—', '—']);
  });

  it('gives the Home tile its sub line', () => {
    expect(earningsSubLine({ source: 'ledger', est_usd: 3 })).toBe('$3.00 account balance');
    expect(earningsSubLine({ source: 'estimate', est_usd: 0.001 })).toBe('≈ $0.0010 earned (estimated)');
    expect(earningsSubLine(undefined)).toBeUndefined();
  });
});
