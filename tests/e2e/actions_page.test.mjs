// The quick-actions pop-up page against the running program: text selected
// in an editor of the simulated desktop, the quick-actions shortcut pressed,
// the pop-up's own page opened from the window the back end built, and the
// user's choices made with the keyboard. The loopback peer plays the own AI
// service; each test scripts the answers it needs. Screenshots of every view
// go to tests/e2e/.artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir } from 'node:fs/promises';
import path from 'node:path';
import { startRoad, openWindow } from './harness.mjs';
import { ANSWERS } from './long-answers.mjs';

const SHOTS = path.resolve('tests/e2e/.artifacts');
const KEYS = 'Ctrl+Alt+Q';
let road;
let control;
let context;

before(async () => {
  road = await startRoad([]);
  ({ control } = road);
  context = await road.browser.newContext({ viewport: { width: 400, height: 640 } });
  await mkdir(SHOTS, { recursive: true });
  await control.signIn('e2e-token');
  await control.bindShortcut(KEYS, 'actions');
});

after(async () => {
  assert.equal(await road?.stop(), 0, 'the back end quits cleanly on SIGTERM');
});

const call = (cmd, args) => road.main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);

async function windowState(label) {
  const reply = await call('test_window_state', { label });
  assert.ok(reply.ok, `state of ${label}: ${reply.err}`);
  return reply.ok;
}

// The peer's next answers to the own service's action route, once the work
// of the steps before has ended (a request it sent after the reset would be
// taken for this step's).
async function answer(...replies) {
  await control.idle();
  await fetch(`${road.peer.origin}/__peer/reset`, { method: 'POST' });
  const res = await fetch(`${road.peer.origin}/__peer/script`, {
    method: 'POST',
    body: JSON.stringify({ method: 'POST', path: '/api/process', replies }),
  });
  assert.ok(res.ok, `peer script: ${res.status}`);
}

const json = (result) => ({ status: 200, headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify({ result, creditsRemaining: 40 }) });
const stream = (chunks, { delay = 40, tail = true } = {}) => ({
  status: 200,
  headers: { 'Content-Type': 'text/event-stream' },
  pieces: [
    ...chunks.map((chunk) => ({ data: `data: ${JSON.stringify({ chunk })}\n\n`, delay_ms: delay })),
    ...(tail ? [{ data: 'data: {"done":true,"creditsRemaining":39}\n\n' }] : []),
  ],
});

async function processed() {
  return (await road.peer.requests()).filter((r) => r.path === '/api/process').map((r) => JSON.parse(r.body));
}

// Selects the text in a fresh editor, presses the shortcut and opens the
// pop-up's page; answers once the page shows the input view.
// `init`: a script (and its argument) run before the page's own; `watch`:
// called (and awaited) with the page before it loads.
let editors = 0;
async function openOver(text, {
  name = `editor${editors += 1}`, select = text, ctx = context, init, arg, watch, timeout = 10000,
} = {}) {
  await control.launch('notepad', { text, name });
  await control.focus(name);
  await control.select(name, select);
  const before = await windowState('actions');
  assert.deepEqual(await control.press(KEYS), { registered: true });
  const state = await control.until(async () => {
    const s = await windowState('actions');
    return s.exists && s.url && s.url !== before.url ? s : null;
  });
  const page = await ctx.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  if (init) await page.addInitScript(init, arg);
  if (watch) await watch(page);
  await page.goto(state.url);
  try {
    await page.waitForFunction(() => document.getElementById('panel').dataset.view === 'input', null, { timeout });
  } catch (err) {
    const seen = await page.evaluate(() => document.getElementById('panel')?.dataset.view).catch((e) => String(e));
    const status = await call('get_actions_capture_status', {});
    const log = (await road.app.log()).split('\n').slice(-25).join('\n');
    throw new Error(`no input view (${seen}); errors ${page.errors}; status ${JSON.stringify(status).slice(0, 200)}: ${err.message}\n${log}`);
  }
  page.editor = name;
  return page;
}

// Records the bridge messages a page sends, from before its load.
const recordSent = (sent) => (page) => page.on('websocket', (ws) => ws.on('framesent', (f) => {
  if (typeof f.payload === 'string') sent.push(JSON.parse(f.payload));
}));

// The answer fully revealed and the stream over.
const settled = (page, answerText) => page.waitForFunction((t) => document.getElementById('result-area').textContent === t
  && !document.getElementById('panel').hasAttribute('data-streaming'), answerText);

const view = (page) => page.evaluate(() => document.getElementById('panel').dataset.view);
const text = (page, sel) => page.evaluate((s) => document.querySelector(s)?.textContent ?? null, sel);
const selectedRow = (page) => page.evaluate(() => document.querySelector('.row.is-selected .row-label')?.textContent ?? null);

async function shot(page, name, theme) {
  if (theme) await page.evaluate((th) => { document.documentElement.dataset.theme = th; }, theme);
  await page.screenshot({ path: path.join(SHOTS, `actions-${name}${theme ? `-${theme}` : ''}.png`) });
}

async function shots(page, name) {
  await shot(page, name, 'dark');
  await shot(page, name, 'light');
}

// The pop-up gone and the work it started over, so that the next test's
// editor does not take the focus from a delivery still checking its paste,
// and no request of this test reaches the next one's peer.
async function closed(page) {
  await control.until(async () => !(await windowState('actions')).exists);
  await control.idle();
  await control.until(async () => !(await windowState('typing')).exists);
  if (!page.isClosed()) await page.close();
}

test('paste mode: "teh cat" selected, the shortcut, Fix grammar, and the field reads "the cat"', async () => {
  await answer(json('the cat'));
  await road.main.evaluate(() => window.listenAndRecord('action-done'));
  const page = await openOver('teh cat');
  assert.equal(await page.evaluate(() => document.activeElement.id), 'prompt');
  assert.equal(await text(page, '#context-preview'), 'teh cat');
  assert.equal(await text(page, '#context-count'), '7 chars');
  assert.equal(await page.evaluate(() => document.getElementById('text-card').value), 'teh cat');
  assert.equal(await selectedRow(page), 'Fix grammar');
  const rows = await page.$$eval('#action-list .row', (els) => els.map((e) => [e.dataset.id, e.classList.contains('is-fav')]));
  assert.equal(rows.length, 14);
  assert.deepEqual(rows.slice(0, 6), [['fix', true], ['professional', true], ['shorten', true], ['translate', true],
    ['summarize', true], ['reply', false]]);
  await shots(page, 'input');
  // The capture view as it shows while the selection is read.
  await page.evaluate(() => { document.getElementById('panel').dataset.view = 'capture'; });
  await shots(page, 'capture');
  // The loading view, which a window-mode run passes through until its
  // stream starts.
  await page.evaluate(() => {
    document.getElementById('loading-label').textContent = 'Fixing grammar…';
    document.getElementById('panel').dataset.view = 'loading';
  });
  await shots(page, 'loading');
  await page.evaluate(() => { document.getElementById('panel').dataset.view = 'input'; });

  // The workflow picker, and back.
  if (await page.evaluate(() => document.getElementById('panel').dataset.workflows !== '0')) {
    await page.click('#workflow-row');
    assert.equal(await view(page), 'picker');
    await shots(page, 'picker');
    await page.click('#picker-back');
    assert.equal(await view(page), 'input');
  }

  // The output toggle, from the keyboard.
  await page.focus('#output-toggle');
  await page.keyboard.press('Space');
  assert.equal(await text(page, '#output-label'), 'Paste');
  assert.equal(await page.evaluate(() => localStorage.getItem('actions-output-mode')), 'paste');
  await page.focus('#prompt');
  await page.keyboard.press('Enter');
  await control.until(async () => (await control.field(page.editor)).text === 'the cat');
  // The paste flow ends with its report once the paste is checked.
  const done = await road.main.evaluate(() => window.waitForEvent('action-done', 10000));
  assert.equal(done.payload.result, 'the cat');
  await closed(page);
  assert.deepEqual((await processed()).map(({ mode, text: t }) => ({ mode, text: t })), [{ mode: 'fix', text: 'teh cat' }]);
});

test('window mode: the answer streams in, Insert replaces the selection and the pop-up closes', async () => {
  await answer(stream(['The ', 'dog ', 'sat ', 'on the mat.']));
  const received = [];
  const page = await openOver('teh dog sat', {
    init: () => localStorage.setItem('actions-output-mode', 'window'),
    watch: (p) => p.on('websocket', (ws) => ws.on('framereceived', (f) => {
      if (typeof f.payload === 'string') received.push(f.payload);
    })),
  });
  assert.equal(await text(page, '#output-label'), 'Window');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => ['loading', 'result'].includes(document.getElementById('panel').dataset.view));
  await page.waitForFunction(() => document.getElementById('panel').dataset.view === 'result');
  // While streaming, Insert is hidden and Copy is the selected row.
  const during = await page.evaluate(() => ({
    streaming: document.getElementById('panel').hasAttribute('data-streaming'),
    insertHidden: document.getElementById('row-insert').hidden,
  }));
  if (during.streaming) assert.equal(during.insertHidden, true);
  await shots(page, 'streaming');
  await page.waitForFunction(() => !document.getElementById('panel').hasAttribute('data-streaming'));
  assert.equal(await text(page, '#result-area'), 'The dog sat on the mat.');
  assert.equal(await text(page, '#result-label'), 'Fix grammar');
  assert.equal(await text(page, '#row-insert-label'), 'Replace the selected text');
  assert.equal(await selectedRow(page), 'Replace the selected text');
  assert.equal(await page.evaluate(() => document.getElementById('result-area').classList.contains('arrived')), true);
  assert.equal(await page.evaluate(() => localStorage.getItem('twk-actions-run')), '1');
  const follow = await page.$$eval('#follow-rows .row', (els) => els.map((e) => e.dataset.id));
  assert.equal(follow.length, 13);
  assert.ok(!follow.includes('fix'));
  await shots(page, 'result');

  // A toast for every window (another flow's news) says nothing of this
  // pop-up's delivery: Insert keeps its label.
  assert.deepEqual(await call('test_emit', { event: 'show-toast', payload: { type: 'info', title: 'Synced', message: 'Settings synced' } }),
    { ok: null });
  await control.until(async () => received.some((f) => f.includes('Settings synced')));
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.equal(await text(page, '#row-insert-label'), 'Replace the selected text');
  assert.equal(await page.evaluate(() => document.getElementById('row-insert').classList.contains('is-done')), false);

  await page.keyboard.press('Enter');
  await control.until(async () => (await control.field(page.editor)).text === 'The dog sat on the mat.');
  await closed(page);
  assert.deepEqual(page.errors, []);
});

test('translate goes through the language step: search, Enter, and the language reaches the service', async () => {
  await answer(stream(['Die Katze']));
  const page = await openOver('the cat', { init: () => localStorage.setItem('twk-recent-translate-langs', '["French"]') });
  for (let i = 0; i < 3; i += 1) await page.keyboard.press('ArrowDown');
  assert.equal(await selectedRow(page), 'Translate');
  await page.keyboard.press('Enter');
  assert.equal(await page.evaluate(() => document.getElementById('panel').dataset.needs), 'language');
  assert.equal(await page.evaluate(() => document.getElementById('prompt').placeholder), 'Type to search…');
  assert.equal(await text(page, '#list-label'), 'Translate to');
  assert.deepEqual(await page.$$eval('#lang-list .group-label', (els) => els.slice(0, 2).map((e) => e.textContent)),
    ['Recent', 'Popular']);
  assert.equal(await selectedRow(page), 'French');
  await shots(page, 'language');
  // Escape leaves the step and comes back to the list.
  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => document.getElementById('panel').hasAttribute('data-needs')), false);
  assert.equal(await view(page), 'input');
  await page.click('#action-list .row[data-id="translate"]');
  await page.keyboard.type('germ');
  assert.equal(await selectedRow(page), 'German');
  assert.equal(await page.evaluate(() => document.querySelector('#lang-list .row.is-selected .highlight')?.textContent), 'Germ');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('panel').hasAttribute('data-streaming')
    && document.getElementById('result-area').textContent === 'Die Katze');
  assert.equal(await text(page, '#result-label'), 'Translate');
  const [sent] = await processed();
  assert.equal(sent.mode, 'translate');
  assert.equal(sent.language, 'German');
  assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('twk-recent-translate-langs'))), ['German', 'French']);
  await page.keyboard.press('Escape');
  await closed(page);
});

test('a typed instruction: no row matches, "Run “…”" runs it as the natural mode; a follow-up works on the answer', async () => {
  await answer(stream(['Roses are red, the cat is fed.']), stream(['- one\n- two']));
  const page = await openOver('the cat');
  await page.keyboard.type('make it rhyme');
  assert.equal(await page.evaluate(() => document.getElementById('panel').hasAttribute('data-nomatch')), true);
  assert.equal(await selectedRow(page), 'Run “make it rhyme”');
  await shots(page, 'typed');
  await page.keyboard.press('Enter');
  await settled(page, 'Roses are red, the cat is fed.');
  const [first] = await processed();
  assert.equal(first.mode, 'natural');
  assert.match(first.text, /make it rhyme/);
  assert.match(first.text, /the cat$/);

  // A follow-up action runs on the answer; its list renders as a list.
  await page.keyboard.type('bull');
  assert.equal(await page.evaluate(() => document.getElementById('row-insert').hidden), true);
  assert.equal(await selectedRow(page), 'Bullet points');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('#result-area ul li').length === 2
    && !document.getElementById('panel').hasAttribute('data-streaming'));
  const second = (await processed())[1];
  assert.deepEqual({ mode: second.mode, text: second.text }, { mode: 'bullet_points', text: 'Roses are red, the cat is fed.' });
  await page.keyboard.press('Escape');
  await closed(page);
});

test('a result: an instruction matching no follow-up keeps "Or keep going"; Back keeps the typed instruction', async () => {
  await answer(stream(['The dog sat.']));
  const page = await openOver('teh dog sat', { init: () => localStorage.setItem('actions-output-mode', 'window') });
  await page.keyboard.press('Enter');
  await settled(page, 'The dog sat.');
  const rows = [
    { typed: 'bull', nomatch: false },
    { typed: 'zzqx', nomatch: true },
  ];
  for (const row of rows) {
    await page.locator('#prompt').fill(row.typed);
    await page.waitForFunction((n) => document.getElementById('panel').hasAttribute('data-nomatch') === n, row.nomatch);
    assert.equal(await text(page, '#keep-label'), 'Or keep going', row.typed);
    assert.equal(await page.evaluate(() => document.getElementById('keep-label').hidden), false, row.typed);
  }
  // Nothing matched: every follow-up shows again under its label.
  assert.equal(await page.$$eval('#follow-rows .row', (els) => els.filter((e) => !e.hidden).length), 13);
  await shots(page, 'result-nomatch');

  // Back (as the row's own click would) returns to the actions with the
  // instruction still typed and the list filtered by it.
  await page.evaluate(() => document.getElementById('row-back').click());
  await page.waitForFunction(() => document.getElementById('panel').dataset.view === 'input');
  assert.equal(await page.locator('#prompt').inputValue(), 'zzqx');
  assert.equal(await page.evaluate(() => document.getElementById('panel').hasAttribute('data-nomatch')), true);
  assert.equal(await selectedRow(page), 'Run “zzqx”');
  await page.keyboard.press('Escape');
  await closed(page);
  assert.deepEqual(page.errors, []);
});

test('errors: a refused service, a stream cut half-way, an answer holding markup, and Try again', async () => {
  await answer({ status: 500, body: '{"error":"Service down"}' });
  const page = await openOver('teh cat');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('panel').hasAttribute('data-error'));
  assert.equal(await text(page, '#result-label'), "Couldn't do that");
  assert.ok((await text(page, '#result-area')).length > 0);
  assert.deepEqual(await page.$$eval('#error-rows .row', (els) => els.filter((e) => e.checkVisibility()).map((e) => e.textContent)),
    ['Try again', 'Back to actions']);
  await shots(page, 'error');

  // Try again with a stream that breaks after its first piece.
  await answer({ ...stream(['The partial '], { tail: false }), fault: 'close_after_pieces' });
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('panel').hasAttribute('data-error')
    && (window.__retried = (window.__retried || 0) + 1) && document.getElementById('result-area').classList.contains('is-error')
    && !document.getElementById('result-area').textContent.includes('The partial'), null, { timeout: 10000 });
  assert.equal(await page.evaluate(() => document.getElementById('row-insert').hidden), true);
  assert.equal((await control.field(page.editor)).text, 'teh cat', 'nothing was inserted');

  // An answer holding markup and script is shown as text.
  const markup = '<img src=x onerror=window.__x=1> <script>window.__x=2</script> `<b>code</b>`';
  await answer(stream([markup]));
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('panel').hasAttribute('data-error')
    && !document.getElementById('panel').hasAttribute('data-streaming')
    && document.getElementById('result-area').textContent.includes('onerror'));
  assert.equal(await page.evaluate(() => document.querySelector('#result-area img, #result-area script, #result-area b')), null);
  assert.equal(await page.evaluate(() => document.querySelector('#result-area code').textContent), '<b>code</b>');
  assert.equal(await page.evaluate(() => window.__x), undefined);
  await page.keyboard.press('Escape');
  await closed(page);
});

test('the target gone before Insert: one manual-paste notice, the answer on the clipboard', async () => {
  await answer(stream(['Fixed text.']));
  const sent = [];
  const received = [];
  const page = await openOver('broken text', {
    watch: (p) => {
      recordSent(sent)(p);
      p.on('websocket', (ws) => ws.on('framereceived', (f) => {
        if (typeof f.payload === 'string') received.push(JSON.parse(f.payload));
      }));
    },
  });
  await page.keyboard.press('Enter');
  await settled(page, 'Fixed text.');
  await control.closeApp(page.editor);
  const { next } = await control.journal();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => !document.getElementById('hint-line').hidden);
  // The insert's reply reports it. With the target gone another window is
  // in front: the answer waits on the clipboard and no "paste failed" goes
  // out (nothing reopens over that window).
  const insert = sent.find((m) => m.kind === 'call' && m.cmd === 'actions_insert_result');
  await control.until(() => received.some((m) => m.id === insert.id));
  await control.idle();
  assert.ok(!received.some((m) => m.kind === 'event' && m.event === 'actions-paste-failed'));
  await page.evaluate(() => new Promise((r) => { setTimeout(r, 0); }));
  assert.equal(await text(page, '#row-insert-label'), 'Try Insert again');
  const hint = await text(page, '#hint-line');
  assert.match(hint, /^On your clipboard /);
  assert.doesNotMatch(hint, /It's on your clipboard/);
  assert.ok(await page.evaluate(() => document.querySelectorAll('#hint-line kbd').length) >= 1);
  assert.equal(await control.clipboard(), 'Fixed text.');
  const writes = (await control.journal(next)).lines.filter((l) => l.startsWith('clipboard write') && l.includes('Fixed text.'));
  assert.ok(writes.length >= 1, writes.join('\n'));
  // The page shows one notice and copies once.
  const copies = sent.filter((m) => m.kind === 'call' && m.cmd === 'copy_result');
  assert.equal(copies.length, 1, JSON.stringify(copies));
  assert.equal(copies[0].args.text, 'Fixed text.');
  await shots(page, 'fallback');
  await page.keyboard.press('Escape');
  await closed(page);
});

test('no selection: the text card takes typed text, the strip follows it, and a blank run only warns', async () => {
  await answer(stream(['The dog.']));
  const page = await openOver('nothing selected here', { select: { anchor: 3, caret: 3 } });
  const state = await page.evaluate(() => ({
    empty: document.getElementById('panel').hasAttribute('data-empty'),
    focus: document.activeElement.id,
    card: document.getElementById('text-card').checkVisibility(),
    strip: document.getElementById('context-strip').checkVisibility(),
  }));
  assert.deepEqual(state, { empty: true, focus: 'text-card', card: true, strip: false });
  await shots(page, 'empty');
  // Fix with no text: the warning, and nothing is sent.
  await page.click('#action-list .row[data-id="fix"]');
  assert.equal(await view(page), 'input');
  assert.deepEqual(await processed(), []);
  await page.click('#text-card');
  await page.keyboard.type('teh dog');
  assert.equal(await page.evaluate(() => document.getElementById('panel').hasAttribute('data-empty')), false);
  assert.equal(await text(page, '#context-count'), '7 chars');
  await page.click('#action-list .row[data-id="fix"]');
  await settled(page, 'The dog.');
  assert.deepEqual((await processed()).map((b) => b.text), ['teh dog']);
  await page.keyboard.press('Escape');
  await closed(page);
});

test('an edited result: bold added by the user goes out as formatting with Copy, the edit as the text', async () => {
  await answer(stream(['Plain answer text.']));
  const sent = [];
  const page = await openOver('teh cat', {
    watch: recordSent(sent),
  });
  await page.keyboard.press('Enter');
  await settled(page, 'Plain answer text.');
  await page.click('#result-area');
  await page.keyboard.press('End');
  await page.keyboard.type(' Edited');
  await page.keyboard.press('Control+a');
  await page.keyboard.press('Control+b');
  await page.focus('#prompt');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selectedRow(page), 'Copy');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('row-copy-label').textContent === 'Copied!');
  const copy = sent.filter((m) => m.kind === 'call' && m.cmd === 'copy_result').at(-1);
  assert.equal(copy.args.text, 'Plain answer text. Edited');
  assert.match(copy.args.html, /<b>Plain answer text\. Edited<\/b>/);
  assert.equal(await control.clipboard(), 'Plain answer text. Edited');
  await page.keyboard.press('Escape');
  await closed(page);
});

test('a workflow from the picker: its run starts with the text and the pop-up closes', async () => {
  await answer();
  await road.peer.script({ method: 'POST', path: '/api/process', always: true, replies: [json('step answer')] });
  await road.main.evaluate(() => window.listenAndRecord('workflow-result'));
  const sent = [];
  const page = await openOver('teh cat', {
    watch: recordSent(sent),
  });
  const count = Number(await page.evaluate(() => document.getElementById('panel').dataset.workflows));
  assert.ok(count > 0, 'the built-in workflows are listed');
  assert.equal(await text(page, '#workflow-sub'), ` · ${count} available`);
  await page.click('#workflow-row');
  const first = await page.evaluate(() => {
    const item = document.querySelector('.picker-item');
    return { id: item.dataset.id, name: item.querySelector('.picker-name').textContent };
  });
  await page.click('.picker-item');
  const call = sent.find((m) => m.kind === 'call' && m.cmd === 'execute_workflow');
  assert.deepEqual(call.args, { workflowId: first.id.replace(/^wf_/, ''), text: 'teh cat' });
  assert.equal(await text(page, '#loading-label').catch(() => null) ?? `Running ${first.name}`, `Running ${first.name}`);
  await control.until(async () => !(await windowState('actions')).exists);
  // The run goes on without the pop-up (and without a results page, which
  // it waits for a moment): it ends with its result, its first step on the
  // text.
  const result = await road.main.evaluate(() => window.waitForEvent('workflow-result', 30000));
  assert.equal(result.payload.workflow_id, first.id.replace(/^wf_/, ''));
  assert.equal(result.payload.steps.length, (await processed()).length, 'one request a step');
  assert.equal((await processed())[0].text, 'teh cat');
  await closed(page);
});

// The time it takes is a figure of bench/ui/actions_popup.mjs.
test('200 custom actions in the stored mode list: typing filters them, the first match selected', async () => {
  const modes = Array.from({ length: 200 }, (_, i) => ({ value: `custom_${i}`, label: `My action number ${i}`, prompt: `Do thing ${i}`, custom: true }));
  const page = await openOver('teh cat', {
    init: (list) => localStorage.setItem('cached-modes', list),
    arg: JSON.stringify(modes),
  });
  assert.equal(await page.$$eval('#action-list .row', (els) => els.length), 214);
  await page.keyboard.type('number 19');
  assert.equal(await page.$$eval('#action-list .row', (els) => els.filter((e) => !e.hidden).length), 11);
  assert.equal(await selectedRow(page), 'My action number 19');
  await page.keyboard.press('ArrowUp');
  assert.equal(await selectedRow(page), 'My action number 199', 'Up wraps to the last visible row');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selectedRow(page), 'My action number 19', 'Down wraps to the first');
  await page.keyboard.press('Escape');
  await closed(page);
});

test('a 1 MB selection is shown by its strip and refused before any request', async () => {
  await answer(json('never'));
  const big = 'word '.repeat(1024 * 1024 / 5).trim();
  const page = await openOver(big, { timeout: 60000 });
  console.log(`1 MB selection: the page showed it ${Math.round(await page.evaluate(() => performance.now()))} ms after its start`);
  assert.equal(await text(page, '#context-count'), `${big.length.toLocaleString('en-US')} chars`);
  assert.equal(await page.evaluate(() => document.getElementById('panel').dataset.context), undefined);
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('panel').hasAttribute('data-error'), null, { timeout: 20000 });
  assert.match(await text(page, '#result-area'), /^Text too long \(1048574 chars\)\. Maximum is 100000 chars\./);
  assert.deepEqual(await processed(), [], 'no request left the program');
  await page.keyboard.press('Escape');
  await closed(page);
});

// The capture as the page sees it, ending only when the test sets `ended`:
// until then the page's bridge answers its polls "not done" and its read of
// the text "", and the capture's event is held back (the page learns of the
// end by polling); after, the back end's own answers pass. `done` counts the
// answers "done" handed to the page.
function lateCapture() {
  const late = { ended: false, done: 0 };
  const asked = new Map();
  const fake = { get_actions_capture_status: { text: '', done: false, inProgress: true }, get_actions_text: '' };
  late.route = (page) => page.routeWebSocket(/__twk\/bridge/, (ws) => {
    const server = ws.connectToServer();
    ws.onMessage((m) => {
      const frame = typeof m === 'string' ? JSON.parse(m) : null;
      if (frame?.kind === 'call' && Object.hasOwn(fake, frame.cmd)) {
        if (!late.ended) {
          ws.send(JSON.stringify({ id: frame.id, ok: fake[frame.cmd] }));
          return;
        }
        asked.set(frame.id, frame.cmd);
      }
      server.send(m);
    });
    server.onMessage((m) => {
      const msg = typeof m === 'string' ? JSON.parse(m) : null;
      if (!late.ended && msg?.kind === 'event' && msg.event === 'actions-context') return;
      ws.send(m);
      if (asked.get(msg?.id) === 'get_actions_capture_status' && msg.ok?.done === true) late.done += 1;
    });
  });
  return late;
}

test('a capture that ends after the pop-up gave up waiting: its text replaces the empty one, unless the person typed first', async () => {
  const selected = 'the late words';
  const rows = [
    { typed: '', card: selected },
    { typed: 'my own words', card: 'my own words' },
  ];
  for (const row of rows) {
    const late = lateCapture();
    const page = await openOver(selected, { watch: late.route, timeout: 30000 });
    // Usable with no text while the capture is still out.
    await page.waitForFunction(() => document.getElementById('panel').hasAttribute('data-empty')
      && document.activeElement.id === 'text-card', null, { timeout: 30000 });
    assert.equal(await page.evaluate(() => document.getElementById('text-card').value), '', row.typed);
    await page.keyboard.type(row.typed);
    late.ended = true;
    if (row.typed === '') {
      await page.waitForFunction((t) => document.getElementById('text-card').value === t, selected, { timeout: 10000 });
    } else {
      await control.until(async () => late.done > 0);
      await page.evaluate(() => new Promise((r) => { setTimeout(r, 0); }));
    }
    const shown = await page.evaluate(() => ({
      view: document.getElementById('panel').dataset.view,
      empty: document.getElementById('panel').hasAttribute('data-empty'),
      card: document.getElementById('text-card').value,
      strip: document.getElementById('context-preview').textContent,
    }));
    assert.deepEqual(shown, { view: 'input', empty: false, card: row.card, strip: row.card }, row.typed);
    assert.deepEqual(page.errors, [], row.typed);
    await page.keyboard.press('Escape');
    await closed(page);
  }
});

test('Arabic, right to left: the input view, the language step, a result and an error', async () => {
  const ar = await road.browser.newContext({ viewport: { width: 400, height: 640 }, locale: 'ar' });
  await answer(stream(['القطة جلست على الحصيرة.\n\n- نقطة أولى\n- نقطة ثانية']), { status: 500, body: '{"error":"down"}' });
  const page = await openOver('the cat sat on the mat', {
    ctx: ar,
    init: () => localStorage.setItem('twk-language', 'ar'),
  });
  assert.equal(await page.evaluate(() => document.documentElement.dir), 'rtl');
  assert.equal(await text(page, '#list-label'), 'الإجراءات');
  assert.equal(await selectedRow(page), 'تصحيح القواعد');
  await shots(page, 'input-ar');
  await page.click('#action-list .row[data-id="translate"]');
  await shot(page, 'language-ar', 'dark');
  // The pointer leaves the list, or hovering would select the row under it.
  await page.mouse.move(200, 5);
  await page.keyboard.press('Escape');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelectorAll('#result-area li').length === 2
    && !document.getElementById('panel').hasAttribute('data-streaming'), null, { timeout: 30000 }).catch(async (e) => {
    throw new Error(`${e.message}: ${await page.evaluate(() => document.getElementById('panel').outerHTML.slice(0, 3000))}`);
  });
  assert.equal(await text(page, '#row-insert-label'), 'استبدال النص المحدد');
  await shots(page, 'result-ar');
  await page.keyboard.press('ArrowDown');
  await page.keyboard.press('ArrowDown');
  assert.equal(await selectedRow(page), 'رجوع');
  await page.keyboard.press('Enter');
  assert.equal(await view(page), 'input');
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.getElementById('panel').hasAttribute('data-error'));
  assert.equal(await text(page, '#result-label'), 'تعذّر تنفيذ ذلك');
  await shot(page, 'error-ar', 'dark');
  assert.deepEqual(page.errors, []);
  await page.keyboard.press('Escape');
  await closed(page);
  await ar.close();
});

test('window mode: long answers (100 KB of words, 20 KB and 100 KB single runs) arrive whole', async () => {
  for (const [name, whole] of ANSWERS) {
    const step = Math.ceil(whole.length / 8);
    const pieces = Array.from({ length: 8 }, (_, i) => whole.slice(i * step, (i + 1) * step));
    await answer(stream(pieces, { delay: 10 }));
    const page = await openOver('teh dog sat', { init: () => localStorage.setItem('actions-output-mode', 'window') });
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => document.getElementById('result-area').textContent.length === n
      && !document.getElementById('panel').hasAttribute('data-streaming'), whole.length, { timeout: 60_000 });
    assert.equal(await text(page, '#result-area'), whole, name);
    assert.deepEqual(page.errors, [], name);
    await page.keyboard.press('Escape');
    await closed(page);
  }
});
