import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { EarningsPage } from '../../src/monitor/EarningsPage';
import { hang, reply, screenHost, unreachable, type Answer, type ScreenHost } from './screenHost';

let host: ScreenHost;
afterEach(() => {
  host?.shim.uninstall();
});

const estimateWording = 'What this node has earned by serving the mesh.';

function renderEarnings(earnings: Answer) {
  host = screenHost({ daemon: { '/api/v1/earnings': earnings }, commands: { 'opener|open_url': () => null } });
  return host.render(<EarningsPage />);
}

describe('earnings screen', () => {
  it('while the first request is pending: the spinner and the estimate wording', async () => {
    renderEarnings(hang);
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(screen.getByText(estimateWording)).toBeTruthy();
    expect(screen.getByRole('status', { name: 'Loading' })).toBeTruthy();
  });

  it('a failed request shows its message in place of the figures', async () => {
    renderEarnings(unreachable);
    expect((await screen.findByRole('alert')).textContent).toBe('cannot reach the daemon at http://127.0.0.1:7777');
    expect(screen.getByText(estimateWording)).toBeTruthy();
    expect(screen.queryByText('Redeem & account')).toBeNull();
  });

  it('the ledger form: the account wording, the figures and the ledger line', async () => {
    renderEarnings({
      source: 'ledger',
      est_usd: 12.5,
      earned_credits: 0,
      credits_per_usd: 1000,
      settled_credits: 10_000,
      pending_credits: 2500,
      note: 'Balances settle nightly.',
    });
    expect(await screen.findByText('Your operator account across all of your nodes, from the mesh ledger.')).toBeTruthy();
    expect(screen.getByText('$10.00')).toBeTruthy();
    expect(screen.getByText('in escrow until the canary window clears')).toBeTruthy();
    expect(screen.getByText(/^Ledger-backed · 1,000 credits per USD/)).toBeTruthy();
    expect(screen.getByText('Balances settle nightly.')).toBeTruthy();
  });

  it('an estimate with missing fields shows — and the simulated note, and opens the console', async () => {
    renderEarnings({ source: 'estimate', est_usd: 0.5, earned_credits: 0.5 });
    expect(await screen.findByText('Earned (estimated)')).toBeTruthy();
    expect(screen.getAllByText('—')).toHaveLength(3);
    expect(screen.getByText('Simulated: real accrual starts when this node is enrolled with a coordinator.')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Open the console ↗' }));
    await waitFor(() => expect(host.commandCalls('opener|open_url').map((a) => String(a.url))).toEqual([expect.stringMatching(/\/redeem$/)]));
  });

  it('a daemon error is shown with its own message', async () => {
    renderEarnings(reply(503, { error: { message: 'ledger unavailable' } }));
    expect((await screen.findByRole('alert')).textContent).toBe('ledger unavailable');
  });
});
