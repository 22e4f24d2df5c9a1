// The updater end to end, on a copy of the program in a temporary folder
// (never the build other tests run) against a loopback release server and a
// test release key: an older release and an oversized manifest are not
// offered; a package signed by another key or cut short is refused and the
// program file stays as it was; a newer signed release is downloaded,
// installed from the update window's "Restart now", and the program starts
// again at the new version in the same process, which the test then ends.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import crypto from 'node:crypto';
import { mkdtemp, copyFile, readFile, rm, chmod } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, launchBrowser, openWindow, openControl, until } from './harness.mjs';
import { seededProfile } from './profile.mjs';
import { makeReleaseKey, signPackage, withVersion, manifest } from './update-package.mjs';

const RUNNING = '1.7.6';
const NEWER = '1.7.7';
let dir; let program; let original; let pkg; let key; let server; let origin;
let app; let control; let browser; let context; let main;
// What the release server answers now, and what it was asked.
let release = { manifest: '{}', package: Buffer.alloc(0) };
const asked = [];

const sha = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

before(async () => {
  dir = await mkdtemp(path.join(tmpdir(), 'twk-update-'));
  program = path.join(dir, 'tarnwick');
  await copyFile(process.env.TWK_BIN || path.resolve('build/tarnwick'), program);
  await chmod(program, 0o755);
  original = await readFile(program);
  pkg = withVersion(original, RUNNING, NEWER);
  key = makeReleaseKey();

  server = http.createServer((req, res) => {
    asked.push(req.url);
    const body = req.url === '/latest.json' ? release.manifest : req.url === '/tarnwick.pkg' ? release.package : null;
    if (body === null) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'content-length': Buffer.byteLength(body) });
    res.end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  origin = `http://127.0.0.1:${server.address().port}`;
  release = { manifest: manifest({ version: '1.7.5', url: `${origin}/tarnwick.pkg`, signature: 'x' }), package: pkg };

  app = await startApp([`--updater-endpoint=${origin}/latest.json`, `--updater-key=${key.publicKeyText}`], { bin: program });
  control = await openControl(app);
  await control.signIn('e2e-token');
  browser = await launchBrowser();
  context = await seededProfile(browser, { 'auth-token': 'e2e-token', 'twk-welcome-done': '1',
    'twk-settings-tour-shown': '1', 'twk-seen-version': RUNNING, 'last-seen-version': RUNNING });
  main = await openWindow(context, app.mainUrl, { waitForHello: false });
  await main.waitForFunction(() => document.body.classList.contains('is-logged-in'));
  // The automatic check 5 s after the start finds the older release.
  await until(async () => asked.includes('/latest.json'), { timeout: 15000 });
  await main.click('.settings-nav-item[data-view="help-about-section"]');
});

after(async () => {
  control?.end();
  await browser?.close();
  server?.close();
  assert.equal(await app?.stop(), 0, 'the program, restarted or not, quits cleanly on SIGTERM');
  await rm(dir, { recursive: true, force: true });
});

async function manualCheck() {
  const button = main.locator('#check-updates-btn');
  const before = asked.length;
  await button.click();
  await until(async () => asked.length > before && (await button.textContent()) === 'Check' && await button.isEnabled());
}

const log = () => app.log();
const programUnchanged = async () => assert.equal(sha(await readFile(program)), sha(original), 'the program file is unchanged');

test('an older release is not offered: a manual check says "You\'re up to date!" and nothing is downloaded', async () => {
  await manualCheck();
  await main.locator('.toast', { hasText: "You're up to date!" }).waitFor();
  assert.equal(await main.locator('#update-banner:not([hidden])').count(), 0);
  assert.ok(!asked.includes('/tarnwick.pkg'));
});

test('a manifest of 50 MB is refused without a word, and the page stays responsive', async () => {
  const notes = 'x'.repeat(50 * 1024 * 1024);
  release = { ...release, manifest: manifest({ version: NEWER, notes, url: `${origin}/tarnwick.pkg`, signature: 'x' }) };
  await manualCheck();
  await until(async () => (await log()).includes('larger than 1 MB'));
  assert.equal(await main.locator('#update-banner:not([hidden])').count(), 0);
  assert.ok(!asked.includes('/tarnwick.pkg'));
});

test('a package signed by another key, or cut short, is refused: "Update didn\'t finish" and the program file stays', async () => {
  const other = makeReleaseKey();
  const cases = [
    { name: 'another key', signature: signPackage(pkg, other), body: pkg, error: 'signed with another key' },
    { name: 'cut short', signature: signPackage(pkg, key), body: pkg.subarray(0, pkg.length >> 1), error: 'does not match it' },
  ];
  for (const c of cases) {
    release = { manifest: manifest({ version: NEWER, url: `${origin}/tarnwick.pkg`, signature: c.signature }), package: c.body };
    const downloads = asked.filter((u) => u === '/tarnwick.pkg').length;
    await manualCheck();
    // The background download is refused: no update window opens.
    await until(async () => asked.filter((u) => u === '/tarnwick.pkg').length > downloads
      && (await log()).includes(`download of ${NEWER} failed: The update`));
    const banner = main.locator('#update-banner');
    await banner.waitFor({ state: 'visible' });
    // "Update now" downloads and installs in one go, and fails the same way.
    await banner.locator('.update-banner-now').click();
    const toast = main.locator('.toast-error', { hasText: "Update didn't finish" }).last();
    await toast.waitFor();
    assert.match(await toast.textContent(), new RegExp(c.error), c.name);
    await until(async () => (await banner.locator('.update-banner-now').textContent()) === 'Retry');
    assert.equal((await control.invoke('test_window_state', { label: 'update' })).exists, false, c.name);
    await programUnchanged();
    await main.evaluate(() => document.querySelectorAll('.toast').forEach((t) => t.remove()));
  }
});

test('a newer signed release is downloaded, installed by "Restart now", and the program runs again at the new version', async () => {
  release = { manifest: manifest({ version: NEWER, notes: '- Faster launcher', url: `${origin}/tarnwick.pkg`,
    signature: signPackage(pkg, key) }), package: pkg };
  const oldControl = app.lines.control;
  await manualCheck();
  const state = await until(async () => {
    const st = await control.invoke('test_window_state', { label: 'update' });
    return st.exists && st.url ? st : null;
  }, { timeout: 30000 });
  await programUnchanged();
  const update = await openWindow(context, state.url, { waitForHello: false });
  await update.waitForFunction(() => window.updateReady === true);
  assert.equal(await update.locator('#heading').textContent(), `Tarnwick ${NEWER} is ready`);
  await update.click('#restart-btn');

  // The same process starts again from the replaced file.
  await until(async () => app.lines.control && app.lines.control !== oldControl, { timeout: 30000 });
  assert.equal(sha(await readFile(program)), sha(pkg), 'the program file is the package');
  await until(async () => (await log()).includes(`[app] starting ${program} again`));
  // The same process id: the test ends the restarted program by it.
  await until(async () => (await log()).includes(`=== session start === app=${NEWER} `));
  assert.match(await log(), new RegExp(`session start === app=${NEWER} .* pid=${app.pid} `));
  control.end();
  control = await openControl({ controlUrl: app.lines.control, origin: `http://127.0.0.1:${app.lines.port}` });
  assert.equal(typeof (await control.state()), 'object', 'the restarted program answers its control channel');
});
