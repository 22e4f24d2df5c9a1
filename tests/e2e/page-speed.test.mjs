// What a framework page loads when it opens: one language table plus
// English, within a byte budget that covers the page, its scripts, styles and
// texts; the fonts, the same two files for every page, are counted apart.
// The time to the first translated frame depends on the machine: it is
// measured by bench/ui/first_paint.mjs, not here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, launchBrowser } from './harness.mjs';
import { measurePageLoad } from './page-load.mjs';

const BYTE_BUDGET = 150 * 1024;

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

test('a framework page paints translated within its byte budget, English and French', async (t) => {
  for (const locale of ['en-US', 'fr-FR']) {
    const m = await measurePageLoad(browser, app.origin, locale);
    t.diagnostic(`${locale}: ${m.bytes} bytes of page, scripts, styles and texts, ${m.fontBytes} bytes of fonts, ` +
      `${m.files.length} files`);
    const tables = m.files.filter((f) => f.startsWith('/assets/locales/'));
    assert.deepEqual(tables, locale === 'en-US' ? ['/assets/locales/en.js'] : ['/assets/locales/en.js', '/assets/locales/fr.js']);
    assert.ok(m.bytes < BYTE_BUDGET, `${m.bytes} bytes: ${m.files.join(' ')}`);
  }
});
