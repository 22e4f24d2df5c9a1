// Loads a page in a fresh browser context a number of times and reports
// what it cost: the time from navigation to its first frame with texts
// translated (`window.translatedPaintMs`, set by the page), and the bytes of
// its first load. Shared by the page test (bytes) and bench/ui/first_paint.mjs
// (times).
export async function measurePageLoad(browser, origin, locale, { pagePath = '/test/framework.html', runs = 1 } = {}) {
  const context = await browser.newContext({ locale });
  const times = [];
  let bytes = 0;
  let fontBytes = 0;
  let files = [];
  for (let run = 0; run < runs; run += 1) {
    const page = await context.newPage();
    const sizes = [];
    const reading = [];
    page.on('response', (r) => reading.push((async () => {
      try {
        sizes.push({ path: new URL(r.url()).pathname, size: (await r.body()).length });
      } catch (_) { /* redirects have no body */ }
    })()));
    await page.goto(`${origin}${pagePath}`);
    await page.waitForFunction(() => window.translatedPaintMs !== undefined);
    await page.evaluate(() => document.fonts.ready);
    times.push(await page.evaluate(() => window.translatedPaintMs));
    // Every body of the load read.
    await Promise.all(reading);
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
