// The undo commands called from a real page through the bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startApp, launchBrowser, openWindow, withPage } from './harness.mjs';

let app;
let browser;
let main;

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
  const context = await browser.newContext();
  main = await openWindow(context, withPage(app.mainUrl, '/test/bridge.html'));
});

after(async () => {
  await browser?.close();
  const code = await app?.stop();
  assert.equal(code, 0, 'the back end quits cleanly on SIGTERM');
});

const call = (page, cmd, args) =>
  page.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);

test('the undo depth is a number and undo_last answers null on an empty stack', async () => {
  assert.deepEqual(await call(main, 'get_undo_depth', {}), { ok: 0 });
  assert.deepEqual(await call(main, 'undo_last', {}), { ok: null });
  assert.deepEqual(await call(main, 'undo_last', {}), { ok: null });
  assert.deepEqual(await call(main, 'get_undo_depth', {}), { ok: 0 });
});
