import { colorTokens } from '../kit/theme';
import { sparklineShape } from './sparkline';

export function Sparkline({ values, width = 220, height = 44 }: { values: readonly number[]; width?: number; height?: number }) {
  const shape = sparklineShape(values, width, height);
  if (!shape) return <div className="rounded bg-panel-2" style={{ width, height }} data-testid="sparkline-empty" />;
  return (
    <svg width={width} height={height} viewBox={`0 0 ${width} ${height}`} aria-hidden="true" data-testid="sparkline">
      <polygon points={shape.area} fill={colorTokens['gold-500']} fillOpacity={0.12} />
      <polyline
        points={shape.line}
        fill="none"
        stroke={colorTokens['gold-500']}
        strokeWidth={1.5}
        strokeLinejoin="round"
        strokeLinecap="round"
      />
      <circle cx={shape.last.x} cy={shape.last.y} r={2.5} fill={colorTokens['gold-400']} />
    </svg>
  );
}
