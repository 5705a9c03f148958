import { defineConfig } from 'vitest/config';

// The host embeds exactly what this build writes to dist/: one page, one
// script, one style sheet and the images the page refers to.
export default defineConfig({
  base: '/',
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
    // Generous: the suite shares the machine with builds and other suites.
    testTimeout: 20_000,
  },
});
