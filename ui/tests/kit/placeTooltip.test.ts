import { describe, expect, it } from 'vitest';
import { placeTooltip } from '../../src/kit/placeTooltip';

const viewport = { width: 800, height: 600 };
const at = (top: number, left = 390, size = 20) => ({ top, bottom: top + size, left, right: left + size });

describe('placeTooltip', () => {
  // room below = 600 - 8 - (bottom + 6); room above = top - 6 - 8
  it.each([
    ['fits below', at(100), { width: 200, height: 50 }, 'below', { side: 'below', left: 300, top: 126 }],
    ['no room below, fits above', at(540), { width: 200, height: 50 }, 'below', { side: 'above', left: 300, top: 484 }],
    ['prefers above and fits', at(300), { width: 200, height: 50 }, 'above', { side: 'above', left: 300, top: 244 }],
    ['prefers above without room, more below', at(20), { width: 200, height: 50 }, 'above', { side: 'below', left: 300, top: 46 }],
    // room below 285 = room above 285: below wins even though 400 does not fit
    ['equal room, too tall, stays below', at(299, 390, 2), { width: 200, height: 400 }, 'below', { side: 'below', left: 291, top: 192 }],
    // taller than both sides: side with more room (above), clamped 8 px from the top
    ['too tall for either side', at(400), { width: 200, height: 700 }, 'below', { side: 'above', left: 300, top: 8 }],
    ['clamped at the left edge', at(100, 0), { width: 200, height: 50 }, 'below', { side: 'below', left: 8, top: 126 }],
    ['clamped at the right edge', at(100, 790), { width: 200, height: 50 }, 'below', { side: 'below', left: 592, top: 126 }],
    ['wider than the viewport', at(100), { width: 900, height: 50 }, 'below', { side: 'below', left: 8, top: 126 }],
    ['rounded to whole pixels', at(100.4, 390.3), { width: 101, height: 50 }, 'below', { side: 'below', left: 350, top: 126 }],
  ] as const)('%s', (_name, anchor, tip, prefer, want) => {
    expect(placeTooltip(anchor, tip, viewport, prefer)).toEqual(want);
  });

  it('prefers below by default', () => {
    expect(placeTooltip(at(300), { width: 10, height: 10 }, viewport).side).toBe('below');
  });
});
