// The main window's page: from navigation to its first frame with the texts
// translated and the frame built, beside a bare page in the same run, and
// the script time of its start-up steps after the tables are in (the
// "twk-steps" measure the page records). Fresh storage each load (a first
// launch, signed out); headless Chromium against the program in test mode.
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/main_window.mjs [runs]
import { startApp, launchBrowser, withPage } from '../../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 7);

// Records, in the page, the first frame after the start-up steps ended.
function probe() {
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      if (e.name !== 'twk-steps') continue;
      window.stepsMs = e.duration;
      requestAnimationFrame(() => setTimeout(() => { window.translatedPaintMs = performance.now(); }, 0));
    }
  }).observe({ type: 'measure', buffered: true });
}

async function load(browser, url, locale, isMain) {
  const context = await browser.newContext({ locale });
  if (isMain) await context.addInitScript(probe);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction(() => window.translatedPaintMs !== undefined, null, { timeout: 15000 });
  const out = await page.evaluate(() => ({ paint: window.translatedPaintMs, steps: window.stepsMs ?? 0 }));
  await context.close();
  return out;
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const app = await startApp();
const browser = await launchBrowser();
try {
  const bare = [];
  const rows = { 'en-US': { paint: [], steps: [] }, 'ar-EG': { paint: [], steps: [] } };
  for (let i = 0; i < runs; i++) {
    bare.push((await load(browser, withPage(app.mainUrl, '/test/bare.html'), 'en-US', false)).paint);
    for (const [locale, row] of Object.entries(rows)) {
      const m = await load(browser, app.mainUrl, locale, true);
      row.paint.push(m.paint);
      row.steps.push(m.steps);
    }
  }
  const floor = median(bare);
  console.log(`bare page: first frame median ${floor.toFixed(1)} ms over ${runs} loads`);
  for (const [locale, row] of Object.entries(rows)) {
    const paint = median(row.paint);
    console.log(`main window, ${locale}: first translated frame median ${paint.toFixed(1)} ms ` +
      `(${(paint / floor).toFixed(2)}x the bare page); start-up steps ${median(row.steps).toFixed(1)} ms of script`);
  }
} finally {
  await browser.close();
  await app.stop();
}
