// Where a tooltip goes beside its anchor, kept inside the viewport.

export interface AnchorRect {
  top: number;
  bottom: number;
  left: number;
  right: number;
}

export interface Size {
  width: number;
  height: number;
}

export type TooltipSide = 'below' | 'above';

export interface TooltipPlacement {
  side: TooltipSide;
  left: number;
  top: number;
}

/** Space between the anchor and the tooltip. */
export const tooltipGap = 6;
/** Space kept from every edge of the viewport. */
export const viewportMargin = 8;

const clamp = (value: number, max: number) => Math.max(viewportMargin, Math.min(value, max));

/**
 * Puts the tooltip on the preferred side when it fits there or that side has at
 * least as much room as the other, centred on the anchor, then clamps it into
 * the viewport. Results are whole pixels.
 */
export function placeTooltip(
  anchor: AnchorRect,
  tip: Size,
  viewport: Size,
  prefer: TooltipSide = 'below',
): TooltipPlacement {
  const roomBelow = viewport.height - viewportMargin - (anchor.bottom + tooltipGap);
  const roomAbove = anchor.top - tooltipGap - viewportMargin;
  const side: TooltipSide =
    prefer === 'below'
      ? tip.height <= roomBelow || roomBelow >= roomAbove
        ? 'below'
        : 'above'
      : tip.height <= roomAbove || roomAbove >= roomBelow
        ? 'above'
        : 'below';
  const top = side === 'below' ? anchor.bottom + tooltipGap : anchor.top - tooltipGap - tip.height;
  const left = (anchor.left + anchor.right) / 2 - tip.width / 2;
  return {
    side,
    left: Math.round(clamp(left, viewport.width - viewportMargin - tip.width)),
    top: Math.round(clamp(top, viewport.height - viewportMargin - tip.height)),
  };
}
