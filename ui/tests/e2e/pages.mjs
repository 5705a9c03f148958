// The pages the browser tests load, built with Vite: the data-layer probe, and
// the application page itself (ui/index.html) with its entry swapped for one
// that installs the browser shim before the real bootstrap.
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { build } from 'vite';

const here = path.dirname(fileURLToPath(import.meta.url));
const uiDir = path.resolve(here, '../..');

function swapEntry(entry) {
  return {
    name: 'browser-test-entry',
    transformIndexHtml: {
      order: 'pre',
      handler(html) {
        const real = '/src/shell/main.tsx';
        if (!html.includes(`src="${real}"`)) throw new Error(`index.html no longer loads ${real}`);
        return html.replace(`src="${real}"`, `src="${entry}"`);
      },
    },
  };
}

/** A test page of its own: the folder's index.html and what it imports. */
export function buildFolder(root, outDir) {
  return build({
    configFile: false,
    root,
    logLevel: 'error',
    build: { outDir, emptyOutDir: true, target: 'chrome102' },
  });
}

export const pageBuilders = {
  probe: (outDir) => buildFolder(path.join(here, 'page'), outDir),
  app: (outDir) =>
    build({
      configFile: path.join(uiDir, 'vite.config.ts'),
      root: uiDir,
      logLevel: 'error',
      plugins: [swapEntry('/tests/e2e/app/main.ts')],
      build: { outDir, emptyOutDir: true },
    }),
};
