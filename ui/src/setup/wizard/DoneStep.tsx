import { logoMarkUrl } from '../../kit/logoMark';
import { useStatus } from '../../data/queries';
import { Badge } from '../../kit/Badge';
import { Button } from '../../kit/Button';

export function DoneStep({ onDone }: { onDone: () => void }) {
  const status = useStatus().data;
  const enrolled = status?.enrolled === true;
  return (
    <section className="flex flex-col items-center gap-4 text-center">
      <img src={logoMarkUrl} alt="" draggable={false} className="h-14 w-14" />
      <h1 className="text-xl font-semibold text-ink">{enrolled ? "You're on the mesh." : "You're running."}</h1>
      <p className="text-sm leading-relaxed text-dim">
        {enrolled
          ? "Your node serves when you're away and yields the moment you're back. Chat with it any time — that part's free and private."
          : "Your node is serving locally. Chat with it, point your tools at it, and join the mesh whenever you're ready."}
      </p>
      {status && (
        <div className="flex flex-wrap justify-center gap-2">
          <Badge tone="good">{status.state}</Badge>
          {status.default_model && <Badge tone="dim">{status.default_model}</Badge>}
        </div>
      )}
      <Button kind="primary" onClick={onDone}>
        Open Corvane
      </Button>
    </section>
  );
}
