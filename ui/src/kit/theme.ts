// Colour tokens and roles of the interface. The style sheet gets each one as a
// custom property on the root element; utility classes use the same values.

export const colorTokens = {
  'gold-300': '#ffd75e',
  'gold-400': '#fbc63a',
  'gold-500': '#f5b60d',
  'gold-600': '#b8860b',
  'gold-700': '#8a6206',
  'night-950': '#070a10',
  'night-900': '#0b0e14',
  'night-850': '#11151f',
  'night-800': '#161b28',
  'night-700': '#232a3b',
  'night-600': '#39445a',
  'night-500': '#566079',
  'night-400': '#8b95a9',
  'night-300': '#b3bccd',
  'night-200': '#d3d9e4',
  'night-100': '#e6ebf4',
  'night-50': '#f4f6fa',
} as const;

export type ColorToken = keyof typeof colorTokens;

export const colorRoles = {
  bg: colorTokens['night-900'],
  panel: colorTokens['night-850'],
  'panel-2': colorTokens['night-800'],
  line: colorTokens['night-700'],
  ink: colorTokens['night-100'],
  dim: colorTokens['night-400'],
  accent: colorTokens['gold-500'],
  'accent-hover': colorTokens['gold-400'],
  good: '#34d399',
  warn: '#fb923c',
  bad: '#f87171',
  info: '#6aabf7',
} as const;

export const sansFonts = ['ui-sans-serif', 'system-ui', '-apple-system', '"Segoe UI"', 'sans-serif'];
export const monoFonts = ['ui-monospace', '"SF Mono"', 'SFMono-Regular', 'Menlo', 'Consolas', 'monospace'];
