import { useMutation, useQueryClient } from '@tanstack/react-query';
import { useEffect, useRef, useState } from 'react';
import { NotSupportedError } from '../data/client';
import { useConn } from '../data/connection';
import { statusPrefix } from '../data/keys';
import { currentStatus, useStatus } from '../data/queries';
import { Badge } from '../kit/Badge';
import { Button } from '../kit/Button';
import { Card } from '../kit/Card';
import { ErrorBox } from '../kit/ErrorBox';
import { HelpPopover } from '../kit/HelpPopover';
import { inputFullClass } from '../kit/styles';
import { openConnectPage } from '../kit/console';
import type { DeepLinkPayload } from '../data/useDeepLinkInvite';
import { certificateText, isEnrolled, isMeshCapable } from './enrolment';
import { KeyValueRow } from './KeyValueRow';

export const tooOldToEnrol = 'This daemon is too old to join from the app. Update vaned, then try again.';

export function MeshCard({ invite = null, onInviteDone }: { invite?: DeepLinkPayload | null; onInviteDone?: () => void }) {
  const { api } = useConn();
  const qc = useQueryClient();
  // The node as it is now, as the rest of Home shows it: nothing while the daemon is gone or refuses the token.
  const status = currentStatus(useStatus());
  const [codeText, setCodeText] = useState('');
  const [formOpen, setFormOpen] = useState(false);
  const [browserOpened, setBrowserOpened] = useState(false);
  // Set before the request starts, so a second Enter in the same tick finds it taken.
  const inFlight = useRef(false);
  const inviteDone = useRef(onInviteDone);
  inviteDone.current = onInviteDone;

  useEffect(() => {
    if (!invite) return;
    setCodeText(invite.code);
    setFormOpen(true);
  }, [invite]);

  const enrol = useMutation({
    mutationFn: (code: string) => api.enroll(code),
    onSuccess: () => {
      setCodeText('');
      setFormOpen(false);
      inviteDone.current?.();
      void qc.invalidateQueries({ queryKey: statusPrefix });
    },
    onSettled: () => {
      inFlight.current = false;
    },
  });

  const code = codeText.trim();
  const submit = () => {
    if (code === '' || inFlight.current) return;
    inFlight.current = true;
    enrol.mutate(code);
  };

  const signIn = () => {
    setBrowserOpened(true);
    openConnectPage().catch(() => setBrowserOpened(false));
  };

  if (!status) {
    return (
      <Card>
        <span className="text-sm text-dim">—</span>
      </Card>
    );
  }

  const enrolled = isEnrolled(status);
  const capable = isMeshCapable(status);
  const certificate = enrolled ? certificateText(status.cert_expires_at, Date.now()) : null;
  const joinLabel = enrolled ? 'Re-enroll' : 'Join';

  const form = (
    <div className="flex flex-col gap-2">
      {invite ? (
        <p className="text-xs text-accent">
          Opened from an invite link — check the code and click {joinLabel} to enroll this machine.
        </p>
      ) : (
        <div className="flex flex-wrap items-center gap-2">
          <Button kind="primary" size="small" onClick={signIn}>
            Sign in to connect this computer
          </Button>
          <span className="text-xs text-dim">
            {browserOpened ? 'Opened in your browser — the code comes back here.' : 'or paste a code:'}
          </span>
        </div>
      )}
      <div className="flex items-center gap-2">
        <input
          className={`${inputFullClass} mono !text-xs`}
          placeholder="claim / invite code"
          aria-label="claim / invite code"
          value={codeText}
          spellCheck={false}
          autoComplete="off"
          onChange={(e) => setCodeText(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && !e.nativeEvent.isComposing) submit();
          }}
        />
        <Button kind="primary" size="small" className="shrink-0" disabled={code === '' || enrol.isPending} onClick={submit}>
          {enrol.isPending ? 'Enrolling…' : joinLabel}
        </Button>
      </div>
      {enrol.isError && (
        <ErrorBox error={enrol.error instanceof NotSupportedError ? tooOldToEnrol : enrol.error} />
      )}
    </div>
  );

  return (
    <Card>
      <div className="flex flex-col gap-2 text-sm">
        <div className="flex items-center justify-between gap-4">
          <span className="flex items-center gap-1 text-dim">
            Enrollment <HelpPopover id="mesh.enroll" />
          </span>
          {status.standalone ? (
            <Badge tone="dim">standalone</Badge>
          ) : enrolled ? (
            <Badge tone="good">enrolled</Badge>
          ) : (
            <Badge tone="dim">not enrolled</Badge>
          )}
        </div>
        {certificate && <KeyValueRow k="Certificate" v={certificate} help="mesh.certificate" />}
        <KeyValueRow k="Default model" v={status.default_model || '—'} mono help="models.default" />
        <KeyValueRow k="Models loaded" v={typeof status.models_loaded === 'number' ? String(status.models_loaded) : '—'} />
        {capable && !enrolled && (
          <>
            <p className="text-xs text-dim">
              This node serves locally and simulates earnings. Join the mesh with your Corvane account — chat works
              either way.
            </p>
            {form}
          </>
        )}
        {capable &&
          enrolled &&
          (formOpen ? (
            form
          ) : (
            <button
              type="button"
              className="self-start text-xs text-dim hover:text-ink"
              onClick={() => setFormOpen(true)}
            >
              re-enroll with a new code →
            </button>
          ))}
        {status.standalone && (
          <p className="text-xs text-dim">
            Standalone mode runs an in-process fake coordinator — restart without --standalone to join the real mesh.
          </p>
        )}
      </div>
    </Card>
  );
}
