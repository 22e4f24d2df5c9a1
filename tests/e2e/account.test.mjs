// The account commands through the bridge from a real page, against the
// loopback peer answering as the own service of a signed-in account.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import path from 'node:path';
import { mkdtemp, readFile, readdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { startApp, launchBrowser, openWindow, withPage, until } from './harness.mjs';

let peer;
let peerOrigin;
let app;
let browser;
let main;
let opened;

async function startPeer() {
  const bin = process.env.TWK_PEER_BIN || path.join(path.dirname(process.env.TWK_BIN || path.resolve('build/tarnwick')),
    'tests', 'peers', 'twk_peer');
  const child = spawn(bin, ['--account'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const origin = await new Promise((resolve, reject) => {
    let buffer = '';
    child.once('exit', (code) => reject(new Error(`twk_peer exited with ${code}`)));
    child.stdout.on('data', (d) => {
      buffer += d;
      const m = /listening on (\S+)/.exec(buffer);
      if (m) resolve(m[1]);
    });
  });
  return { child, origin };
}

const call = (page, cmd, args) =>
  page.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);

// The stand-in openers still running (each stays a second).
async function openersRunning() {
  let running = 0;
  for (const pid of await readdir('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    const cmd = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
    if (cmd.includes(path.dirname(opened))) running += 1;
  }
  return running;
}

async function requests() {
  const r = await fetch(`${peerOrigin}/__peer/requests`);
  return r.json();
}

before(async () => {
  ({ child: peer, origin: peerOrigin } = await startPeer());
  // A stand-in for the desktop's opener: it notes what it was asked to
  // open and stays a while, as xdg-open does while a browser starts.
  const bin = await mkdtemp(path.join(tmpdir(), 'twk-opener-'));
  opened = path.join(bin, 'opened.txt');
  await writeFile(path.join(bin, 'xdg-open'), '#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$TWK_OPENED"\nsleep 1\n', { mode: 0o755 });
  app = await startApp([`--ai-origin=${peerOrigin}`],
    { env: { ...process.env, PATH: `${bin}:${process.env.PATH}`, TWK_OPENED: opened } });
  browser = await launchBrowser();
  const context = await browser.newContext();
  main = await openWindow(context, withPage(app.mainUrl, '/test/bridge.html'));
});

after(async () => {
  await browser?.close();
  await app?.stop();
  peer?.kill('SIGTERM');
});

test('device sign-in reaches the page as events and stores the token', async () => {
  for (const e of ['login-waiting', 'auth-success', 'credits-update', 'sync-update']) {
    await main.evaluate((name) => window.listenAndRecord(name), e);
  }
  assert.deepEqual(await call(main, 'get_auth_token', {}), { ok: '' });
  assert.deepEqual(await call(main, 'open_login', {}), { ok: null });
  const waiting = await main.evaluate(() => window.waitForEvent('login-waiting'));
  assert.equal(waiting.payload.device_code, 'peer-code');
  assert.equal(waiting.payload.message, 'Waiting for browser authentication...');
  const success = await main.evaluate(() => window.waitForEvent('auth-success', 10000));
  assert.deepEqual(success.payload, { message: 'Connected!' });
  assert.deepEqual(await call(main, 'get_auth_token', {}), { ok: 'peer-token' });
});

test('credits, account lists and writes answer through the bridge', async () => {
  assert.deepEqual(await call(main, 'set_auth_token', { token: '  page-token  ' }), { ok: null });
  assert.deepEqual(await call(main, 'get_auth_token', {}), { ok: 'page-token' });
  assert.deepEqual(await call(main, 'fetch_credits', {}), { ok: null });
  const credits = await main.evaluate(() => window.waitForEvent('credits-update'));
  assert.deepEqual(credits.payload, { credits: 120, credits_total: 500, email: 'ann@example.test', name: 'Ann' });

  assert.deepEqual(await call(main, 'fetch_modes', { refresh: true }),
    { ok: '[{"id":"m1","label":"Tone","prompt":"Be kind."}]' });
  assert.deepEqual(await call(main, 'fetch_shortcuts', {}), { ok: '[{"hotkey":"Ctrl+Alt+F","id":"s1","mode":"fix"}]' });
  assert.deepEqual(await call(main, 'save_shortcuts', { shortcuts: [{ id: 's1' }] }), { ok: true });
  assert.deepEqual(await call(main, 'create_mode', { label: 'L', prompt: 'P' }), { ok: '{"id":"m2"}' });
  assert.deepEqual(await call(main, 'update_mode', { id: 'm1', label: 'L', prompt: 'P' }), { ok: '{"id":"m1"}' });
  assert.deepEqual(await call(main, 'delete_mode', { id: '1&x=y' }), { ok: null });
  assert.deepEqual(await call(main, 'send_feedback', { kind: 'bug', message: 'm', appVersion: '1', os: 'w' }),
    { ok: null });
  assert.deepEqual(await call(main, 'send_nps', { score: 9, trigger: 't', appVersion: '1' }), { ok: null });
  assert.deepEqual(await call(main, 'start_sync_listener', {}), { ok: null });
  assert.deepEqual(await call(main, 'start_sync_listener', {}), { ok: null });

  const seen = await requests();
  const del = seen.find((r) => r.method === 'DELETE');
  assert.equal(del.query, 'id=1%26x%3Dy');
  const feedback = seen.find((r) => r.path === '/api/feedback');
  assert.equal(feedback.body, '{"app_version":"1","message":"m","os":"w","type":"bug"}');
  const token = (r) => r.headers.find(([k]) => k.toLowerCase() === 'x-desktop-token')?.[1];
  for (const r of [del, feedback, seen.find((x) => x.method === 'POST' && x.path === '/api/shortcuts')]) {
    assert.equal(token(r), 'page-token', r.path);
  }
});

test('a burst of open_login calls starts one opener at a time', async () => {
  assert.deepEqual(await call(main, 'set_auth_token', { token: 'burst-token' }), { ok: null });
  const before = (await readFile(opened, 'utf8').catch(() => '')).split('\n').filter(Boolean).length;
  const replies = await main.evaluate(() =>
    Promise.all(Array.from({ length: 200 }, () => window.settle(window.host.invoke('open_login', {})))));
  assert.ok(replies.every((r) => r.ok === null), JSON.stringify(replies.find((r) => r.ok !== null)));
  // Every opener the burst started has written its line and ended.
  const count = async () => (await readFile(opened, 'utf8').catch(() => '')).split('\n').filter(Boolean).length;
  await until(async () => (await count()) > before && (await openersRunning()) === 0, { timeout: 10000 });
  const lines = (await readFile(opened, 'utf8')).split('\n').filter(Boolean).slice(before);
  assert.ok(lines.length >= 1 && lines.length <= 2, `${lines.length} openers started`);
  assert.ok(lines.every((l) => l.endsWith('/dashboard')), lines.join(', '));
});

test('assistance commands and the two dialogs answer through the bridge', async () => {
  assert.deepEqual(await call(main, 'improve_trigger_prompt', { prompt: '   ' }),
    { err: 'Please write a prompt first, then click Improve.' });
  assert.deepEqual(await call(main, 'refine_preview', { text: 't', instruction: '' }),
    { err: 'Please enter a refinement instruction.' });
  const improved = await call(main, 'improve_instruction', { prompt: 'fix' });
  assert.ok('ok' in improved || 'err' in improved);
  assert.deepEqual(await call(main, 'show_nps_window', {}), { ok: null });
  assert.deepEqual(await call(main, 'show_feedback_window', {}), { ok: null });
  for (const [label, width, height] of [['nps', 460, 430], ['feedback', 430, 680]]) {
    const state = (await call(main, 'test_window_state', { label })).ok;
    assert.equal(state.exists, true, label);
    assert.deepEqual([state.width, state.height], [width, height], label);
  }
  assert.deepEqual(await call(main, 'set_auth_token', { token: '' }), { ok: null });
  assert.deepEqual(await call(main, 'get_auth_token', {}), { ok: '' });
  assert.deepEqual(await call(main, 'send_feedback', { kind: 'bug', message: 'm', appVersion: '1', os: 'w' }),
    { err: 'unauthorized' });
});
