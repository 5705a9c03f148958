import { useId, useRef, useState } from 'react';
import type { ImageSupport } from './attachments';
import { FloatingTooltip } from './FloatingTooltip';

const focusVisible = (el: Element) => {
  try {
    return el.matches(':focus-visible');
  } catch {
    return false;
  }
};

/** The composer's picture button; while pictures are refused it says why instead of opening the chooser. */
export function AttachButton({
  support,
  onFiles,
  onBlocked,
}: {
  support: ImageSupport;
  onFiles: (files: File[]) => void;
  onBlocked: (reason: string) => void;
}) {
  const reason = support.ok ? '' : support.reason;
  const [hovered, setHovered] = useState(false);
  const [keyFocus, setKeyFocus] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const input = useRef<HTMLInputElement>(null);
  const tipId = useId();
  const showTip = reason !== '' && (hovered || keyFocus);

  return (
    <>
      <button
        ref={button}
        type="button"
        aria-label="Attach images"
        title={reason ? undefined : 'Attach images'}
        aria-disabled={reason ? true : undefined}
        aria-describedby={showTip ? tipId : undefined}
        onPointerEnter={() => setHovered(true)}
        onPointerLeave={() => setHovered(false)}
        onFocus={(e) => setKeyFocus(focusVisible(e.currentTarget))}
        onBlur={() => setKeyFocus(false)}
        onKeyDown={(e) => {
          if (e.key === 'Escape') {
            setHovered(false);
            setKeyFocus(false);
          }
        }}
        onClick={() => {
          setHovered(false);
          if (reason) onBlocked(reason);
          else input.current?.click();
        }}
        className={`flex h-8 w-8 shrink-0 items-center justify-center rounded-lg ${
          reason ? 'cursor-not-allowed text-night-600' : 'text-dim hover:bg-panel hover:text-ink'
        }`}
      >
        <svg viewBox="0 0 16 16" aria-hidden="true" className="h-4 w-4" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinejoin="round" strokeLinecap="round">
          <rect x="2" y="3" width="12" height="10" rx="1.8" />
          <circle cx="10.5" cy="6" r="1.1" />
          <path d="M2.5 11.5 6 8l4 4" />
        </svg>
      </button>
      <input
        ref={input}
        type="file"
        accept="image/*"
        multiple
        hidden
        tabIndex={-1}
        onChange={(e) => {
          const files = Array.from(e.currentTarget.files ?? []);
          e.currentTarget.value = '';
          if (files.length) onFiles(files);
        }}
      />
      {showTip && <FloatingTooltip anchor={button.current} id={tipId} text={reason} />}
    </>
  );
}
