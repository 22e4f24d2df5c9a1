// The time from navigation to a framework page's first frame with its texts
// translated, median of a few loads, beside a bare page (one empty module)
// that shows what this machine's browser takes for any page; for the built
// pages (what the program embeds) and, in the same run, the same pages
// unbundled (a second program serving ui/ from disk with --ui-dir). Then
// the bytes each page of ui/ loads, and the page build's own time on two
// cores. Runs the real program in test mode and headless Chromium, as the
// page tests do.
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/first_paint.mjs [runs]
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readdirSync, rmSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, launchBrowser, withPage } from '../../tests/e2e/harness.mjs';
import { measurePageLoad } from '../../tests/e2e/page-load.mjs';

const runs = Number(process.argv[2] ?? 7);
const repo = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../..');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// The unbundled sources as one folder: ui/, with the test pages under test/.
const overlay = mkdtempSync(path.join(tmpdir(), 'twk-ui-dir-'));
for (const name of readdirSync(path.join(repo, 'ui'))) symlinkSync(path.join(repo, 'ui', name), path.join(overlay, name));
symlinkSync(path.join(repo, 'tests/e2e/pages'), path.join(overlay, 'test'));

const built = await startApp();
const unbundled = await startApp([`--ui-dir=${overlay}`]);
const browser = await launchBrowser();
try {
  const rows = [['bare page', 'en-US', '/test/bare.html'], ['framework page', 'en-US', '/test/framework.html'],
    ['framework page', 'fr-FR', '/test/framework.html']];
  const configs = [];
  for (const [kind, app] of [['built', built], ['unbundled', unbundled]]) {
    for (const [what, locale, pagePath] of rows) {
      configs.push({ kind, what, locale, url: `${app.origin}${pagePath}`, context: await browser.newContext({ locale }), times: [] });
    }
  }
  // One load of every kind in turn, run after run, so a busy machine weighs
  // on all alike; the first load of each (a fresh profile) is counted apart.
  for (let run = 0; run <= runs; run += 1) {
    for (const c of configs) {
      const page = await c.context.newPage();
      await page.goto(c.url);
      await page.waitForFunction(() => window.translatedPaintMs !== undefined);
      const ms = await page.evaluate(() => window.translatedPaintMs);
      if (run === 0) c.cold = ms;
      else c.times.push(ms);
      await page.close();
    }
  }
  for (const kind of ['built', 'unbundled']) {
    const mine = configs.filter((c) => c.kind === kind);
    const bare = median(mine[0].times);
    for (const c of mine) {
      const m = await measurePageLoad(browser, new URL(c.url).origin, c.locale, { pagePath: new URL(c.url).pathname });
      console.log(`${kind.padEnd(9)} ${c.what}, ${c.locale}: first translated frame median ${median(c.times).toFixed(1)} ms ` +
        `(${(median(c.times) / bare).toFixed(2)}x the bare page) over ${runs} loads, first load ${c.cold.toFixed(1)} ms; ` +
        `${m.bytes} bytes in ${m.files.length} files (${m.fontBytes} of fonts apart)`);
    }
  }
  for (const c of configs) await c.context.close();

  // Every page of the program from the built program: the script requests
  // made before its first paint, and its first frame after the document is
  // translated (the "twk-translated" mark, or the first contentful paint of
  // a page without texts) beside the bare page, loads alternating, English
  // and French.
  const uiPages = readdirSync(path.join(repo, 'ui')).filter((f) => f.endsWith('.html')).sort();
  const probe = () => {
    const done = () => requestAnimationFrame(() => setTimeout(() => { window.translatedPaintMs = performance.now(); }, 0));
    new PerformanceObserver((list) => {
      if (list.getEntries().some((e) => e.name === 'twk-translated')) done();
    }).observe({ type: 'mark', buffered: true });
    // A page that shows no texts of the tables: its first contentful paint.
    new PerformanceObserver((list) => {
      if (list.getEntries().some((e) => e.name === 'first-contentful-paint')) {
        setTimeout(() => { if (window.translatedPaintMs === undefined && !performance.getEntriesByName('twk-translated').length) window.fcpOnlyMs = performance.now(); }, 3000);
      }
    }).observe({ type: 'paint', buffered: true });
  };
  const scriptsBeforePaint = () => {
    const paint = performance.getEntriesByType('paint').find((e) => e.name === 'first-paint');
    if (!paint) return null;
    return performance.getEntriesByType('resource')
      .filter((r) => /\.m?js(\?|$)/.test(new URL(r.name).pathname) && r.startTime < paint.startTime).length;
  };
  const pageConfigs = [{ name: 'bare page', locale: 'en-US', url: withPage(built.mainUrl, '/test/bare.html'), times: [], scripts: [] }];
  for (const name of uiPages) {
    for (const locale of ['en-US', 'fr-FR']) pageConfigs.push({ name, locale, url: withPage(built.mainUrl, `/${name}`), times: [], scripts: [] });
  }
  for (const c of pageConfigs) {
    c.context = await browser.newContext({ locale: c.locale });
    await c.context.addInitScript(probe);
  }
  for (let run = 0; run <= runs; run += 1) {
    for (const c of pageConfigs) {
      if (c.failed) continue;
      const page = await c.context.newPage();
      await page.goto(c.url);
      try {
        await page.waitForFunction(() => window.translatedPaintMs !== undefined || window.fcpOnlyMs !== undefined, null, { timeout: 8000 });
        const m = await page.evaluate(() => ({ ms: window.translatedPaintMs ?? -1, scripts: 0 }));
        m.scripts = await page.evaluate(scriptsBeforePaint);
        if (run > 0 && m.ms >= 0) c.times.push(m.ms);
        c.scripts.push(m.scripts);
      } catch (_) {
        // No paint at all outside its window (a page that waits for its
        // window's state): counted from the scripts it asked for so far.
        c.failed = true;
        c.scripts.push(await page.evaluate(() => performance.getEntriesByType('resource')
          .filter((r) => /\.m?js(\?|$)/.test(new URL(r.name).pathname)).length));
      }
      await page.close();
    }
  }
  const barePaint = median(pageConfigs[0].times);
  console.log(`bare page: first frame median ${barePaint.toFixed(1)} ms over ${runs} loads`);
  for (const c of pageConfigs.slice(1)) {
    const t = c.times.length ? `${median(c.times).toFixed(1)} ms (${(median(c.times) / barePaint).toFixed(2)}x)`
      : c.failed ? 'no frame painted outside its window (scripts: all it asked for)' : 'no translated frame';
    console.log(`  ${c.name} ${c.locale}: ${t}; script requests before the first paint: at most ${Math.max(...c.scripts.filter((n) => n !== null))}`);
  }
  for (const c of pageConfigs) await c.context.close();

  // What each page of the program loads before fonts, English and French.
  const pages = readdirSync(path.join(repo, 'ui')).filter((f) => f.endsWith('.html')).sort();
  for (const [kind, app] of [['built', built], ['unbundled', unbundled]]) {
    for (const locale of ['en-US', 'fr-FR']) {
      const sizes = [];
      for (const name of pages) {
        const context = await browser.newContext({ locale });
        const page = await context.newPage();
        const bodies = [];
        page.on('response', (r) => {
          if (!new URL(r.url()).pathname.startsWith('/fonts/')) bodies.push(r.body().then((b) => b.length, () => 0));
        });
        await page.goto(`${app.origin}/${name}`, { waitUntil: 'load' });
        await page.waitForTimeout(300);
        const bytes = (await Promise.all(bodies)).reduce((a, b) => a + b, 0);
        sizes.push(`${name} ${(bytes / 1024).toFixed(1)} KB in ${bodies.length}`);
        await context.close();
      }
      console.log(`${kind} bytes per page before fonts, ${locale}: ${sizes.join(', ')}`);
    }
  }
} finally {
  await browser.close();
  await built.stop();
  await unbundled.stop();
  rmSync(overlay, { recursive: true, force: true });
}

// The page build of ui/ and of the test pages, pinned to two cores.
const out = mkdtempSync(path.join(tmpdir(), 'twk-page-build-'));
try {
  for (const [what, args] of [['ui/', ['--root', 'ui']],
    ['test pages', ['--root', 'tests/e2e/pages', '--prefix', '/test', '--modules', 'ui']]]) {
    const times = [];
    for (let i = 0; i < 5; i += 1) {
      const start = process.hrtime.bigint();
      execFileSync('taskset', ['-c', '0,1', process.execPath, 'scripts/build-pages.mjs', ...args, '--out', path.join(out, 'o')],
        { cwd: repo, stdio: 'inherit' });
      times.push(Number(process.hrtime.bigint() - start) / 1e6);
      rmSync(path.join(out, 'o'), { recursive: true, force: true });
    }
    console.log(`page build of ${what} on 2 cores (taskset -c 0,1, node start included): median ${median(times).toFixed(0)} ms of 5`);
  }
} finally {
  rmSync(out, { recursive: true, force: true });
}
