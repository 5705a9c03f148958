// The waits of the first-run wizard.
import { useEffect } from 'react';

/** From a reached goal (a daemon that answers, an enrolment) to the next step. */
export const advanceDelayMs = 800;
/** How often the install state is asked while no daemon answers. */
export const installPollMs = 5000;
/** How often the installed models are asked on the Model step. */
export const modelsPollMs = 2000;
/** How long after a start the tool's output is offered. */
export const outputOfferMs = 15_000;

/** Calls `onNext` once `reached` has held for a moment; cancelled when it stops holding or the step goes. */
export function useAdvanceWhen(reached: boolean, onNext: () => void): void {
  useEffect(() => {
    if (!reached) return;
    const timer = setTimeout(onNext, advanceDelayMs);
    return () => clearTimeout(timer);
  }, [reached, onNext]);
}
