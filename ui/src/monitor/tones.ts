// Tailwind classes of the state tones for dots and texts of the monitoring screens.
import type { Tone } from '../data/texts';

const dots: Record<Tone, string> = {
  good: 'bg-good',
  warn: 'bg-warn',
  bad: 'bg-bad',
  info: 'bg-info',
  accent: 'bg-accent',
  dim: 'bg-night-600',
};

const texts: Record<Tone, string> = {
  good: 'text-good',
  warn: 'text-warn',
  bad: 'text-bad',
  info: 'text-info',
  accent: 'text-accent',
  dim: 'text-dim',
};

export const dotClass = (tone: Tone) => dots[tone] ?? dots.dim;
export const toneTextClass = (tone: Tone) => texts[tone] ?? texts.dim;
