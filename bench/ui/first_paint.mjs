// The time from navigation to a framework page's first frame with its texts
// translated, median of a few loads, beside a bare page (one empty module)
// that shows what this machine's browser takes for any page. Runs the real
// program in test mode and headless Chromium, as the page tests do.
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/first_paint.mjs [runs]
import { startApp, launchBrowser } from '../../tests/e2e/harness.mjs';
import { measurePageLoad } from '../../tests/e2e/page-load.mjs';

const runs = Number(process.argv[2] ?? 5);
const app = await startApp();
const browser = await launchBrowser();
try {
  const rows = [['bare page', 'en-US', '/test/bare.html'], ['framework page', 'en-US'], ['framework page', 'fr-FR']];
  for (const [what, locale, pagePath] of rows) {
    const m = await measurePageLoad(browser, app.origin, locale, { pagePath, runs });
    console.log(`${what}, ${locale}: first translated frame median ${m.median.toFixed(1)} ms over ${runs} loads, ` +
      `first load ${m.cold.toFixed(1)} ms; ${m.bytes} bytes (${m.fontBytes} of fonts apart)`);
  }
} finally {
  await browser.close();
  await app.stop();
}
