// Geometry of the throughput sparkline: a line through the samples with the
// highest touching 5 px below the top and zero 3 px above the bottom.
import { isRate } from './throughput';

export interface SparklineShape {
  /**
   * "x,y x,y …" through every sample, for the line; a sample inside a level run
   * is left out, as the line passes through it all the same. So a steady rate
   * keeps the same text as samples come, and the page draws nothing new.
   */
  line: string;
  /** The line closed along the bottom edge, for the fill. */
  area: string;
  last: { x: number; y: number };
}

const oneDecimal = (n: number) => Math.round(n * 10) / 10;

/** The shape for `values`, skipping any that is not a finite rate; null with fewer than two left. */
export function sparklineShape(values: readonly unknown[], width: number, height: number): SparklineShape | null {
  const usable = values.filter(isRate);
  if (usable.length < 2) return null;
  const top = Math.max(0.000001, ...usable);
  const step = width / (usable.length - 1);
  const points = usable.map((v, i) => ({
    x: oneDecimal(i * step),
    y: oneDecimal(height - 3 - (v / top) * (height - 8)),
  }));
  const line = points
    .filter((p, i) => i === 0 || i === points.length - 1 || p.y !== points[i - 1].y || p.y !== points[i + 1].y)
    .map((p) => `${p.x},${p.y}`)
    .join(' ');
  return { line, area: `0,${height} ${line} ${width},${height}`, last: points[points.length - 1] };
}
