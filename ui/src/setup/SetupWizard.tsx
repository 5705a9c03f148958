// The first-run wizard: from no daemon, no model and no enrolment to a running
// node, in five steps that only move forward.
import { useCallback, useState } from 'react';
import type { DeepLinkPayload } from '../data/useDeepLinkInvite';
import { DaemonStep } from './wizard/DaemonStep';
import { DoneStep } from './wizard/DoneStep';
import { MeshStep } from './wizard/MeshStep';
import { ModelStep } from './wizard/ModelStep';
import { WelcomeStep } from './wizard/WelcomeStep';

export const wizardSteps = ['Welcome', 'Daemon', 'Model', 'Mesh', 'Done'] as const;

export interface SetupWizardProps {
  onDone: () => void;
  invite: DeepLinkPayload | null;
  onInviteDone: () => void;
}

export function SetupWizard({ onDone, invite, onInviteDone }: SetupWizardProps) {
  const [step, setStep] = useState(0);
  const next = useCallback(() => setStep((s) => Math.min(s + 1, wizardSteps.length - 1)), []);

  let current;
  switch (wizardSteps[step]) {
    case 'Welcome':
      current = <WelcomeStep onNext={next} onSkip={onDone} />;
      break;
    case 'Daemon':
      current = <DaemonStep onNext={next} />;
      break;
    case 'Model':
      current = <ModelStep onNext={next} />;
      break;
    case 'Mesh':
      current = <MeshStep onNext={next} invite={invite} onInviteDone={onInviteDone} />;
      break;
    default:
      current = <DoneStep onDone={onDone} />;
  }

  return (
    <div className="flex h-full flex-col overflow-y-auto bg-night-950">
      <div className="mx-auto flex w-full max-w-[28rem] flex-1 flex-col justify-center px-6 py-10" key={step}>
        {current}
      </div>
      <ol className="flex justify-center gap-2 pb-6" aria-label="Setup steps">
        {wizardSteps.map((name, i) => (
          <li
            key={name}
            title={name}
            aria-current={i === step ? 'step' : undefined}
            className={`h-2 w-2 rounded-full ${i === step ? 'bg-accent' : i < step ? 'bg-night-500' : 'bg-night-700'}`}
          />
        ))}
      </ol>
    </div>
  );
}
