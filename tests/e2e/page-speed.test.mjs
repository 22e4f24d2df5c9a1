// What a framework page loads when it opens, as the page build makes it: its
// scripts with English built in, plus the chosen language's table, within a
// byte budget that covers the page, its scripts, styles and texts; the
// fonts, the same two files for every page, are counted apart.
// The time to the first translated frame depends on the machine: it is
// measured by bench/ui/first_paint.mjs, not here.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { cp, mkdtemp, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, launchBrowser, withPage } from './harness.mjs';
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
    // English is built into the page's scripts; only the chosen language's
    // table is a file of its own, fetched once.
    const tables = m.files.filter((f) => /\/assets\/(locales\/)?[a-z]{2}(-[A-Z0-9]{8})?\.js$/.test(f));
    assert.equal(tables.length, locale === 'en-US' ? 0 : 1, tables.join(' '));
    if (locale === 'fr-FR') assert.match(tables[0], /\/fr-[A-Z0-9]{8}\.js$/);
    assert.ok(m.files.every((f) => !f.startsWith('/assets/locales/')), 'built pages load no module sources');
    assert.ok(m.bytes < BYTE_BUDGET, `${m.bytes} bytes: ${m.files.join(' ')}`);
  }
});

// Every page of the program asks for at most four scripts before its first
// paint, French (a table more) included: its own script, the language
// table, and the classic scripts it keeps as files. A page that paints
// nothing outside its window counts all it asked for in its first second.
test('every page asks for at most four scripts before its first paint', async () => {
  const pages = (await readdir('ui')).filter((f) => f.endsWith('.html')).sort();
  const context = await browser.newContext({ locale: 'fr-FR' });
  const counts = {};
  try {
    for (const name of pages) {
      const page = await context.newPage();
      await page.goto(withPage(app.mainUrl, `/${name}`));
      await page.waitForFunction(() => performance.getEntriesByName('first-paint').length > 0, null, { timeout: 1000 })
        .catch(() => {});
      counts[name] = await page.evaluate(() => {
        const paint = performance.getEntriesByName('first-paint')[0]?.startTime ?? Infinity;
        return performance.getEntriesByType('resource')
          .filter((r) => /\.m?js$/.test(new URL(r.name).pathname) && r.startTime < paint).length;
      });
      await page.close();
    }
  } finally {
    await context.close();
  }
  const over = Object.entries(counts).filter(([, n]) => n > 4);
  assert.deepEqual(over, [], JSON.stringify(counts));
  assert.ok(Object.values(counts).every((n) => n >= 1), JSON.stringify(counts));
});

// The development switch: the same page unbundled from a folder, its module
// sources loaded one by one, and an edit shown on the next load without a
// rebuild.
test('with --ui-dir the pages run unbundled from disk and an edit shows on reload', async () => {
  const dir = await mkdtemp(path.join(tmpdir(), 'twk-ui-dir-'));
  await cp('ui', dir, { recursive: true });
  await cp('tests/e2e/pages', path.join(dir, 'test'), { recursive: true });
  const devApp = await startApp([`--ui-dir=${dir}`]);
  try {
    const m = await measurePageLoad(browser, devApp.origin, 'fr-FR');
    assert.ok(m.files.includes('/assets/i18n.js') && m.files.includes('/assets/locales/fr.js'), m.files.join(' '));
    const context = await browser.newContext({ locale: 'fr-FR' });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(String(e)));
    await page.goto(`${devApp.origin}/test/framework.html`);
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'fr');
    assert.equal(await page.locator('#plain').textContent(), 'Enregistrer');
    const framework = path.join(dir, 'test', 'framework.html');
    await writeFile(framework, (await readFile(framework, 'utf8')).replace('<p id="plain"', '<p id="edited">edited</p><p id="plain"'));
    await page.reload();
    await page.waitForFunction(() => document.documentElement.dataset.ready === 'fr');
    assert.equal(await page.locator('#edited').textContent(), 'edited');
    assert.deepEqual(errors, []);
    await context.close();
  } finally {
    await devApp.stop();
    await rm(dir, { recursive: true, force: true });
  }
});
