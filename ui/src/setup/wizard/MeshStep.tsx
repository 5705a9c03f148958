// Enrols this machine in the mesh with a claim code (typed, pasted or brought by
// an invite link), or skips it; moves on by itself once the daemon reports it enrolled.
import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { useConn } from '../../data/connection';
import { statusPrefix } from '../../data/keys';
import { websiteHost } from '../../data/product';
import { useStatus } from '../../data/queries';
import { Button } from '../../kit/Button';
import { ErrorBox } from '../../kit/ErrorBox';
import { HelpPopover } from '../../kit/HelpPopover';
import { inputFullClass } from '../../kit/styles';
import type { DeepLinkPayload } from '../../data/useDeepLinkInvite';
import { SignInButton } from './SignInButton';
import { useAdvanceWhen } from './timing';
import { WizardStep } from './WizardStep';

/** The terms page named in the small print, without its scheme. */
export const termsAddress = `${websiteHost}/terms`;

export interface MeshStepProps {
  onNext: () => void;
  invite: DeepLinkPayload | null;
  onInviteDone: () => void;
}

export function MeshStep({ onNext, invite, onInviteDone }: MeshStepProps) {
  const { api } = useConn();
  const qc = useQueryClient();
  const status = useStatus().data;
  const enrolled = status?.enrolled === true;
  useAdvanceWhen(enrolled, onNext);

  const [code, setCode] = useState('');
  useEffect(() => {
    if (invite) setCode(invite.code);
  }, [invite]);

  const join = useMutation({
    mutationFn: (claim: string) => api.enroll(claim),
    onSuccess: () => {
      onInviteDone();
      void qc.invalidateQueries({ queryKey: statusPrefix });
    },
  });
  // Set at once, unlike the mutation's state, so a second Enter before the next render is refused too.
  const joining = useRef(false);
  const submit = () => {
    const claim = code.trim();
    if (claim === '' || joining.current) return;
    joining.current = true;
    join.mutate(claim, { onSettled: () => (joining.current = false) });
  };

  if (enrolled) {
    return (
      <WizardStep title="The mesh">
        <p className="text-sm text-good">
          ✓<span> Enrolled — {status?.node_id}</span>
        </p>
      </WizardStep>
    );
  }

  return (
    <WizardStep title="The mesh">
      <p className="text-sm text-dim">
        Enrolled nodes serve the mesh when you're not using the machine — and earn for it. Sign in with your Corvane
        account and the console sends this machine's code straight back here. <HelpPopover id="mesh.enroll" />
      </p>
      {invite ? (
        <p className="text-sm text-accent">Opened from an invite link — check the code and click Join to enroll this machine.</p>
      ) : (
        <SignInButton />
      )}
      <div className="flex gap-2">
        <input
          className={`${inputFullClass} mono`}
          value={code}
          placeholder={invite ? 'your claim code' : 'or paste a claim / invite code'}
          spellCheck={false}
          onChange={(e) => setCode(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') submit();
          }}
        />
        <Button kind="primary" disabled={code.trim() === '' || join.isPending} onClick={submit}>
          {join.isPending ? 'Enrolling…' : 'Join'}
        </Button>
      </div>
      {join.isError && <ErrorBox error={join.error} />}
      <p className="text-xs leading-relaxed text-night-500">
        Read your ISP's terms first. A node opens one outbound connection to the mesh, listens on no public port, and
        moves tokens, not media — tens of MB an hour serving flat out, plus one-time model downloads. Some residential
        plans restrict "servers"; whether this fits yours is between you and your ISP. Joining accepts the terms at{' '}
        {termsAddress}.
      </p>
      <div className="flex flex-col items-start gap-1">
        <Button kind="ghost" className="-ml-3" onClick={onNext}>
          skip — serve locally only →
        </Button>
        <p className="text-xs text-dim">Everything works without the mesh: chat, the local API, your models. Join any time from Home.</p>
      </div>
    </WizardStep>
  );
}
