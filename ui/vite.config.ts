import type { Plugin } from 'vite';
import { defineConfig } from 'vitest/config';

/**
 * The page carries a content security policy. Builds for the browser tests
 * (CORVANE_PAGE_POLICY=off) leave it out: they serve the page over http with a
 * stand-in host that reaches the test daemon and runs SQLite as WebAssembly.
 */
export function pagePolicy(): Plugin {
  return {
    name: 'page-policy',
    transformIndexHtml(html) {
      if (process.env.CORVANE_PAGE_POLICY !== 'off') return html;
      return html.replace(/\s*<meta\s+http-equiv="Content-Security-Policy"[^>]*>/i, '');
    },
  };
}

// The host embeds exactly what this build writes to dist/: one page, one
// script, one style sheet and the images the page refers to.
export default defineConfig({
  base: '/',
  plugins: [pagePolicy()],
  build: {
    target: 'chrome102',
    cssTarget: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rolldownOptions: {
      output: { codeSplitting: false },
      // The query library marks its modules "use client", which means nothing in this single bundle.
      onwarn(warning, warn) {
        if (warning.code !== 'MODULE_LEVEL_DIRECTIVE') warn(warning);
      },
    },
  },
  server: { port: 1420, strictPort: true },
  test: {
    environment: 'happy-dom',
    include: ['tests/**/*.test.{ts,tsx}', 'src/**/*.test.{ts,tsx}'],
    exclude: ['tests/e2e/**', 'node_modules/**'],
    setupFiles: ['tests/setup.ts'],
    env: { TZ: 'UTC' },
    // A hang guard only: the suite shares the machine with builds and other suites,
    // and a test that computes much (the Markdown sweeps, a body of megabytes
    // through the shim) took 20 to 55 s with the machine at a load of 50.
    testTimeout: 180_000,
  },
});
