// The page side of enrolment links: the code the host holds at start, and each
// one it announces while the page runs.
import { useCallback, useEffect, useState } from 'react';
import { invoke } from '../host/core';
import { listen, type UnlistenFn } from '../host/event';

/** The host event that announces an accepted enrolment link. */
export const deepLinkEvent = 'deep-link';

export interface DeepLinkPayload {
  kind: 'enroll';
  code: string;
}

/** An object of kind "enroll" with a code that is not blank. */
export function isEnrollInvite(payload: unknown): payload is DeepLinkPayload {
  if (typeof payload !== 'object' || payload === null) return false;
  const { kind, code } = payload as Record<string, unknown>;
  return kind === 'enroll' && typeof code === 'string' && code.trim() !== '';
}

/**
 * The invite the page holds, and the function that forgets it. The host keeps
 * the last accepted code until the page takes it (take_deep_link), so the hook
 * takes it at mount, after the listener is in place (a link accepted while it
 * was being registered), and after every announced link (so a code already
 * delivered does not come back after a reload). Every announced link is a new
 * invite, the same code again included, so that its readers fill it in again;
 * a taken code only replaces a different one. Failures of the host are ignored.
 */
export function useDeepLinkInvite(): [DeepLinkPayload | null, () => void] {
  const [invite, setInvite] = useState<DeepLinkPayload | null>(null);

  useEffect(() => {
    let mounted = true;
    let unlisten: UnlistenFn | null = null;
    const take = () =>
      invoke('take_deep_link').then(
        (answer) => {
          if (!mounted || !isEnrollInvite(answer)) return;
          setInvite((held) => (held?.code === answer.code ? held : { kind: 'enroll', code: answer.code }));
        },
        () => {},
      );

    void take();
    listen(deepLinkEvent, (event) => {
      if (!mounted || !isEnrollInvite(event.payload)) return;
      setInvite({ kind: 'enroll', code: event.payload.code });
      void take();
    }).then(
      (stop) => {
        if (!mounted) return stop();
        unlisten = stop;
        void take();
      },
      () => {},
    );

    return () => {
      mounted = false;
      unlisten?.();
    };
  }, []);

  const clear = useCallback(() => setInvite(null), []);
  return [invite, clear];
}
