import { act, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { NodeStatus } from '../../src/data/records';
import { MeshCard } from '../../src/monitor/MeshCard';
import type { DeepLinkPayload } from '../../src/data/useDeepLinkInvite';
import { hang, reply, sampleStatus, screenHost, type Answer, type ScreenHost } from './screenHost';

let host: ScreenHost;
afterEach(() => {
  host?.shim.uninstall();
});

const invite = (code: string): DeepLinkPayload => ({ kind: 'enroll', code });
const codeField = () => screen.getByRole('textbox', { name: 'claim / invite code' }) as HTMLInputElement;
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));

function renderCard(status: Partial<NodeStatus>, props: { invite?: DeepLinkPayload | null; onInviteDone?: () => void } = {}, enroll: Answer = { ok: true }) {
  host = screenHost({
    daemon: { '/api/v1/status': sampleStatus(status), '/api/v1/enroll': enroll },
    commands: { 'opener|open_url': () => null },
  });
  const onInviteDone = props.onInviteDone ?? vi.fn();
  const view = host.render(<MeshCard invite={props.invite ?? null} onInviteDone={onInviteDone} />);
  return { ...view, onInviteDone };
}

describe('enrolment card', () => {
  it('counts a status without "enrolled" as enrolled unless standalone, with the re-enrol link', async () => {
    renderCard({ enrolled: undefined, cert_expires_at: new Date(Date.now() + 36 * 3_600_000).toISOString() });
    expect(await screen.findByText('enrolled')).toBeTruthy();
    expect(screen.getByText(/^renews .* \(1d\)$/)).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 're-enroll with a new code →' }));
    expect(screen.getByRole('button', { name: 'Re-enroll' })).toBeTruthy();
  });

  it.each(['', 'soon', 'not-a-date'])('leaves the certificate row out for the expiry %j', async (expiry) => {
    renderCard({ cert_expires_at: expiry });
    await screen.findByText('enrolled');
    expect(screen.queryByText('Certificate')).toBeNull();
    expect(document.body.textContent).not.toContain('Invalid Date');
  });

  it('a node not enrolled explains and offers the sign-in and the code', async () => {
    renderCard({ enrolled: false });
    expect(await screen.findByText('not enrolled')).toBeTruthy();
    expect(screen.getByText(/simulates earnings/)).toBeTruthy();
    expect(screen.getByText('or paste a code:')).toBeTruthy();
    fireEvent.click(screen.getByRole('button', { name: 'Sign in to connect this computer' }));
    expect(screen.getByText('Opened in your browser — the code comes back here.')).toBeTruthy();
    await waitFor(() => expect(host.commandCalls('opener|open_url')).toHaveLength(1));
    expect(String(host.commandCalls('opener|open_url')[0].url)).toMatch(/\/connect$/);
  });

  it('a standalone node shows no join form, even with an invite', async () => {
    renderCard({ standalone: true, enrolled: undefined }, { invite: invite('ABCD-1234-EFGH') });
    expect(await screen.findByText('standalone')).toBeTruthy();
    expect(screen.getByText(/Standalone mode runs an in-process fake coordinator/)).toBeTruthy();
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('a code of blanks keeps the button disabled and Enter does nothing', async () => {
    renderCard({ enrolled: false });
    await screen.findByText('not enrolled');
    fireEvent.change(codeField(), { target: { value: '   ' } });
    expect((screen.getByRole('button', { name: 'Join' }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(codeField(), { key: 'Enter' });
    await settle();
    expect(host.hits('/api/v1/enroll')).toEqual([]);
  });
});

describe('enrolling', () => {
  it('an invite fills the code; Enter twice posts once; success clears the code and the invite', async () => {
    const { onInviteDone } = renderCard({}, { invite: invite('ABCD-1234-EFGH') });
    await screen.findByText('enrolled');
    expect(codeField().value).toBe('ABCD-1234-EFGH');
    expect(screen.getByText('Opened from an invite link — check the code and click Re-enroll to enroll this machine.')).toBeTruthy();
    const statusFetches = host.hits('/api/v1/status').length;
    fireEvent.keyDown(codeField(), { key: 'Enter' });
    fireEvent.keyDown(codeField(), { key: 'Enter' });
    fireEvent.click(screen.getByRole('button', { name: /Re-enroll|Enrolling…/ }));
    await waitFor(() => expect(onInviteDone).toHaveBeenCalledTimes(1));
    expect(host.hits('/api/v1/enroll', 'POST')).toEqual([{ method: 'POST', path: '/api/v1/enroll', body: { claim_code: 'ABCD-1234-EFGH' } }]);
    await waitFor(() => expect(host.hits('/api/v1/status').length).toBeGreaterThan(statusFetches));
    expect(screen.queryByRole('textbox')).toBeNull();
  });

  it('shows "Enrolling…" while the request runs and sends the trimmed code', async () => {
    renderCard({ enrolled: false }, {}, hang);
    await screen.findByText('not enrolled');
    fireEvent.change(codeField(), { target: { value: '  code-1234  ' } });
    fireEvent.click(screen.getByRole('button', { name: 'Join' }));
    expect(((await screen.findByRole('button', { name: 'Enrolling…' })) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.keyDown(codeField(), { key: 'Enter' });
    await settle();
    expect(host.hits('/api/v1/enroll').map((r) => r.body)).toEqual([{ claim_code: 'code-1234' }]);
  });

  it.each([
    ['an old daemon', reply(404, '404 page not found'), 'This daemon is too old to join from the app. Update vaned, then try again.'],
    ['a refused code', reply(400, { error: { message: 'claim code expired' } }), 'claim code expired'],
  ])('with %s keeps the code and shows why', async (_name, answer, message) => {
    const { onInviteDone } = renderCard({ enrolled: false }, {}, answer);
    await screen.findByText('not enrolled');
    fireEvent.change(codeField(), { target: { value: 'code-1234' } });
    fireEvent.keyDown(codeField(), { key: 'Enter' });
    expect((await screen.findByRole('alert')).textContent).toBe(message);
    expect(codeField().value).toBe('code-1234');
    expect(onInviteDone).not.toHaveBeenCalled();
  });
});
