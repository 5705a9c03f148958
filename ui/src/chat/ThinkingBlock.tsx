import { useCallback, useEffect, useRef, useState } from 'react';
import { useInView } from '../kit/inView';
import { usePulse } from '../kit/motion';
import { useNow } from '../kit/useNow';

/** A reasoning time: seconds below a minute, else minutes and seconds. */
export function formatThinkTime(ms: number): string {
  const t = Math.max(0, Math.round(ms / 1000));
  return t < 60 ? `${t}s` : `${Math.floor(t / 60)}m ${t % 60}s`;
}

export interface ThinkingBlockProps {
  text: string;
  streaming: boolean;
  hasAnswer: boolean;
  startedAt?: number;
  durationMs?: number;
}

/** The model's reasoning above its answer: open while it reasons, folded once the answer starts. */
export function ThinkingBlock({ text, streaming, hasAnswer, startedAt, durationMs }: ThinkingBlockProps) {
  const active = streaming && !hasAnswer;
  const [open, setOpen] = useState(active);
  const openedByItself = useRef(active);
  useEffect(() => {
    if (hasAnswer && openedByItself.current) {
      openedByItself.current = false;
      setOpen(false);
    }
  }, [hasAnswer]);
  const [header, headerInView] = useInView<HTMLButtonElement>();
  const now = useNow(active && startedAt !== undefined && headerInView);
  const headerPulse = usePulse<HTMLButtonElement>(active);
  const headerRef = useCallback(
    (el: HTMLButtonElement | null) => {
      const unwatch = header(el);
      const unpulse = headerPulse(el);
      return () => {
        unwatch?.();
        unpulse?.();
      };
    },
    [header, headerPulse],
  );

  const label =
    durationMs !== undefined
      ? `Thought for ${formatThinkTime(durationMs)}`
      : active && startedAt !== undefined
        ? `Thinking · ${formatThinkTime(now - startedAt)}`
        : active
          ? 'Thinking…'
          : 'Thinking';

  return (
    <div className="mb-2 border-l border-line pl-3">
      <button
        ref={headerRef}
        type="button"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
        className={`flex items-center gap-1.5 text-xs ${active ? 'text-accent' : 'text-dim hover:text-ink'}`}
      >
        <svg
          viewBox="0 0 16 16"
          aria-hidden="true"
          className={`h-3 w-3 transition-transform ${open ? 'rotate-90' : ''}`}
          fill="none"
          stroke="currentColor"
          strokeWidth="1.6"
          strokeLinecap="round"
          strokeLinejoin="round"
        >
          <path d="M6 3.5 10.5 8 6 12.5" />
        </svg>
        {label}
      </button>
      {open && (
        <pre className="selectable mt-1.5 whitespace-pre-wrap break-words font-sans text-xs leading-relaxed text-dim">
          {text}
          {active && <Cursor />}
        </pre>
      )}
    </div>
  );
}

function Cursor() {
  return <span ref={usePulse(true)}>▍</span>;
}
