// What a framework page costs when it opens: the time from navigation to
// the first frame with its texts translated, and the bytes it loads (one
// language table plus English, fonts included). The times are printed for
// the record; only the byte budget is held, since it does not depend on
// the machine.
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

async function measure(locale) {
  const context = await browser.newContext({ locale });
  const times = [];
  let bytes = 0;
  let files = [];
  for (let run = 0; run < RUNS; run += 1) {
    const page = await context.newPage();
    const sizes = [];
    page.on('response', async (r) => {
      try {
        sizes.push({ path: new URL(r.url()).pathname, size: (await r.body()).length });
      } catch (_) { /* redirects have no body */ }
    });
    await page.goto(`${app.origin}/test/framework.html`);
    await page.waitForFunction(() => window.translatedPaintMs !== undefined);
    await page.evaluate(() => document.fonts.ready);
    times.push(await page.evaluate(() => window.translatedPaintMs));
    await page.waitForTimeout(20);
    if (run === 0) {
      bytes = sizes.reduce((sum, s) => sum + s.size, 0);
      files = sizes.map((s) => s.path).sort();
    }
    await page.close();
  }
  await context.close();
  const cold = times[0];
  times.sort((a, b) => a - b);
  return { median: times[Math.floor(times.length / 2)], cold, bytes, files };
}

test('first translated paint and bytes of a framework page, English and French', async (t) => {
  for (const locale of ['en-US', 'fr-FR']) {
    const m = await measure(locale);
    t.diagnostic(`${locale}: translated paint median ${m.median.toFixed(1)} ms over ${RUNS} loads, first load ${m.cold.toFixed(1)} ms, ` +
      `${m.bytes} bytes in ${m.files.length} files`);
    const tables = m.files.filter((f) => f.startsWith('/assets/locales/'));
    assert.deepEqual(tables, locale === 'en-US' ? ['/assets/locales/en.js'] : ['/assets/locales/en.js', '/assets/locales/fr.js']);
    assert.ok(m.bytes < BYTE_BUDGET, `${m.bytes} bytes: ${m.files.join(' ')}`);
  }
});
