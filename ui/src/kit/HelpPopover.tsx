import { useCallback, useEffect, useId, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { createPortal } from 'react-dom';
import { useStatus } from '../data/queries';
import { helpKeyFor, helpTexts, type HelpKey } from '../data/texts';
import { placeTooltip, type TooltipPlacement } from './placeTooltip';

export interface HelpPopoverProps {
  /** A help entry, chosen for the running daemon's version. */
  id?: HelpKey;
  /** Label and text given directly, without an entry. */
  label?: string;
  text?: string;
  className?: string;
}

/** The "?" button that explains a term on hover, focus or a click (which pins it). */
export function HelpPopover({ id, label = '', text = '', className = '' }: HelpPopoverProps) {
  if (id !== undefined) return <KeyedHelp id={id} className={className} />;
  return <HelpBubble label={label} text={text} className={className} />;
}

function KeyedHelp({ id, className }: { id: HelpKey; className: string }) {
  const version = useStatus().data?.version;
  const entry = helpTexts[helpKeyFor(id, version)];
  return <HelpBubble label={entry.label} text={entry.text} className={className} />;
}

function HelpBubble({ label, text, className }: { label: string; text: string; className: string }) {
  const [hovered, setHovered] = useState(false);
  const [focused, setFocused] = useState(false);
  const [pinned, setPinned] = useState(false);
  const open = hovered || focused || pinned;
  const buttonRef = useRef<HTMLButtonElement>(null);
  const tipId = useId();
  const close = useCallback(() => {
    setHovered(false);
    setFocused(false);
    setPinned(false);
  }, []);
  useDismissal(open, buttonRef, close);

  const colours = open
    ? 'border-accent text-accent'
    : 'border-night-500 text-night-400 hover:border-accent hover:text-accent';
  return (
    <>
      <button
        ref={buttonRef}
        type="button"
        aria-label={`About ${label}`}
        aria-expanded={open}
        aria-describedby={open ? tipId : undefined}
        onPointerEnter={() => setHovered(true)}
        onPointerLeave={() => setHovered(false)}
        onFocus={() => setFocused(true)}
        onBlur={() => {
          setFocused(false);
          setPinned(false);
        }}
        onClick={(e) => {
          e.preventDefault();
          e.stopPropagation();
          setPinned((p) => !p);
        }}
        className={`inline-flex h-[14px] w-[14px] shrink-0 cursor-help items-center justify-center rounded-full border align-middle text-[9px] font-semibold leading-none outline-none focus-visible:ring-2 focus-visible:ring-accent/60 ${colours} ${className}`}
      >
        ?
      </button>
      {open && <Tooltip id={tipId} anchor={buttonRef} text={text} />}
    </>
  );
}

// Measured and placed once, before the first paint, from a hidden first draw.
function Tooltip({ id, anchor, text }: { id: string; anchor: RefObject<HTMLElement | null>; text: string }) {
  const ref = useRef<HTMLDivElement>(null);
  const [place, setPlace] = useState<TooltipPlacement | null>(null);
  useLayoutEffect(() => {
    const tip = ref.current;
    const button = anchor.current;
    if (!tip || !button) return;
    const size = tip.getBoundingClientRect();
    const viewport = { width: window.innerWidth, height: window.innerHeight };
    setPlace(placeTooltip(button.getBoundingClientRect(), { width: size.width, height: size.height }, viewport));
  }, [anchor]);
  return createPortal(
    <div
      ref={ref}
      id={id}
      role="tooltip"
      data-side={place?.side}
      style={{
        left: place?.left ?? 0,
        top: place?.top ?? 0,
        visibility: place ? 'visible' : 'hidden',
        maxWidth: 'min(20rem, calc(100vw - 16px))',
      }}
      className="pointer-events-none fixed z-[60] w-max rounded-lg border border-night-600 bg-night-800 px-3 py-2 text-xs leading-relaxed text-ink shadow-[0_8px_24px_rgba(0,0,0,0.5)]"
    >
      {text}
    </div>,
    document.body,
  );
}

const scrollKeys = new Set(['PageUp', 'PageDown', 'Home', 'End', 'ArrowUp', 'ArrowDown', 'ArrowLeft', 'ArrowRight', ' ']);

/** Whether a key press scrolls the page rather than typing or pressing a control. */
function keyScrolls(e: KeyboardEvent): boolean {
  if (!scrollKeys.has(e.key)) return false;
  const target = e.target instanceof Element ? e.target : null;
  if (target?.closest('input, textarea, select, [contenteditable=""], [contenteditable="true"]')) return false;
  if (e.key === ' ' && target?.closest('button, a[href], summary, [role="button"], [role="switch"]')) return false;
  return true;
}

/**
 * While open, what the user does elsewhere closes the popover: Escape, a pointer
 * press outside the button (a scroll-bar drag included), a scroll by wheel, touch
 * or keyboard, and a window resize. Scrolls made by the page itself (a log view
 * following its tail) are not the user's and leave it open, so the page's own
 * scroll events are not watched.
 */
function useDismissal(open: boolean, button: RefObject<HTMLElement | null>, close: () => void) {
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape' || keyScrolls(e)) close();
    };
    const onPointerDown = (e: PointerEvent) => {
      if (!(e.target instanceof Node && button.current?.contains(e.target))) close();
    };
    const capture = { capture: true, passive: true };
    document.addEventListener('keydown', onKey, true);
    document.addEventListener('pointerdown', onPointerDown, true);
    document.addEventListener('wheel', close, capture);
    document.addEventListener('touchmove', close, capture);
    window.addEventListener('resize', close);
    return () => {
      document.removeEventListener('keydown', onKey, true);
      document.removeEventListener('pointerdown', onPointerDown, true);
      document.removeEventListener('wheel', close, capture);
      document.removeEventListener('touchmove', close, capture);
      window.removeEventListener('resize', close);
    };
  }, [open, button, close]);
}
