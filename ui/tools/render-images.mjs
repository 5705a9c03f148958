// Renders the product's raster images from their vector drawings with the
// system Chromium. Run by hand when the artwork changes; the PNGs are committed.
//   node tools/render-images.mjs
import { chromium } from 'playwright-core';
import { writeFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const here = (p) => fileURLToPath(new URL(p, import.meta.url));

// Three right-leaning bars stacked top to bottom, drawn in a 100 x 100 box.
function bars(fills, { stroke = null, strokeWidth = 0 } = {}) {
  const rows = [14, 42, 70];
  return rows
    .map((y, i) => {
      const pts = `${22 + 12},${y} ${90},${y} ${90 - 12},${y + 16} ${22},${y + 16}`;
      const f = fills[i];
      return stroke
        ? `<polygon points="${pts}" fill="none" stroke="${stroke}" stroke-width="${strokeWidth}" stroke-linejoin="round"/>`
        : `<polygon points="${pts}" fill="${f}"/>`;
    })
    .join('');
}

const images = [
  {
    out: here('../src/assets/lockup.png'),
    w: 432,
    h: 96,
    svg: `<svg xmlns="http://www.w3.org/2000/svg" width="432" height="96" viewBox="0 0 432 96">
      <g transform="translate(4 8) scale(0.8)">${bars(['#f5b60d', '#8b95a9', '#566079'])}</g>
      <text x="96" y="64" font-family="DejaVu Sans, Liberation Sans, sans-serif" font-weight="700" font-size="46" fill="#e6ebf4" letter-spacing="1">Corvane</text>
    </svg>`,
  },
  {
    out: here('../src/assets/logo-mark.png'),
    w: 256,
    h: 256,
    svg: `<svg xmlns="http://www.w3.org/2000/svg" width="256" height="256" viewBox="0 0 256 256">
      <rect x="0" y="0" width="256" height="256" rx="56" fill="#11151f"/>
      <g transform="translate(28 28) scale(2)">${bars(['#f5b60d', '#8b95a9', '#566079'])}</g>
    </svg>`,
  },
  {
    out: here('../../host/resources/tray-idle.png'),
    w: 44,
    h: 44,
    svg: `<svg xmlns="http://www.w3.org/2000/svg" width="44" height="44" viewBox="0 0 100 100">${bars([], { stroke: '#ffffff', strokeWidth: 6 })}</svg>`,
  },
  {
    out: here('../../host/resources/tray-serving.png'),
    w: 44,
    h: 44,
    svg: `<svg xmlns="http://www.w3.org/2000/svg" width="44" height="44" viewBox="0 0 100 100">${bars(['#fff', '#fff', '#fff'])}</svg>`,
  },
  {
    out: here('../../host/resources/tray-attention.png'),
    w: 44,
    h: 44,
    svg: `<svg xmlns="http://www.w3.org/2000/svg" width="44" height="44" viewBox="0 0 100 100">${bars(['#fff', '#fff', '#fff'])}<circle cx="88" cy="12" r="10" fill="#fff"/></svg>`,
  },
  {
    out: here('../../host/resources/window-icon.png'),
    w: 32,
    h: 32,
    svg: `<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">
      <rect x="0.5" y="0.5" width="31" height="31" rx="7" fill="#11151f" stroke="#191f2c" stroke-width="1"/>
      <g transform="translate(4 4) scale(0.24)">${bars(['#f5b60d', '#b3bccd', '#566079'])}</g>
    </svg>`,
  },
];

const browser = await chromium.launch({
  executablePath: '/usr/bin/chromium',
  args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update'],
});
const page = await browser.newPage({ deviceScaleFactor: 1 });
for (const img of images) {
  await page.setViewportSize({ width: img.w, height: img.h });
  await page.setContent(`<html><body style="margin:0;background:transparent">${img.svg}</body></html>`);
  const png = await page.screenshot({ omitBackground: true, clip: { x: 0, y: 0, width: img.w, height: img.h } });
  writeFileSync(img.out, png);
  console.log(img.out, png.length, 'bytes');
}
await browser.close();
