// What a framework page costs when it opens: the time from navigation to
// the first frame with its texts translated, and the bytes it loads (one
// language table plus English). The times are printed for the record; only
// the byte budget is held, since it does not depend on the machine. The
// budget covers the page, its scripts, styles and texts; the fonts, the same
// two files for every page, are counted apart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, launchBrowser } from './harness.mjs';

const BYTE_BUDGET = 150 * 1024;
const RUNS = 5;

let app;
let browser;

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
});

async function measure(locale, pagePath = '/test/framework.html') {
  const context = await browser.newContext({ locale });
  const times = [];
  let bytes = 0;
  let fontBytes = 0;
  let files = [];
  for (let run = 0; run < RUNS; run += 1) {
    const page = await context.newPage();
    const sizes = [];
    page.on('response', async (r) => {
      try {
        sizes.push({ path: new URL(r.url()).pathname, size: (await r.body()).length });
      } catch (_) { /* redirects have no body */ }
    });
    await page.goto(`${app.origin}${pagePath}`);
    await page.waitForFunction(() => window.translatedPaintMs !== undefined);
    await page.evaluate(() => document.fonts.ready);
    times.push(await page.evaluate(() => window.translatedPaintMs));
    await page.waitForTimeout(20);
    if (run === 0) {
      bytes = sizes.filter((s) => !s.path.startsWith('/fonts/')).reduce((sum, s) => sum + s.size, 0);
      fontBytes = sizes.filter((s) => s.path.startsWith('/fonts/')).reduce((sum, s) => sum + s.size, 0);
      files = sizes.map((s) => s.path).sort();
    }
    await page.close();
  }
  await context.close();
  const cold = times[0];
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], cold, bytes, fontBytes, files };
}

test('first translated paint and bytes of a framework page, English and French', async (t) => {
  // A page with nothing to load: what this machine takes for any page now.
  const floor = await measure('en-US', '/test/bare.html');
  t.diagnostic(`bare page: first frame median ${floor.median.toFixed(1)} ms over ${RUNS} loads`);
  for (const locale of ['en-US', 'fr-FR']) {
    const m = await measure(locale);
    t.diagnostic(`${locale}: translated paint median ${m.median.toFixed(1)} ms over ${RUNS} loads, first load ${m.cold.toFixed(1)} ms, ` +
      `${m.bytes} bytes of page, scripts, styles and texts, ${m.fontBytes} bytes of fonts, ${m.files.length} files`);
    const tables = m.files.filter((f) => f.startsWith('/assets/locales/'));
    assert.deepEqual(tables, locale === 'en-US' ? ['/assets/locales/en.js'] : ['/assets/locales/en.js', '/assets/locales/fr.js']);
    assert.ok(m.bytes < BYTE_BUDGET, `${m.bytes} bytes: ${m.files.join(' ')}`);
  }
});
