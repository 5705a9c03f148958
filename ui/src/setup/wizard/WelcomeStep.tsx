import { logoMarkUrl } from '../../kit/logoMark';
import { Button } from '../../kit/Button';
import { lockupUrl } from '../../kit/images';

export function WelcomeStep({ onNext, onSkip }: { onNext: () => void; onSkip: () => void }) {
  return (
    <section className="flex flex-col items-center gap-5 text-center">
      <img src={logoMarkUrl} alt="" draggable={false} className="h-16 w-16" />
      <img src={lockupUrl} alt="Corvane" draggable={false} className="h-8 w-auto" />
      <p className="text-sm leading-relaxed text-dim">
        Your computer sleeps eight hours a night. It could be running models — for you, and for the mesh. Setup takes
        about two minutes.
      </p>
      <Button kind="primary" onClick={onNext}>
        Get started
      </Button>
      <button type="button" className="text-xs text-dim underline-offset-2 hover:text-ink hover:underline" onClick={onSkip}>
        skip setup — I know what I'm doing
      </button>
    </section>
  );
}
