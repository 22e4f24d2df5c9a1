// The test control channel of the running program: a test fills the
// simulated desktop with an application, focuses it, types and selects as
// the user, and reads back the field, the clipboard and the journal. The
// channel takes the bridge's rules: our origin and its own secret.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import WebSocket from 'ws';
import { startApp, openControl } from './harness.mjs';

let app;
let control;

before(async () => {
  app = await startApp();
  control = await openControl(app);
});

after(async () => {
  control?.end();
  const code = await app?.stop();
  assert.equal(code, 0, 'the back end quits cleanly on SIGTERM');
});

test('fills the desktop, focuses, types, selects and reads back', async () => {
  const editor = await control.launch('notepad', { text: 'hello', name: 'editor' });
  assert.equal(editor.app, 'editor');
  await control.launch('browser', { text: '', page: 'Page text.' });
  await control.focus('editor');
  await control.select('editor', { anchor: 5, caret: 5 });
  await control.type(' world');
  assert.deepEqual(await control.field('editor'),
    { text: 'hello world', anchor: 11, caret: 11, selected: '' });
  assert.equal((await control.select('editor', 'world')).selected, 'world');
  assert.equal((await control.field('browser', 'page')).text, 'Page text.');

  await control.setClipboard('on the clipboard');
  assert.equal(await control.clipboard(), 'on the clipboard');
  const { lines, next } = await control.journal();
  assert.ok(lines.some((l) => l.startsWith('user keys')), lines.join('\n'));
  assert.equal((await control.journal(next)).lines.length, 0);
});

test('answers errors as errors and presses shortcuts nobody registered', async () => {
  await assert.rejects(control.focus('nobody'), /no application named "nobody"/);
  await assert.rejects(control.call('fly'), /unknown op "fly"/);
  assert.deepEqual(await control.press('Ctrl+Alt+Q'), { registered: false });
  assert.equal((await control.state()).actionRunning, false);
});

test('refuses a wrong secret and another origin', async () => {
  const refused = (url, origin) => new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { origin });
    ws.once('open', () => { ws.close(); reject(new Error('admitted')); });
    ws.once('unexpected-response', (_req, res) => resolve(res.statusCode));
    ws.once('error', () => {});
  });
  const wrong = new URL(app.controlUrl);
  wrong.searchParams.set('s', 'not-the-secret');
  assert.equal(await refused(wrong.toString(), app.origin), 403);
  assert.equal(await refused(app.controlUrl, 'http://evil.test'), 403);
});
