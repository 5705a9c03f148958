// @vitest-environment node
import { readFileSync } from 'node:fs';
import postcss from 'postcss';
import tailwindcss from 'tailwindcss';
import { describe, expect, it } from 'vitest';
import tailwindConfig from '../../tailwind.config';
import { colorRoles, colorTokens } from '../../src/kit/theme';

async function builtCss(): Promise<string> {
  const source = readFileSync(new URL('../../src/index.css', import.meta.url), 'utf8');
  const result = await postcss([tailwindcss(tailwindConfig)]).process(source, { from: undefined });
  return result.css;
}

// Building the style sheet scans every source file: slow on a busy machine,
// so these keep the suite's own limit, which only catches a hang.
describe('style sheet', () => {
  it('defines every colour token and role on the root element', async () => {
    const css = await builtCss();
    const root = css.slice(css.indexOf(':root'), css.indexOf('}', css.indexOf(':root')));
    for (const [name, value] of Object.entries({ ...colorTokens, ...colorRoles })) {
      expect(root).toContain(`--${name}: ${value}`);
    }
    expect(colorRoles.bg).toBe('#0b0e14');
  });

  it('carries the named classes components rely on', async () => {
    const css = await builtCss();
    for (const cls of ['.selectable', '.mono', '.chat-md', 'html.mac .sidebar-surface']) {
      expect(css).toContain(cls);
    }
    expect(css).toMatch(/user-select: none/);
  });

  it('runs no animation forever: what moves for long is stepped from the page (kit/motion)', async () => {
    expect(await builtCss()).not.toMatch(/\binfinite\b/);
  });
});
