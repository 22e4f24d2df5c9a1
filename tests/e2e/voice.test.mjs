// The voice pop-up against the running program: a sentence spoken by
// espeak-ng plays as Chromium's fake microphone, the page records it, the
// loopback peer plays the own service (and the provider for the own key),
// and the dictation lands in an application of the simulated desktop.
// The voice commands are also answered from a plain page.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { rm, mkdir } from 'node:fs/promises';
import { startApp, startPeer, launchBrowser, openWindow, openRecorded, openControl, withPage, painted } from './harness.mjs';
import { SENTENCE, recordTake } from './spoken-take.mjs';

const ARTIFACTS = 'tests/e2e/.artifacts';
const s = {};


const reply = (text, model = 'loopback') => ({ status: 200, body: JSON.stringify({ text, model }) });

before(async () => {
  const { dir, take } = recordTake('twk-voice-');
  s.dir = dir;
  await mkdir(ARTIFACTS, { recursive: true });
  s.peer = await startPeer([
    { method: 'POST', path: '/api/transcribe', always: true, replies: [reply(SENTENCE)] },
    { method: 'POST', path: '/v1/audio/transcriptions', always: true, replies: [{ status: 200, body: '{"text":"spoken through my own key"}' }] },
  ], { cors: true });
  s.app = await startApp([`--ai-origin=${s.peer.origin}`, `--connect-src=${s.peer.origin}`]);
  s.control = await openControl(s.app);
  await s.control.signIn('voice-token');
  s.browser = await launchBrowser(['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
    `--use-file-for-fake-audio-capture=${take}`]);
  s.main = await openWindow(await s.browser.newContext(), withPage(s.app.mainUrl, '/test/bridge.html'));
});

after(async () => {
  s.control?.end();
  await s.browser?.close();
  const code = await s.app?.stop();
  await s.peer?.stop();
  await rm(s.dir, { recursive: true, force: true });
  assert.equal(code, 0, 'the back end quits cleanly on SIGTERM');
});

const call = (cmd, args = {}) => s.main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);
const until = (probe, timeout) => s.control.until(probe, { timeout });
const voiceState = async () => (await call('test_window_state', { label: 'voice' })).ok;
const transcribeRequests = async () => (await s.peer.requests()).filter((r) => r.method === 'POST' && r.path === '/api/transcribe');

async function resetPeer() {
  await fetch(`${s.peer.origin}/__peer/reset`, { method: 'POST' });
  for (const [route, body] of [['/api/transcribe', reply(SENTENCE)],
    ['/v1/audio/transcriptions', { status: 200, body: '{"text":"spoken through my own key"}' }]]) {
    await fetch(`${s.peer.origin}/__peer/script`, {
      method: 'POST', body: JSON.stringify({ method: 'POST', path: route, always: true, replies: [body] }),
    });
  }
}

async function scriptPeer(route, replies) {
  await fetch(`${s.peer.origin}/__peer/script`, {
    method: 'POST', body: JSON.stringify({ method: 'POST', path: route, replies }),
  });
}

// Opens the voice window's page the way the window shows it. `init` runs
// before the page's own scripts; `storage` is put in its local storage.
async function openVoice({ init, storage = {}, locale = 'en-US', clock = false } = {}) {
  const state = await until(async () => {
    const st = await voiceState();
    return st?.exists ? st : null;
  });
  const context = await s.browser.newContext({ viewport: { width: 380, height: 112 }, locale });
  await context.addInitScript((items) => {
    for (const [k, v] of Object.entries(items)) localStorage.setItem(k, v);
  }, storage);
  if (init) await context.addInitScript(init);
  // A page clock the test moves on; time flows by itself until then.
  if (clock) await context.clock.install();
  const page = await openRecorded(context, state.url);
  if (clock) await page.clock.resume();
  page.calls = (cmd) => page.sent.filter((m) => m.kind === 'call' && m.cmd === cmd);
  page.state = () => page.evaluate(() => {
    const root = document.getElementById('voice-popup');
    return ['listening', 'processing', 'done', 'error'].find((c) => root.classList.contains(c));
  });
  page.view = () => page.evaluate(() => ({
    title: document.getElementById('title').textContent,
    hint: document.getElementById('hint').textContent,
    paused: document.getElementById('voice-popup').classList.contains('paused'),
    text: document.getElementById('text').value,
    buttons: [...document.querySelectorAll('#actions button:not([hidden])')].map((b) => b.textContent),
  }));
  return page;
}

// The browser's view follows the window's size, as the real window does.
async function fitViewport(page) {
  const content = await page.evaluate(() => Math.ceil(document.getElementById('voice-popup').getBoundingClientRect().height));
  const w = await until(async () => {
    const st = await s.control.window('voice');
    return Math.abs(st.height / (st.scale || 1) - content) < 2 ? st : null;
  });
  await page.setViewportSize({ width: Math.round(w.width / (w.scale || 1)), height: Math.round(w.height / (w.scale || 1)) });
}

async function startDictation(options) {
  await until(async () => !(await voiceState()).exists);
  assert.equal((await s.control.press('Ctrl+Shift+M')).registered, true, 'the voice shortcut is held');
  const page = await openVoice(options);
  return page;
}

async function closeVoice(page) {
  await call('test_close_window', { label: 'voice' });
  await until(async () => !(await voiceState()).exists);
  await page.context().close();
}

// The person talks for `ms` once the page records (the fake microphone's
// speech plays meanwhile): the length of the take, not a wait for the page.
async function speak(page, ms = 2600) {
  await page.waitForFunction(() => document.getElementById('voice-popup').dataset.recording === 'true');
  await page.waitForTimeout(ms);
}

test('a spoken sentence is transcribed by the service and pasted into the editor', async () => {
  await resetPeer();
  await s.control.launch('notepad', { text: '', name: 'editor' });
  const page = await startDictation({ storage: { 'twk-theme': 'dark' } });
  await speak(page);
  await page.screenshot({ path: `${ARTIFACTS}/voice-listening-dark-en.png` });
  const before = await s.control.window('voice');
  // The shortcut again stops the take.
  await s.control.press('Ctrl+Shift+M');
  await page.waitForFunction(() => document.getElementById('voice-popup').classList.contains('done'));
  assert.deepEqual(await page.view(), {
    title: 'Your text', hint: '', paused: false, text: SENTENCE,
    buttons: ['Insert', 'Continue', 'Quick Actions'],
  }, 'after a transcription there is no "Insert as heard"');
  // The window grew upward: its bottom edge stays (once the move that
  // follows the resize is done).
  let seen = null;
  await until(async () => {
    seen = await s.control.window('voice');
    return seen.height > before.height && Math.abs((seen.y + seen.height) - (before.y + before.height)) <= 2;
  }).catch(() => assert.fail(`the window did not grow upward: ${JSON.stringify({ before, seen })}`));
  await fitViewport(page);
  await page.screenshot({ path: `${ARTIFACTS}/voice-review-dark-en.png` });

  const [upload] = await transcribeRequests();
  const header = (name) => upload.headers.find(([k]) => k.toLowerCase() === name)?.[1];
  assert.equal(header('x-desktop-token'), 'voice-token');
  const audio = upload.parts.find((p) => p.name === 'audio');
  assert.equal(audio.filename, 'audio.webm');
  assert.ok(audio.size > 1000 && audio.size < 3800000, `${audio.size} bytes`);
  assert.match(upload.body, /name="language"\r\n\r\nen\r\n/);
  const duration = Number(/name="durationMs"\r\n\r\n(\d+)\r\n/.exec(upload.body)[1]);
  assert.ok(duration >= 2000 && duration < 20000, `${duration} ms`);

  // Enter on the focused Insert: the transcript goes as it was heard,
  // capitalised and closed with a full stop.
  await page.waitForFunction(() => document.activeElement?.textContent === 'Insert');
  await page.keyboard.press('Enter');
  // A second Enter while the window closes pastes nothing more.
  await page.keyboard.press('Enter').catch(() => {});
  await until(async () => (await s.control.field('editor')).text === 'The quick brown fox jumps over the lazy dog.');
  assert.deepEqual(page.calls('voice_to_text_complete').map((c) => c.args),
    [{ transcript: 'The quick brown fox jumps over the lazy dog.', mode: 'paste' }]);
  assert.deepEqual(page.errors, []);
  await until(async () => !(await voiceState()).exists).catch(() => closeVoice(page));
  await page.context().close();
});

test('with the own key the recording goes to the provider, not the service', async () => {
  await resetPeer();
  assert.ok((await call('save_byok_config', { provider: 'openai', model: 'gpt-4o-mini', apiKey: 'sk-voice-test', baseUrl: null })).ok !== undefined);
  assert.deepEqual(await call('set_byok_enabled', { enabled: true }), { ok: null });
  try {
    await s.control.launch('notepad', { text: '', name: 'own-key-editor' });
    const page = await startDictation();
    await speak(page);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('voice-popup').classList.contains('done'));
    assert.equal((await page.view()).text, 'spoken through my own key');
    const requests = await s.peer.requests();
    const own = requests.filter((r) => r.method === 'POST' && r.path === '/v1/audio/transcriptions');
    assert.equal(own.length, 1);
    assert.equal(own[0].headers.find(([k]) => k.toLowerCase() === 'authorization')[1], 'Bearer sk-voice-test');
    assert.equal(requests.filter((r) => r.path === '/api/transcribe').length, 0, 'the service is not asked');
    await page.keyboard.press('Control+Enter');
    await until(async () => (await s.control.field('own-key-editor')).text === 'Spoken through my own key.');
    await page.context().close();
  } finally {
    await call('set_byok_enabled', { enabled: false });
    await call('clear_byok_key', {});
  }
});

test('quiet after speech pauses the take, speech resumes it', async () => {
  await resetPeer();
  const page = await startDictation();
  // The fake microphone plays the sentence, then 3.5 s of quiet, then again.
  await page.waitForFunction(() => document.getElementById('voice-popup').classList.contains('paused'), null, { timeout: 12000 });
  const paused = await page.view();
  assert.equal(paused.title, 'Paused');
  assert.deepEqual(paused.buttons, ['Review', 'Keep talking', 'Discard']);
  await page.screenshot({ path: `${ARTIFACTS}/voice-paused-light-en.png` });
  await page.waitForFunction(() => !document.getElementById('voice-popup').classList.contains('paused'), null, { timeout: 30000 });
  assert.equal((await page.view()).title, 'Listening');
  assert.deepEqual((await page.view()).buttons, []);
  // The page's log lines reach the back end on their own road, after the view.
  await until(async () => /voice: resumed/.test(await s.app.log()));
  assert.match(await s.app.log(), /voice: paused \(silence\)/);
  // Under 30 s: Escape closes at once.
  await page.keyboard.press('Escape');
  await until(async () => !(await voiceState()).exists);
  await page.context().close();
});

// A recorder whose whole take is one chunk of `size` bytes.
const recordingOf = (size) => `(() => {
  const Real = window.MediaRecorder;
  window.MediaRecorder = class extends Real {
    addEventListener(type, fn, options) {
      if (type !== 'dataavailable') return super.addEventListener(type, fn, options);
      let given = false;
      return super.addEventListener(type, () => {
        if (given) return;
        given = true;
        fn({ data: new Blob([new Uint8Array(${size})], { type: 'audio/webm' }) });
      }, options);
    }
  };
})()`;

test('takes that give no text end in "Could not transcribe" with a way to type', async () => {
  const rows = [
    { name: 'a recording under 1,000 bytes', init: recordingOf(900), requests: 0, log: /voice: no usable audio/ },
    { name: 'a recording over 3.8 MB', init: recordingOf(3800001), requests: 0, log: /voice: no usable audio/ },
    { name: 'the service answers 401', script: [{ status: 401, body: '{"error":"signed out"}' }], requests: 1, log: /voice: transcribe HTTP 401: \{"error":"signed out"\}/ },
    { name: 'the service answers 402', script: [{ status: 402, body: 'no credits' }], requests: 1, log: /voice: transcribe HTTP 402: no credits/ },
    { name: 'the service answers 500', script: [{ status: 500, body: '' }], requests: 1, log: /voice: transcribe HTTP 500: / },
    { name: 'the connection drops', script: [{ fault: 'close' }], requests: 1, log: /voice: transcribe error: / },
    { name: 'the service answers an empty text', script: [reply('   ')], requests: 1, log: /voice: transcribed 0 chars \(loopback\)/ },
    { name: 'signed out without an own key', signedOut: true, requests: 0, log: /voice: no session token; cannot transcribe/ },
    { name: 'a recording the page cannot read', requests: 0, log: /voice: take could not be transcribed: unreadable/,
      init: () => { Blob.prototype.arrayBuffer = () => Promise.reject(new Error('unreadable')); } },
  ];
  for (const row of rows) {
    await resetPeer();
    if (row.script) await scriptPeer('/api/transcribe', row.script);
    if (row.signedOut) assert.deepEqual(await call('set_auth_token', { token: '' }), { ok: null });
    const page = await startDictation({ init: row.init });
    await speak(page, 1200);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('voice-popup').classList.contains('error'));
    assert.deepEqual(await page.view(), {
      title: 'Voice',
      hint: 'Could not transcribe. The server did not return text. Try the take again; if it keeps failing, check your connection or sign in again.',
      paused: false, text: '', buttons: ['Try again', 'Type instead'],
    }, row.name);
    assert.equal((await transcribeRequests()).length, row.requests, row.name);
    await until(async () => row.log.test(await s.app.log())).catch(() => assert.fail(`${row.name}: no ${row.log} in the log`));
    if (row.name.includes('401')) await page.screenshot({ path: `${ARTIFACTS}/voice-error-light-en.png` });
    if (row.signedOut) await s.control.signIn('voice-token');
    assert.deepEqual(page.errors, [], row.name);
    await closeVoice(page);
  }
});

test('a service that does not answer in 60 s ends the wait with "Could not transcribe"', async () => {
  await resetPeer();
  await scriptPeer('/api/transcribe', [{ fault: 'hang' }]);
  const page = await startDictation({ clock: true });
  await speak(page, 1200);
  await page.keyboard.press('Enter');
  await until(async () => (await transcribeRequests()).length === 1);
  assert.equal(await page.state(), 'processing');
  await page.clock.fastForward(61000);
  await page.waitForFunction(() => document.getElementById('voice-popup').classList.contains('error'));
  await until(async () => /voice: transcribe error: timed out/.test(await s.app.log()));
  await closeVoice(page);
});

test('typed instead: Insert goes to be polished, "Insert as heard" as typed', async () => {
  for (const [key, mode] of [['Control+Enter', 'fix'], ['Insert as heard', 'paste']]) {
    await resetPeer();
    await scriptPeer('/api/transcribe', [{ status: 500, body: '' }]);
    const page = await startDictation();
    await speak(page, 1200);
    await page.keyboard.press('Enter');
    await page.getByRole('button', { name: 'Type instead' }).click();
    await page.waitForFunction(() => document.activeElement?.id === 'text');
    assert.equal((await page.view()).buttons.length, 0, 'no actions before a character is typed');
    await page.keyboard.type('  hello   there ');
    assert.deepEqual((await page.view()).buttons, ['Insert', 'Insert as heard', 'Continue', 'Quick Actions']);
    if (mode === 'fix') {
      await fitViewport(page);
      await page.screenshot({ path: `${ARTIFACTS}/voice-typed-light-en.png` });
    }
    if (key.startsWith('Control')) await page.keyboard.press(key);
    else await page.getByRole('button', { name: key }).click();
    await until(async () => page.calls('voice_to_text_complete').length > 0);
    assert.deepEqual(page.calls('voice_to_text_complete')[0].args, { transcript: 'Hello there.', mode });
    await closeVoice(page).catch(() => {});
  }
});

test('a denied microphone: the browser blocked it, and "Allow microphone" has the window asked again', async () => {
  // The first request of the tab is refused, as by a stored denial; once
  // the page asks again the fake microphone answers.
  const deniedOnce = () => {
    if (sessionStorage.getItem('twk-test-denied')) return;
    sessionStorage.setItem('twk-test-denied', '1');
    navigator.mediaDevices.getUserMedia = () => Promise.reject(new DOMException('Permission denied', 'NotAllowedError'));
  };
  for (const [theme, lang] of [['light', 'en'], ['dark', 'en'], ['dark', 'ar'], ['light', 'ar']]) {
    const page = await startDictation({ init: deniedOnce, storage: { 'twk-theme': theme, 'twk-language': lang } });
    try {
      await page.waitForFunction(() => document.getElementById('voice-popup').classList.contains('error'));
      const view = await page.view();
      if (lang === 'en') {
        assert.equal(view.hint, 'Microphone blocked. The browser blocked the microphone for this window');
        assert.deepEqual(view.buttons, ['Allow microphone ›', 'Try again']);
      } else {
        assert.doesNotMatch(view.hint, /Windows/);
        assert.equal(view.buttons.length, 2);
      }
      await fitViewport(page);
      await page.screenshot({ path: `${ARTIFACTS}/voice-mic-blocked-${theme}-${lang}.png` });
      const outside = await page.evaluate(() => [...document.querySelectorAll('#actions button, #hint')]
        .filter((b) => {
          const r = b.getBoundingClientRect();
          return r.bottom > window.innerHeight + 0.5 || r.top < 0 || r.left < -1 || r.right > window.innerWidth + 1;
        }).map((b) => b.textContent));
      assert.deepEqual(outside, [], `${theme} ${lang}: the hint and buttons inside the window`);
      if (lang === 'en' && theme === 'light') {
        await page.getByRole('button', { name: 'Allow microphone ›' }).click();
        await page.waitForFunction(() => document.getElementById('voice-popup').dataset.recording === 'true');
        assert.deepEqual(page.sent.filter((m) => m.kind === 'host' && m.op === 'window.reset_microphone').length, 1);
        assert.equal(page.calls('open_url').length, 0, 'no system settings to open');
      }
    } finally {
      await closeVoice(page);
    }
  }
});

test('a recorder that cannot start says what to do on this system, with no Windows settings link', async () => {
  const noRecorder = () => {
    window.MediaRecorder = class { constructor() { throw new DOMException('no recorder', 'NotSupportedError'); } };
    window.MediaRecorder.isTypeSupported = () => true;
  };
  for (const [theme, lang] of [['light', 'en'], ['dark', 'ar'], ['light', 'ar']]) {
    const page = await startDictation({ init: noRecorder, storage: { 'twk-language': lang, 'twk-theme': theme } });
    try {
      await page.waitForFunction(() => document.getElementById('voice-popup').classList.contains('done'));
      const view = await page.view();
      const placeholder = await page.evaluate(() => document.getElementById('text').placeholder);
      if (lang === 'en') {
        assert.equal(placeholder, 'Speech service unavailable. Recording could not start here. Check that a microphone '
          + "is connected and not muted in your system's sound settings, then try again, or type below instead.");
      }
      assert.doesNotMatch(placeholder, /Windows/, lang);
      assert.ok(!view.buttons.includes('Mic settings'), `${lang}: ${view.buttons}`);
      assert.equal(await page.evaluate(() => document.body.innerHTML.includes('ms-settings')), false, lang);
      assert.equal(page.calls('open_url').length, 0, `${lang}: nothing to open`);
      await page.screenshot({ path: `${ARTIFACTS}/voice-no-recorder-${theme}-${lang}.png` });
    } finally {
      await closeVoice(page);
    }
  }
});

test('after Continue: a take without text keeps the first one for "Try again" and "Type instead"', async () => {
  await resetPeer();
  await scriptPeer('/api/transcribe', [reply('first part'), { status: 500, body: '' }, reply('and more'), { status: 500, body: '' }]);
  const page = await startDictation();
  try {
    await speak(page, 1200);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('text').value === 'first part');
    await page.evaluate(() => { window.samePage = true; });

    await page.getByRole('button', { name: 'Continue' }).click();
    await speak(page, 1200);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('voice-popup').classList.contains('error'));
    assert.deepEqual((await page.view()).buttons, ['Try again', 'Type instead']);
    await page.getByRole('button', { name: 'Try again' }).click();
    await speak(page, 1200);
    assert.equal(await page.evaluate(() => window.samePage), true, 'a new take in the same page, not a new page');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('text').value === 'First part. and more');

    await page.getByRole('button', { name: 'Continue' }).click();
    await speak(page, 1200);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('voice-popup').classList.contains('error'));
    await page.getByRole('button', { name: 'Type instead' }).click();
    const typed = await page.view();
    assert.equal(typed.text, 'First part. and more.');
    assert.deepEqual(typed.buttons, ['Insert', 'Continue', 'Quick Actions']);
    await page.keyboard.type(' The end');
    await fitViewport(page);
    await page.screenshot({ path: `${ARTIFACTS}/voice-kept-typed-light-en.png` });
    await page.keyboard.press('Control+Enter');
    await until(async () => page.calls('voice_to_text_complete').length > 0);
    assert.deepEqual(page.calls('voice_to_text_complete')[0].args, { transcript: 'First part. and more. The end.', mode: 'paste' });
  } finally {
    await closeVoice(page).catch(() => {});
  }
});

test('the take after Continue hears its own quiet; Ctrl+Enter while recording with no text ends the take', async () => {
  await resetPeer();
  await scriptPeer('/api/transcribe', [reply('first part'), reply('second part')]);
  const page = await startDictation();
  try {
    await speak(page, 1200);
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('text').value === 'first part');
    // Long enough in the review for the first take's last sound to be old.
    await page.waitForTimeout(2800);
    await page.evaluate(() => {
      const root = document.getElementById('voice-popup');
      window.takeStarted = null;
      window.firstPause = null;
      new MutationObserver(() => {
        if (window.takeStarted === null && root.dataset.recording === 'true' && root.classList.contains('listening')) {
          window.takeStarted = performance.now();
        }
        if (window.takeStarted !== null && window.firstPause === null && root.classList.contains('paused')) {
          window.firstPause = performance.now() - window.takeStarted;
        }
      }).observe(root, { attributes: true });
    });
    await page.getByRole('button', { name: 'Continue' }).click();
    // Either a pause comes, or the take is past the quiet a pause needs.
    await page.waitForFunction(() => window.firstPause !== null
      || (window.takeStarted !== null && performance.now() - window.takeStarted > 2600), null, { timeout: 10000 });
    const firstPause = await page.evaluate(() => window.firstPause);
    assert.ok(firstPause === null || firstPause >= 2500, `paused ${firstPause} ms into the new take`);
    await page.keyboard.press('Control+Enter');
    await page.waitForFunction(() => document.getElementById('text').value === 'First part. second part');
  } finally {
    await closeVoice(page);
  }
});

test('Continue appends the next take to the first', async () => {
  await resetPeer();
  await scriptPeer('/api/transcribe', [reply('first part'), reply('and the second')]);
  const page = await startDictation();
  await speak(page, 1200);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('voice-popup').classList.contains('done'));
  await page.getByRole('button', { name: 'Continue' }).click();
  await speak(page, 1200);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('text').value === 'First part. and the second');
  await page.getByRole('button', { name: 'Quick Actions' }).click();
  await until(async () => page.calls('voice_to_text_complete').length > 0);
  assert.deepEqual(page.calls('voice_to_text_complete')[0].args, { transcript: 'First part. and the second.', mode: 'actions' });
  await until(async () => !(await voiceState()).exists).catch(() => closeVoice(page));
  await call('test_close_window', { label: 'actions' });
  await page.context().close();
});

test('the pop-up in light and dark, English and Arabic, with long texts', async () => {
  for (const [theme, lang] of [['light', 'en'], ['dark', 'ar'], ['light', 'de']]) {
    await resetPeer();
    await scriptPeer('/api/transcribe', [reply(`${SENTENCE}, ${SENTENCE}, and once more ${SENTENCE}`)]);
    const page = await startDictation({ storage: { 'twk-theme': theme, 'twk-language': lang } });
    await speak(page, 1200);
    await page.screenshot({ path: `${ARTIFACTS}/voice-listening-${theme}-${lang}.png` });
    if (lang === 'ar') assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
    await page.keyboard.press('Enter');
    await page.waitForFunction(() => document.getElementById('voice-popup').classList.contains('done'));
    await painted(page);
    await fitViewport(page);
    await page.screenshot({ path: `${ARTIFACTS}/voice-review-${theme}-${lang}.png` });
    const overflow = await page.evaluate(() => [...document.querySelectorAll('#actions button')]
      .filter((b) => b.getBoundingClientRect().right > window.innerWidth + 1 || b.getBoundingClientRect().left < -1)
      .map((b) => b.textContent));
    assert.deepEqual(overflow, [], `${lang}: buttons inside the window`);
    await closeVoice(page);
  }
});

test('long takes: Escape asks before discarding one over 30 s, and at 300 s the take ends by itself', async () => {
  await resetPeer();
  const page = await startDictation({ clock: true });
  await speak(page, 1500);
  await page.clock.fastForward(20000);
  // The timer reads the new time at its next tick.
  await page.waitForFunction(() => /^0:2\d$/.test(document.getElementById('timer').textContent));
  await page.clock.fastForward(25000);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('confirm').hidden);
  await painted(page);
  await fitViewport(page);
  await page.screenshot({ path: `${ARTIFACTS}/voice-confirm-light-en.png` });
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.getElementById('confirm').hidden);
  assert.equal((await voiceState()).exists, true, 'declined: the take goes on');
  assert.equal(await page.evaluate(() => document.getElementById('voice-popup').dataset.recording), 'true');
  // At 300 s from the start the take finishes and is transcribed.
  await page.clock.fastForward(260000);
  await page.waitForFunction(() => document.getElementById('voice-popup').classList.contains('done'));
  const [upload] = await transcribeRequests();
  const duration = Number(/name="durationMs"\r\n\r\n(\d+)\r\n/.exec(upload.body)[1]);
  assert.ok(duration >= 300000 && duration < 310000, `${duration} ms`);
  // Reviewing a text: Escape asks again; this time the user discards.
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.getElementById('confirm').hidden);
  await page.getByRole('button', { name: 'Discard' }).click();
  await until(async () => !(await voiceState()).exists);
  await page.context().close();

  const quick = await startDictation({ clock: true });
  await speak(quick, 1500);
  await quick.clock.fastForward(18000);
  await quick.keyboard.press('Escape');
  await until(async () => !(await voiceState()).exists);
  assert.equal(await quick.evaluate(() => document.getElementById('confirm').hidden).catch(() => true), true);
  await quick.context().close();
});

test('prepare_macos_voice has nothing to prepare', async () => {
  assert.deepEqual(await call('prepare_macos_voice', {}), { ok: { hint: '', status: 'authorized' } });
});

test('a blank transcript is ignored, a missing one refused', async () => {
  assert.deepEqual(await call('voice_to_text_complete', { transcript: ' \n\t ', mode: 'paste' }), { ok: null });
  assert.match((await call('voice_to_text_complete', { mode: 'paste' })).err, /transcript/);
});

test('a raw dictation lands in the application in front', async () => {
  await s.control.launch('notepad', { text: '', name: 'raw-editor' });
  assert.deepEqual(await call('voice_to_text_complete', { transcript: 'Dictated by voice.', mode: 'paste' }),
    { ok: null }, 'the reply comes at once');
  await until(async () => (await s.control.field('raw-editor')).text === 'Dictated by voice.');
  assert.equal(await s.control.clipboard(), 'Dictated by voice.', 'the clipboard keeps the dictation');
});
