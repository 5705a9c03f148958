import type { Config } from 'tailwindcss';
import plugin from 'tailwindcss/plugin';
import { colorRoles, colorTokens, monoFonts, sansFonts } from './src/kit/theme';

const gold: Record<string, string> = {};
const night: Record<string, string> = {};
for (const [name, value] of Object.entries(colorTokens)) {
  const [family, shade] = name.split('-');
  (family === 'gold' ? gold : night)[shade] = value;
}

const rootVars: Record<string, string> = {};
for (const [name, value] of Object.entries({ ...colorTokens, ...colorRoles })) rootVars[`--${name}`] = value;

export default {
  content: ['./index.html', './src/**/*.{ts,tsx}'],
  theme: {
    extend: {
      colors: {
        gold,
        night,
        ...colorRoles,
        success: colorRoles.good,
        warning: colorRoles.warn,
        danger: colorRoles.bad,
      },
      fontFamily: { sans: sansFonts, mono: monoFonts },
    },
  },
  plugins: [
    plugin(({ addBase }) => {
      addBase({ ':root': rootVars });
    }),
  ],
} satisfies Config;
