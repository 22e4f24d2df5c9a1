// The content security policy of the served pages, in a real browser: the
// listed inline scripts run, a changed or injected one does not, styles
// need the response's nonce.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startApp, launchBrowser } from './harness.mjs';

let app;
let browser;
let peer;

before(async () => {
  // A loopback peer that the pages may reach only because the back end
  // was started with --connect-src for it.
  peer = http.createServer((req, res) => {
    res.writeHead(200, { 'Access-Control-Allow-Origin': '*', 'Content-Type': 'text/plain' });
    res.end('peer says hi');
  });
  await new Promise((resolve) => peer.listen(0, '127.0.0.1', resolve));
  app = await startApp([`--connect-src=http://127.0.0.1:${peer.address().port}`]);
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  peer?.close();
});

async function load(route) {
  const context = await browser.newContext();
  const page = await context.newPage();
  if (route) await page.route('**/test/csp.html', route);
  await page.goto(`${app.origin}/test/csp.html`);
  await page.waitForFunction(() => document.getElementById('status').textContent === 'done');
  return { page, context };
}

test('hashed inline scripts and nonced styles apply; an injected script is blocked', async () => {
  const { page, context } = await load();
  assert.equal(await page.evaluate(() => window.inlineRan), 'yes');
  assert.equal(await page.evaluate(() => window.moduleRan), 'yes');
  assert.equal(await page.evaluate(() => window.injectedRan), undefined);
  const styles = await page.evaluate(() => {
    const s = getComputedStyle(document.body);
    return { background: s.backgroundColor, color: s.color };
  });
  assert.equal(styles.background, 'rgb(1, 2, 3)', 'the style with the nonce applies');
  assert.notEqual(styles.color, 'rgb(4, 5, 6)', 'the style without a nonce does not');
  const violations = await page.evaluate(() => window.violations.map((v) => v.directive));
  assert.ok(violations.includes('script-src-elem'), `violations: ${violations}`);
  await context.close();
});

test('an inline script changed by one character after hashing is blocked', async () => {
  const { page, context } = await load(async (route) => {
    const response = await route.fetch();
    const body = (await response.text()).replace("window.inlineRan = 'yes';", "window.inlineRan = 'yes!';");
    await route.fulfill({ response, body });
  });
  assert.equal(await page.evaluate(() => window.inlineRan), undefined);
  assert.ok((await page.evaluate(() => window.violations.length)) > 0);
  await context.close();
});

test('every load gets its own style nonces, and its policy names only those', async () => {
  const nonces = [];
  for (let i = 0; i < 2; i += 1) {
    const response = await fetch(`${app.origin}/test/csp.html`);
    const body = await response.text();
    const policy = response.headers.get('content-security-policy');
    const inPage = [...body.matchAll(/nonce="(\d+)"/g)].map((m) => m[1]);
    const inPolicy = [...policy.matchAll(/'nonce-(\d+)'/g)].map((m) => m[1]);
    assert.equal(inPage.length, 1);
    assert.deepEqual(inPolicy, inPage);
    assert.ok(!body.includes('__TWK_STYLE_NONCE__'));
    nonces.push(inPage[0]);
  }
  assert.notEqual(nonces[0], nonces[1]);
});

test('pages reach only the origins of the policy', async () => {
  const { page, context } = await load();
  const outcome = await page.evaluate(async (peerPort) => {
    const tryFetch = (url) => fetch(url).then((r) => r.text(), () => 'blocked');
    return {
      peer: await tryFetch(`http://127.0.0.1:${peerPort}/x`),
      elsewhere: await tryFetch('http://127.0.0.1:9/x'),
    };
  }, peer.address().port);
  assert.deepEqual(outcome, { peer: 'peer says hi', elsewhere: 'blocked' });
  const directives = await page.evaluate(() => window.violations.map((v) => v.directive));
  assert.ok(directives.includes('connect-src'), `violations: ${directives}`);
  await context.close();
});

test('paths fall back as the pages expect', async () => {
  const strip = (t) => t.replace(/nonce="\d+"/g, 'nonce=""');
  const index = strip(await (await fetch(`${app.origin}/index.html`)).text());
  for (const p of ['/', '/no-such-script.js', '/no/such/page']) {
    const response = await fetch(app.origin + p);
    assert.equal(response.status, 200, p);
    assert.match(response.headers.get('content-type'), /^text\/html/);
    assert.equal(strip(await response.text()), index, p);
  }
  assert.match(await (await fetch(`${app.origin}/test/csp`)).text(), /Content security test page/);
});
