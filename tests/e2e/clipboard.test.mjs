// The clipboard history commands answer a real page through the bridge of the
// running program. Its clipboard starts empty, so the history does too.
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
  assert.equal(code, 0);
});

const call = (cmd, args) => main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);

test('the history commands answer with the list, an unknown id changes nothing', async () => {
  assert.deepEqual(await call('get_clipboard_history', {}), { ok: [] });
  assert.deepEqual(await call('search_clipboard', { query: 'ÉCOLE' }), { ok: [] });
  assert.deepEqual(await call('toggle_clipboard_pin', { id: 12345 }), { ok: [] });
  assert.deepEqual(await call('remove_clipboard_item', { id: 12345 }), { ok: [] });
  assert.deepEqual(await call('clear_clipboard_history', {}), { ok: null });
});

test('the image commands name an entry that is not there', async () => {
  const gone = { err: 'That image is no longer in the history.' };
  assert.deepEqual(await call('copy_clipboard_image', { id: 1 }), gone);
  assert.deepEqual(await call('paste_clipboard_image', { id: 1 }), gone);
  const refused = await call('copy_clipboard_image', { id: 'one' });
  assert.match(refused.err, /^invalid args `id` for command `copy_clipboard_image`/);
});
