import { useLayoutEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { placeTooltip, type TooltipPlacement } from '../kit/placeTooltip';

/** A tooltip above its anchor, drawn into the body so that no container clips it. */
export function FloatingTooltip({ anchor, id, text }: { anchor: HTMLElement | null; id: string; text: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<TooltipPlacement | null>(null);
  useLayoutEffect(() => {
    const tip = ref.current;
    if (!anchor || !tip) return;
    const a = anchor.getBoundingClientRect();
    const t = tip.getBoundingClientRect();
    setPlace(
      placeTooltip(
        { top: a.top, bottom: a.bottom, left: a.left, right: a.right },
        { width: t.width, height: t.height },
        { width: window.innerWidth, height: window.innerHeight },
        'above',
      ),
    );
  }, [anchor, text]);
  return createPortal(
    <div
      ref={ref}
      id={id}
      role="tooltip"
      style={{ left: place?.left ?? 0, top: place?.top ?? 0, visibility: place ? 'visible' : 'hidden' }}
      className="pointer-events-none fixed z-50 max-w-[min(20rem,calc(100vw-16px))] rounded-lg border border-night-600 bg-night-800 px-3 py-2 text-xs leading-relaxed text-ink shadow-[0_8px_24px_rgba(0,0,0,0.5)]"
    >
      {text}
    </div>,
    document.body,
  );
}
