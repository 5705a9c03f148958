import { logoMarkUrl } from '../kit/logoMark';

/** The view of a conversation with nothing in it yet. */
export function ChatEmptyState({ modelReady }: { modelReady: boolean }) {
  return (
    <div className="flex flex-col items-center pt-24 text-center">
      <img src={logoMarkUrl} alt="" draggable={false} className="h-12 w-12 opacity-90" />
      <h2 className="mt-4 text-base font-semibold text-ink">Chat with your own hardware</h2>
      <p className="mt-1.5 max-w-md text-sm text-dim">
        {modelReady
          ? "Free, private, offline-capable. The same node that earns while you sleep answers you while you're awake."
          : 'No local models yet — the daemon downloads its default model on first start, then this lights up.'}
      </p>
    </div>
  );
}
