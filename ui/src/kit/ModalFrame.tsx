import { useEffect, useRef, type ReactNode } from 'react';
import { useEscape } from './useEscape';

export interface ModalFrameProps {
  role: 'dialog' | 'alertdialog';
  labelledBy: string;
  /** Backdrop clicks and Escape. */
  onDismiss: () => void;
  /** Width and padding of the box. */
  boxClass: string;
  children?: ReactNode;
}

/**
 * The backdrop and centred box the kit's dialogs share. Clicks inside the box
 * stay there; focus moves into the box when it opens and goes back when it closes.
 */
export function ModalFrame({ role, labelledBy, onDismiss, boxClass, children }: ModalFrameProps) {
  const box = useRef<HTMLDivElement>(null);
  useEscape(true, onDismiss);
  useEffect(() => {
    const before = document.activeElement;
    box.current?.focus();
    return () => {
      if (before instanceof HTMLElement && before.isConnected) before.focus();
    };
  }, []);
  return (
    <div className="fixed inset-0 z-50 flex items-center justify-center bg-night-950/70" onClick={onDismiss}>
      <div
        ref={box}
        role={role}
        aria-modal="true"
        aria-labelledby={labelledBy}
        tabIndex={-1}
        onClick={(e) => e.stopPropagation()}
        className={`max-w-[calc(100vw-2rem)] rounded-2xl border border-line bg-panel shadow-2xl outline-none ${boxClass}`}
      >
        {children}
      </div>
    </div>
  );
}
