// The navigation icons: outlines in the current text colour, 16 px on screen.
import type { ReactNode } from 'react';

export interface IconProps {
  className?: string;
}

function Outline({ grid, width, className, children }: { grid: number; width: number; className?: string; children: ReactNode }) {
  return (
    <svg
      viewBox={`0 0 ${grid} ${grid}`}
      width={16}
      height={16}
      fill="none"
      stroke="currentColor"
      strokeWidth={width}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      className={className}
    >
      {children}
    </svg>
  );
}

const small = (paths: string[]) =>
  function SmallIcon({ className }: IconProps) {
    return (
      <Outline grid={16} width={1.4} className={className}>
        {paths.map((d) => (
          <path key={d} d={d} />
        ))}
      </Outline>
    );
  };

export const HouseIcon = small(['M2.5 7.2 8 2.7l5.5 4.5', 'M3.8 6.2V13.3h8.4V6.2', 'M6.6 13.3V9.7h2.8v3.6']);
export const BubbleIcon = small(['M3 3h10a1 1 0 0 1 1 1v6.2a1 1 0 0 1-1 1H7.2L3.6 13.8v-2.6H3a1 1 0 0 1-1-1V4a1 1 0 0 1 1-1z']);
export const SplitIcon = small([
  'M2 8h4.3',
  'M6.3 8c2.4 0 2.6-3.6 6.8-3.6',
  'M6.3 8c2.4 0 2.6 3.6 6.8 3.6',
  'M11.5 2.9l1.6 1.5-1.6 1.5',
  'M11.5 10.1l1.6 1.5-1.6 1.5',
]);
export const CubeIcon = small(['M8 1.8l5.5 3.1v6.2L8 14.2l-5.5-3.1V4.9z', 'M2.5 4.9 8 8l5.5-3.1', 'M8 8v6.2']);
export const BarsIcon = small(['M3 13.5V9', 'M6.3 13.5V4.5', 'M9.7 13.5V7', 'M13 13.5V2.5']);
export const LinesIcon = small(['M2.5 4h11', 'M2.5 8h11', 'M2.5 12h7']);

// Eight teeth around the centre of a 24-unit grid.
function gearOutline(teeth = 8, outer = 10, inner = 7.4): string {
  const points: string[] = [];
  const step = (Math.PI * 2) / teeth;
  for (let i = 0; i < teeth; i++) {
    const a = i * step;
    for (const [r, da] of [
      [inner, -0.5],
      [outer, -0.3],
      [outer, 0.3],
      [inner, 0.5],
    ] as const) {
      const t = a + da * step * 0.5;
      points.push(`${(12 + r * Math.cos(t)).toFixed(2)} ${(12 + r * Math.sin(t)).toFixed(2)}`);
    }
  }
  return `M${points.join('L')}Z`;
}
const gear = gearOutline();

export function GearIcon({ className }: IconProps) {
  return (
    <Outline grid={24} width={2.1} className={className}>
      <path d={gear} />
      <circle cx={12} cy={12} r={3} />
    </Outline>
  );
}
