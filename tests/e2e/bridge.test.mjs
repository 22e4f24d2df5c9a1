// The bridge from a real page in headless Chromium to the real back end.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import path from 'node:path';
import { startApp, launchBrowser, openWindow, withPage } from './harness.mjs';

let app;
let browser;
let context;
let main;

before(async () => {
  app = await startApp();
  browser = await launchBrowser();
  context = await browser.newContext();
  main = await openWindow(context, withPage(app.mainUrl, '/test/bridge.html'));
});

after(async () => {
  await browser?.close();
  const code = await app?.stop();
  assert.equal(code, 0, 'the back end quits cleanly on SIGTERM');
});

const call = (page, cmd, args) =>
  page.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);

async function openLabel(label) {
  // The program's own window of that label (the clipboard panel is built in
  // advance a few seconds after start) makes way for the test page.
  await call(main, 'test_close_window', { label });
  const built = await call(main, 'test_build_window', { label, page: 'test/bridge.html' });
  assert.ok(built.ok, `window ${label} built: ${built.err}`);
  return openWindow(context, built.ok);
}

test('the connection is bound to the window label of its secret', async () => {
  assert.deepEqual(await main.evaluate(() => window.hello), { label: 'main', version: '1.7.6' });
  assert.equal(await main.evaluate(() => window.host.currentWindow.label), 'main');
  assert.equal((await call(main, 'test_window_state', { label: 'main' })).ok.pageFinished, true);
  // The secret left the address bar.
  assert.equal(new URL(main.url()).hash, '');
});

test('a command answers once, errors come back unchanged', async () => {
  assert.deepEqual(await call(main, 'test_sum', { a: 2, b: 40 }), { ok: 42 });
  assert.deepEqual(await call(main, 'test_sum', { a: 'x', b: 1 }), {
    err: 'invalid args `a` for command `test_sum`: invalid type: string "x", expected i64',
  });
  assert.deepEqual(await call(main, 'test_sum', { b: 1 }), {
    err: 'invalid args `a` for command `test_sum`: command test_sum missing required key a',
  });
  assert.deepEqual(await call(main, 'Test_sum', {}), { err: 'Command Test_sum not found' });
  assert.deepEqual(await call(main, 'test_fail', { message: 'Nothing to copy.' }), { err: 'Nothing to copy.' });
  assert.deepEqual(await call(main, 'test_async_echo', { value: { a: [1, 'ü'] } }), { ok: { a: [1, 'ü'] } });
  const bytes = await main.evaluate(() => window.settle(window.host.invoke('test_sum', new Uint8Array([1, 2, 3]))));
  assert.deepEqual(bytes, {
    err: 'invalid args `a` for command `test_sum`: command test_sum expected a value for key a but the IPC call used a bytes payload',
  });
});

test('a listener receives an event emitted by the back end', async () => {
  await main.evaluate(() => window.listenAndRecord('backend-ping'));
  assert.deepEqual(await call(main, 'test_emit', { event: 'backend-ping', payload: { n: 1 } }), { ok: null });
  const event = await main.evaluate(() => window.waitForEvent('backend-ping'));
  assert.deepEqual(event, { event: 'backend-ping', payload: { n: 1 } });
});

test('an event from another window carries the sender label, an event to one label reaches that page only', async () => {
  const promptContext = await openLabel('prompt-context');
  await main.evaluate(() => window.listenAndRecord('page-ping'));
  await promptContext.evaluate(() => window.listenAndRecord('page-ping'));
  // The payload's own "source" is data; the stamp is the bridge's.
  assert.deepEqual(await promptContext.evaluate(() => window.settle(window.host.emit('page-ping', { source: 'update' }))),
    { ok: null });
  const got = await main.evaluate(() => window.waitForEvent('page-ping'));
  assert.deepEqual(got, { event: 'page-ping', payload: { source: 'update' }, source: 'prompt-context' });

  await main.evaluate(() => window.listenAndRecord('only-main'));
  await promptContext.evaluate(() => window.listenAndRecord('only-main'));
  await promptContext.evaluate(() => window.host.emitTo('main', 'only-main', 7));
  assert.deepEqual(await main.evaluate(() => window.waitForEvent('only-main')),
    { event: 'only-main', payload: 7, source: 'prompt-context' });
  await call(main, 'test_emit', { event: 'only-main', payload: 8, label: 'main' });
  await main.evaluate(() => window.waitForEvent('only-main'));
  // A round trip later, nothing arrived at the prompt-context page.
  await call(promptContext, 'test_sum', { a: 0, b: 0 });
  assert.deepEqual(await promptContext.evaluate(() => window.received.filter((e) => e.event === 'only-main')), []);
  await promptContext.close();
});

test('the back end hears page events through its own listeners', async () => {
  await call(main, 'test_backend_listen', { event: 'to-backend' });
  await main.evaluate(() => window.listenAndRecord('backend-heard'));
  await main.evaluate(() => window.host.emit('to-backend', { k: 'v' }));
  assert.deepEqual((await main.evaluate(() => window.waitForEvent('backend-heard'))).payload,
    { event: 'to-backend', payload: { k: 'v' }, source: 'main' });
});

test('a window operation the label is not granted is refused and logged', async () => {
  const clipboard = await openLabel('clipboard');
  const refused = await clipboard.evaluate(() => window.settle(window.host.currentWindow.minimize()));
  assert.deepEqual(refused, { err: 'Host operation window.minimize is not permitted for window clipboard.' });
  assert.equal((await call(main, 'test_window_state', { label: 'clipboard' })).ok.minimized, false);
  assert.match(await app.log(), /\[host\] refused window\.minimize for window clipboard/);

  // The same call from main is granted; and clipboard may resize itself.
  assert.deepEqual(await main.evaluate(() => window.settle(window.host.currentWindow.minimize())), { ok: null });
  assert.equal((await call(main, 'test_window_state', { label: 'main' })).ok.minimized, true);
  const result = await openLabel('ai-result');
  assert.deepEqual(await result.evaluate(() => window.settle(window.host.currentWindow.minimize())), { ok: null });
  await result.close();
  assert.deepEqual(await clipboard.evaluate(() => window.settle(window.host.currentWindow.setSize(500, 320))),
    { ok: null });
  assert.equal((await call(main, 'test_window_state', { label: 'clipboard' })).ok.width, 500);
  assert.deepEqual(await clipboard.evaluate(() => window.settle(window.host.getVersion())), { ok: '1.7.6' });
  await clipboard.close();
});

test('the back end calls a named function of a page', async () => {
  assert.deepEqual(await call(main, 'test_call_page', { label: 'main', name: 'recordCall', args: ['Saved', 3] }),
    { ok: null });
  await main.waitForFunction(() => window.pageCalls.length > 0);
  assert.deepEqual(await main.evaluate(() => window.pageCalls), [['Saved', 3]]);
  // A call every page answers: the notification's "hiding" class.
  await call(main, 'test_call_page', { label: 'main', name: '__twk.add-class', args: ['status', 'hiding'] });
  await main.waitForFunction(() => document.getElementById('status').classList.contains('hiding'));
  // A name the page never registered is ignored.
  assert.deepEqual(await call(main, 'test_call_page', { label: 'main', name: 'toString', args: [] }), { ok: null });
  assert.deepEqual(main.errors, []);
});

test('a page without a live secret gets no connection', async () => {
  const forged = await openWindow(context, `${app.origin}/test/bridge.html#twk=${'ab'.repeat(32)}`,
    { waitForHello: false });
  const built = await call(main, 'test_build_window', { label: 'nps', page: 'test/bridge.html' });
  assert.deepEqual(await call(main, 'test_close_window', { label: 'nps' }), { ok: null });
  const stale = await openWindow(context, built.ok, { waitForHello: false });
  const none = await openWindow(context, `${app.origin}/test/bridge.html`, { waitForHello: false });
  for (const page of [forged, stale, none]) {
    const outcome = await page.evaluate(() => window.settle(window.host.invoke('test_sum', { a: 1, b: 1 })));
    assert.deepEqual(outcome, { err: 'The connection to the app was lost.' });
    assert.equal(await page.evaluate(() => window.hello), undefined);
    await page.close();
  }
  assert.match(await app.log(), /refused a page connection: no live window has this secret/);
});

test('pages are refused under another host name', async () => {
  const page = await context.newPage();
  const response = await page.goto(`http://localhost:${app.port}/test/bridge.html`);
  assert.equal(response.status(), 403);
  await page.close();
});

test('the pages keep their storage in an owner-only folder of the data folder', async () => {
  const info = await stat(path.join(app.dataDir, 'webview'));
  assert.ok(info.isDirectory());
  assert.equal(info.mode & 0o777, 0o700);
});

test('the undo commands: the depth is a number, undo_last answers null on an empty stack', async () => {
  assert.deepEqual(await call(main, 'get_undo_depth', {}), { ok: 0 });
  assert.deepEqual(await call(main, 'undo_last', {}), { ok: null });
  assert.deepEqual(await call(main, 'undo_last', {}), { ok: null });
  assert.deepEqual(await call(main, 'get_undo_depth', {}), { ok: 0 });
});

test('a message over the size limit is refused by the page itself, with the back end\'s text', async () => {
  // What the page sends, counted at its socket.
  await main.evaluate(() => {
    const send = WebSocket.prototype.send;
    window.sentBytes = 0;
    window.restoreSend = () => { WebSocket.prototype.send = send; };
    WebSocket.prototype.send = function counted(data) {
      window.sentBytes += typeof data === 'string' ? data.length : data.byteLength;
      return send.call(this, data);
    };
  });
  try {
    const settled = await main.evaluate(() => {
      const within = (promise) => Promise.race([window.settle(promise),
        new Promise((resolve) => { setTimeout(() => resolve({ err: 'no answer in 10 s' }), 10000); })]);
      return Promise.all([
        within(window.host.invoke('test_sum', { a: 'x'.repeat(8 * 1024 * 1024), b: 1 })),
        within(window.host.invoke('test_sum', new Uint8Array(8 * 1024 * 1024))),
        // Under the limit in characters, over it in UTF-8.
        within(window.host.emit('page-ping', '\u00e9'.repeat(4608 * 1024))),
      ]);
    });
    assert.deepEqual(settled, Array(3).fill({ err: 'Bridge message is too large.' }));
    assert.ok(await main.evaluate(() => window.sentBytes) < 1024, 'none of them was sent');
  } finally {
    await main.evaluate(() => window.restoreSend());
  }
  assert.deepEqual(await call(main, 'test_sum', { a: 2, b: 40 }), { ok: 42 });
});
