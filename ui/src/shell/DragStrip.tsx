import type { ReactNode } from 'react';
import { lockupUrl } from '../kit/images';

/** The 44 px strip at the top of a view; pressing and dragging there moves the window. */
export function DragStrip({ className = '', children }: { className?: string; children?: ReactNode }) {
  return (
    <div data-drag-region className={`flex h-11 shrink-0 items-center ${className}`}>
      {children}
    </div>
  );
}

/** The wordmark in a drag strip, clear of the window controls at the left; the pointer passes through it. */
export function StripWordmark({ className }: { className: string }) {
  return <img src={lockupUrl} alt="corvane" draggable={false} className={`pointer-events-none ml-[84px] w-auto ${className}`} />;
}
