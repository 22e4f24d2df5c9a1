// The workflows manager and the workflow-results window against the running
// program: the loopback peer plays the own AI service, the pages are the
// windows' own (opened in headless Chromium from their addresses), and the
// user's own workflows are in the data folder from the start. HOME is a
// temporary folder (the export lands in its Downloads), and a stand-in
// xdg-open notes what the program asks the desktop to open.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, mkdir, readFile, readdir, rm, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import {
  startApp, startPeer, openControl, launchBrowser, openWindow, withPage, recordWebClipboard, until, painted,
} from './harness.mjs';

const ARTIFACTS = 'tests/e2e/.artifacts';
const STEP = (label, mode = 'custom', input = 'previous_step') => ({
  mode, custom_prompt: mode === 'custom' ? `Do ${label}:\n\n{{text}}` : null, input_source: input, output_label: label,
});
const WEIRD_NAME = `Q3/plan\\notes\u0007\u202E:${'é'.repeat(150)}`;
const USER_WORKFLOWS = [
  { id: 'user_email', name: 'Email Responder', icon: '📧', description: '', hotkey: 'Ctrl+Alt+E',
    steps: [STEP('Thread Summary', 'summarize', 'original_text'), STEP('Draft Reply', 'custom', 'combined')] },
  { id: 'user_four', name: 'Four <b>Steps</b>', icon: '', description: '', hotkey: null,
    steps: [STEP('One', 'fix', 'original_text'), STEP('Two'), STEP('<i>Three</i>'), STEP('Four')] },
  { id: 'user_weird', name: WEIRD_NAME, icon: '🧪', description: '', hotkey: null, steps: [STEP('Only', 'fix', 'original_text')] },
];

const s = {};
const json = (body, delay = 0) => ({ status: 200, headers: { 'Content-Type': 'application/json' },
  body: JSON.stringify(body), delay_ms: delay });
const answer = (result, delay = 0) => json({ result, creditsRemaining: 40 }, delay);

before(async () => {
  await mkdir(ARTIFACTS, { recursive: true });
  s.home = await mkdtemp(path.join(tmpdir(), 'twk-wf-home-'));
  s.downloads = path.join(s.home, 'Downloads');
  await mkdir(s.downloads);
  const bin = path.join(s.home, 'bin');
  await mkdir(bin);
  s.opened = path.join(s.home, 'opened.txt');
  await writeFile(path.join(bin, 'xdg-open'), '#!/bin/sh\nprintf \'%s\\n\' "$1" >> "$TWK_OPENED"\n', { mode: 0o755 });
  const dataRoot = await mkdtemp(path.join(tmpdir(), 'twk-e2e-'));
  await mkdir(path.join(dataRoot, 'tarnwick-ai'));
  await writeFile(path.join(dataRoot, 'tarnwick-ai', 'user-workflows.json'), JSON.stringify(USER_WORKFLOWS, null, 2));
  s.peer = await startPeer([]);
  const env = { ...process.env, HOME: s.home, PATH: `${bin}:${process.env.PATH}`, TWK_OPENED: s.opened };
  delete env.XDG_CONFIG_HOME;
  delete env.XDG_DOWNLOAD_DIR;
  s.app = await startApp([`--ai-origin=${s.peer.origin}`], { dataRoot, env });
  s.control = await openControl(s.app);
  s.browser = await launchBrowser();
  s.context = await s.browser.newContext({ viewport: { width: 560, height: 620 } });
  await recordWebClipboard(s.context);
  s.main = await openWindow(s.context, withPage(s.app.mainUrl, '/test/bridge.html'));
  await s.control.signIn('e2e-token');

  // The results window, built by a first run and kept for the later ones
  // (a page that opens after the run's short wait for it misses its start).
  await answers(answer('warm', 2500));
  const first = call('execute_workflow', { workflowId: 'user_weird', text: 'first' });
  s.results = await openResults();
  assert.deepEqual(await first, { ok: null });
  await s.results.waitForFunction(() => document.getElementById('cancel').hidden);
});

after(async () => {
  s.control?.end();
  await s.browser?.close();
  const code = await s.app?.stop();
  await s.peer?.stop();
  await rm(s.home, { recursive: true, force: true });
  assert.equal(code, 0, 'the back end quits cleanly on SIGTERM');
});

const call = (cmd, args = {}) => s.main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);

async function windowUrl(label) {
  return until(async () => {
    const st = (await call('test_window_state', { label })).ok;
    return st?.exists && st.url ? st.url : null;
  });
}

// The peer's answers for the next requests of /api/process, in order.
async function answers(...replies) {
  await s.peer.script({ method: 'POST', path: '/api/process', always: false, replies });
}

async function processRequests() {
  return (await s.peer.requests()).filter((r) => r.path === '/api/process').map((r) => JSON.parse(r.body));
}

async function openManager(context = s.context) {
  assert.deepEqual(await call('show_workflows_window'), { ok: null });
  const page = await openWindow(context, await windowUrl('workflows-manager'), { waitForHello: false });
  await page.waitForSelector('.card');
  return page;
}

// The results page of the window the first run opens; it must listen
// before the run's readiness wait ends.
async function openResults(context = s.context) {
  const page = await openWindow(context, await windowUrl('workflow-results'), { waitForHello: false });
  await page.waitForFunction(() => window.workflowResultsReady === true);
  return page;
}

const statuses = (page) => page.$$eval('#timeline .step', (els) => els.map((e) => e.dataset.status));
const texts = (page) => page.$$eval('#timeline .step', (els) => els.map((e) => e.querySelector('.step-text')?.textContent ?? null));
const waitStatuses = (page, want) => page.waitForFunction((w) => [...document.querySelectorAll('#timeline .step')]
  .map((e) => e.dataset.status).join() === w.join(), want, { timeout: 15000 });
const visible = (page, sel) => page.locator(sel).isVisible();

async function shot(page, name, { theme } = {}) {
  await page.evaluate((th) => {
    if (th) document.documentElement.setAttribute('data-theme', th);
    else document.documentElement.removeAttribute('data-theme');
  }, theme ?? null);
  // Past the colour transitions of the theme change.
  await painted(page);
  await page.screenshot({ path: path.join(ARTIFACTS, `${name}.png`) });
}

test('the manager lists the workflows, filters them, and runs "Email Responder" from its sheet live', async () => {
  const manager = await openManager();
  s.manager = manager;
  assert.deepEqual(await manager.$$eval('.group:not([hidden]) .group-title', (els) => els.map((e) => e.textContent)),
    ['Yours', 'Built in']);
  const names = await manager.$$eval('.card .name', (els) => els.map((e) => e.textContent));
  assert.deepEqual(names, ['Email Responder', 'Four <b>Steps</b>', WEIRD_NAME, 'Meeting Notes Pipeline', 'Email Responder',
    'Translate & Polish']);
  assert.equal(await manager.locator('.card[data-id="user_email"] .tag').textContent(), 'Custom');
  assert.equal(await manager.locator('.card[data-id="meeting_notes"] .tag').count(), 0);
  assert.equal(await manager.locator('.card[data-id="user_four"] .card-icon').textContent(), '⚡');
  assert.deepEqual(await manager.$$eval('.card[data-id="meeting_notes"] .chip', (els) => els.map((e) => e.textContent)),
    ['Summary', 'Action Items', 'Follow-up Email']);
  assert.equal(await manager.evaluate(() => window.__x), undefined);
  await shot(manager, 'workflows-manager-en-dark');
  await shot(manager, 'workflows-manager-en-light', { theme: 'light' });

  // The search covers names and step labels; a group without matches loses
  // its heading; nothing found shows the note.
  const search = [
    ['summ', ['user_email', 'meeting_notes', 'email_responder'], ['Yours', 'Built in']],
    ['  POLISH ', ['translate_polish'], ['Built in']],
    ['<i>three', ['user_four'], ['Yours']],
    ['nothing like this', [], []],
    ['', ['user_email', 'user_four', 'user_weird', 'meeting_notes', 'email_responder', 'translate_polish'],
      ['Yours', 'Built in']],
  ];
  for (const [query, ids, groups] of search) {
    await manager.locator('#search').fill(query);
    assert.deepEqual(await manager.$$eval('.card:not([hidden])', (els) => els.map((e) => e.dataset.id)), ids, query);
    assert.deepEqual(await manager.$$eval('.group:not([hidden]) .group-title', (els) => els.map((e) => e.textContent)),
      groups, query);
    assert.equal(await visible(manager, '#search-empty'), ids.length === 0, query);
  }
  await manager.locator('#search').fill('nothing like this');
  await shot(manager, 'workflows-manager-empty-search-en-dark');
  await manager.locator('#search').fill('');

  // The sheet: spaces only send nothing and keep the focus in the text box.
  await manager.locator('.card[data-id="email_responder"] .chips').click();
  assert.equal(await manager.locator('#sheet-title').textContent(), 'Run workflow: Email Responder');
  assert.equal(await manager.locator('#sheet-desc').textContent(), '2 steps · Thread Summary › Draft Reply');
  assert.equal(await manager.evaluate(() => document.activeElement?.id), 'sheet-text');
  await manager.locator('#sheet-text').fill('   ');
  await manager.keyboard.press('Control+Enter');
  assert.equal(await manager.evaluate(() => document.activeElement?.id), 'sheet-text');
  assert.equal(await manager.locator('#sheet-run').isDisabled(), false);

  const thread = 'Can we ship on Friday?\n- Bob';
  await answers(answer('Bob asks to ship on Friday.', 4000), answer('<img src=x onerror=window.__x=1> Friday works.', 4000));
  const before = (await processRequests()).length;
  await manager.locator('#sheet-text').fill(`  ${thread}  `);
  await manager.keyboard.press('Control+Enter');
  await manager.waitForFunction(() => document.getElementById('sheet-run').disabled);
  const results = s.results;
  // A second Run while the first goes on is ignored.
  await manager.keyboard.press('Control+Enter');
  await manager.locator('#sheet-run').click({ force: true }).catch(() => {});

  await waitStatuses(results, ['running', 'queued']);
  assert.equal(await results.locator('#title').textContent(), 'Email Responder');
  assert.equal(await results.locator('#indicator').textContent(), 'step 1 of 2');
  assert.equal(await results.locator('#source-text').textContent(), thread);
  assert.equal(await results.locator('#meta').textContent(), `2 steps · ${Buffer.byteLength(thread)} chars`);
  assert.equal(await visible(results, '#cancel'), true);
  assert.equal(await visible(results, '#copy-all'), false);
  assert.equal(await visible(results, '#timeline .step[data-status="running"] .progress'), true);
  await shot(results, 'workflow-running-en-dark');
  await shot(results, 'workflow-running-en-light', { theme: 'light' });

  await waitStatuses(results, ['done', 'running']);
  assert.deepEqual(await texts(results), ['Bob asks to ship on Friday.', null]);
  assert.equal(await results.locator('#indicator').textContent(), 'step 2 of 2');
  assert.equal(await visible(results, '#copy-all'), true);

  await waitStatuses(results, ['done', 'done']);
  await results.waitForFunction(() => document.getElementById('cancel').hidden);
  assert.deepEqual(await texts(results), ['Bob asks to ship on Friday.', '<img src=x onerror=window.__x=1> Friday works.']);
  assert.equal(await results.evaluate(() => window.__x), undefined);
  assert.equal(await results.locator('#indicator').textContent(), '');
  assert.equal(await results.locator('#timeline img').count(), 0);
  await shot(results, 'workflow-finished-en-dark');
  await shot(results, 'workflow-finished-en-light', { theme: 'light' });

  // The sheet closed at the run's end, and only the one run reached the service.
  await manager.waitForFunction(() => document.getElementById('sheet').hidden);
  const sent = (await processRequests()).slice(before);
  assert.equal(sent.length, 2);
  assert.deepEqual(sent[0], { mode: 'summarize', text: thread });
  assert.ok(sent[1].text.includes(`Original text:\n${thread}\n\nPrevious result:\nBob asks to ship on Friday.`));

  // The finished run went into the run history.
  const history = await results.evaluate(() => JSON.parse(localStorage.getItem('workflow-run-history')));
  assert.deepEqual(history.map((h) => h.workflow_id), ['email_responder', 'user_weird'], 'newest first');
  assert.deepEqual({ ...history[0], id: undefined, at: undefined }, { workflow_id: 'email_responder',
    workflow_name: 'Email Responder', step_count: 2, source_chars: thread.length, id: undefined, at: undefined });
  assert.match(history[0].id, /^\d+-[0-9a-z]{6}$/);

  // Copy all: the Markdown of the results.
  await results.locator('#copy-all').click();
  assert.equal(await results.locator('#copy-all').textContent(), 'Copied!');
  assert.deepEqual(await results.evaluate(() => window.__written.at(-1)),
    '# Email Responder\n\n## Thread Summary\n\nBob asks to ship on Friday.\n\n## Draft Reply\n\n'
    + '<img src=x onerror=window.__x=1> Friday works.\n');
});

// The built-in workflows' icons and the flags of the translation languages
// are emoji: without a colour emoji font (Debian's fonts-noto-color-emoji,
// which the set-up installs) they would be empty boxes. Each is drawn with
// the page's own font in grey: a colour glyph shows other colours.
test('the built-in workflow icons and the language flags are drawn in colour', async () => {
  const manager = s.manager ?? await openManager();
  const drawn = await manager.evaluate(() => {
    const canvas = document.createElement('canvas');
    canvas.width = 64;
    canvas.height = 64;
    const g = canvas.getContext('2d', { willReadFrequently: true });
    const coloured = (text, font) => {
      g.clearRect(0, 0, 64, 64);
      g.font = font;
      g.fillStyle = '#808080';
      g.textBaseline = 'top';
      g.fillText(text, 4, 4);
      const d = g.getImageData(0, 0, 64, 64).data;
      let n = 0;
      for (let i = 0; i < d.length; i += 4) {
        if (d[i + 3] > 128 && Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]) > 48) n += 1;
      }
      return n;
    };
    const icons = [...document.querySelectorAll('.card[data-id="meeting_notes"] .card-icon, '
      + '.card[data-id="email_responder"] .card-icon, .card[data-id="translate_polish"] .card-icon')];
    const font = icons.length ? getComputedStyle(icons[0]).font : '24px sans-serif';
    return [...icons.map((el) => [el.textContent, coloured(el.textContent, getComputedStyle(el).font)]),
      ...['\u{1F1E9}\u{1F1EA}', '\u{1F1EF}\u{1F1F5}'].map((flag) => [flag, coloured(flag, font)])];
  });
  assert.equal(drawn.length, 5, JSON.stringify(drawn));
  for (const [glyph, pixels] of drawn) assert.ok(pixels > 20, `${glyph} drawn in colour: ${pixels} pixels`);
});

test('a re-run changes that step only; Copy takes the new text', async () => {
  const page = s.results;
  const before = (await processRequests()).length;
  await answers(answer('Bob wants Friday; Ann agrees.', 400));
  // The step re-runs for as long as the answer takes (400 ms): what it shows
  // meanwhile is taken in the page as it changes, by an observer set before
  // the click (read after, on a busy machine the answer had come and the
  // tag had gone).
  await page.evaluate(() => {
    delete window.__rerunTag;
    const timeline = document.getElementById('timeline');
    const watch = new MutationObserver(() => {
      const step = timeline.querySelector('.step[data-index="0"]');
      if (!step?.classList.contains('rerunning') || !step.querySelector('.progress')) return;
      window.__rerunTag = step.querySelector('.tag')?.textContent ?? '(no tag)';
      watch.disconnect();
    });
    watch.observe(timeline, { subtree: true, childList: true, attributes: true, characterData: true });
  });
  await page.locator('#timeline .step[data-index="0"] .rerun').click();
  assert.equal(await (await page.waitForFunction(() => window.__rerunTag)).jsonValue(), 're-running');
  await page.waitForFunction(() => document.querySelector('#timeline .step[data-index="0"] .step-text')
    ?.textContent === 'Bob wants Friday; Ann agrees.');
  assert.deepEqual(await statuses(page), ['done', 'done']);
  assert.equal((await texts(page))[1], '<img src=x onerror=window.__x=1> Friday works.');
  const sent = (await processRequests()).slice(before);
  assert.equal(sent.length, 1, 'the later step is not run again');
  assert.deepEqual(sent[0], { mode: 'summarize', text: 'Can we ship on Friday?\n- Bob' });

  await page.locator('#timeline .step[data-index="0"] .copy').click();
  assert.equal(await page.evaluate(() => window.__written.at(-1)), 'Bob wants Friday; Ann agrees.');

  // A failed re-run keeps the text and says so for a while.
  await s.peer.script({ method: 'POST', path: '/api/process', always: false,
    replies: [{ status: 500, body: '{"error":"boom"}' }] });
  await page.locator('#timeline .step[data-index="1"] .rerun').click();
  await page.waitForSelector('#timeline .step[data-index="1"] .step-note');
  assert.equal(await page.locator('#timeline .step[data-index="1"] .step-note').textContent(),
    'Could not re-run this step. Try again.');
  assert.equal((await texts(page))[1], '<img src=x onerror=window.__x=1> Friday works.');
  assert.equal(await page.locator('#timeline .step[data-index="1"].rerunning').count(), 0);
});

test('the export is written to Downloads, a second click within 6 s shows the folder', async () => {
  const page = s.results;
  await page.locator('#export').click();
  await page.waitForFunction(() => document.getElementById('export').textContent === 'Saved. Open folder');
  const file = path.join(s.downloads, 'Email_Responder.md');
  assert.equal(await page.locator('#export').getAttribute('title'), file);
  assert.match(await readFile(file, 'utf8'), /^# Email Responder\n\n## Thread Summary\n\nBob wants Friday; Ann agrees\.\n/);
  await page.locator('#export').click();
  await until(async () => (await readFile(s.opened, 'utf8').catch(() => '')).includes(s.downloads));
  assert.deepEqual((await readFile(s.opened, 'utf8')).trim().split('\n'), [s.downloads]);
  assert.deepEqual(await readdir(s.downloads), ['Email_Responder.md'], 'the second click saved nothing');
});

test('the same workflow by its shortcut over the editor\'s selection; the earlier banners are gone', async () => {
  const page = s.results;
  // A failure first, so that the window holds a banner.
  await s.peer.script({ method: 'POST', path: '/api/process', always: false,
    replies: [{ status: 500, body: '{"error":"Service unavailable"}' }] });
  assert.equal((await call('execute_workflow', { workflowId: 'user_email', text: 'x' })).err.startsWith('Step 1 failed: '), true);
  await page.waitForSelector('#banners .banner');
  assert.equal(await page.locator('#indicator').textContent(), 'stopped');
  assert.deepEqual(await statuses(page), ['failed', 'queued']);

  const mail = 'Hi team, can the launch move to Monday?';
  await s.control.launch('notepad', { text: `Subject: launch\n\n${mail}\nThanks`, name: 'mail' });
  await s.control.focus('mail');
  assert.equal((await s.control.select('mail', mail)).selected, mail);
  await answers(answer('The team asks to launch on Monday.', 300), answer('Monday is fine.', 300));
  assert.deepEqual(await s.control.press('Ctrl+Alt+E'), { registered: true });
  await page.waitForFunction((m) => document.getElementById('source-text').textContent === m, mail);
  assert.equal(await page.locator('#banners .banner').count(), 0);
  await waitStatuses(page, ['done', 'done']);
  assert.deepEqual(await texts(page), ['The team asks to launch on Monday.', 'Monday is fine.']);
  assert.equal((await s.control.field('mail')).text, `Subject: launch\n\n${mail}\nThanks`);
});

test('a run cancelled half-way stops after the step under way, and says so once', async () => {
  const page = s.results;
  const before = (await processRequests()).length;
  // Only what the run asks for: the second step's answer is held until the
  // cancel has landed.
  await answers(answer('one', 200), { ...answer('two'), held: true });
  const run = call('execute_workflow', { workflowId: 'user_four', text: 'some text' });
  await waitStatuses(page, ['done', 'running', 'queued', 'queued']);
  await page.locator('#cancel').click();
  assert.equal(await page.locator('#cancel').textContent(), 'Cancelling…');
  assert.equal(await page.locator('#cancel').isDisabled(), true);
  await page.waitForFunction(() => document.getElementById('indicator').textContent === 'cancelling…');
  await s.peer.release();
  assert.deepEqual(await run, { err: 'Workflow cancelled' });
  await page.waitForFunction(() => document.getElementById('cancel').hidden);
  assert.equal(await page.locator('#title').textContent(), 'Four <b>Steps</b> (partial)');
  assert.equal(await page.locator('#indicator').textContent(), 'stopped');
  assert.deepEqual(await statuses(page), ['done', 'failed', 'queued', 'queued']);
  assert.deepEqual(await page.$$eval('#banners .banner-text', (els) => els.map((e) => e.textContent)),
    ['Workflow cancelled.']);
  assert.equal((await processRequests()).length - before, 2, 'no step after the cancel');
});

test('a step failing at 3 of 4 shows the partial banner; labels with markup stay text', async () => {
  const page = s.results;
  await answers(answer('one', 100), answer('two', 100), { status: 500, body: '{"error":"Rate limited"}', delay_ms: 100 });
  const reply = await call('execute_workflow', { workflowId: 'user_four', text: 'some text' });
  assert.match(reply.err, /^Step 3 failed: /);
  // The run before ended "stopped" with the same title: the page has drawn
  // this run once its steps show this run's end (the events travel to the
  // page apart from the reply, and are drawn in the page's next frame).
  await waitStatuses(page, ['done', 'done', 'failed', 'queued']);
  await page.waitForFunction(() => document.getElementById('indicator').textContent === 'stopped');
  assert.equal(await page.locator('#title').textContent(), 'Four <b>Steps</b> (partial)');
  assert.deepEqual(await statuses(page), ['done', 'done', 'failed', 'queued']);
  const banners = await page.$$eval('#banners .banner-text', (els) => els.map((e) => e.textContent));
  assert.equal(banners.length, 1);
  assert.equal(banners[0], reply.err);
  assert.equal(await page.locator('#timeline .step[data-index="2"] .step-label').textContent(), '<i>Three</i>');
  assert.equal(await page.locator('#timeline i, #title b').count(), 0);
  assert.equal(await visible(page, '#export'), true);
  await shot(page, 'workflow-failed-en-dark');
  await shot(page, 'workflow-failed-en-light', { theme: 'light' });
});

test('export names with slashes, control characters and 300 bytes become a short plain file name', async () => {
  const page = s.results;
  await answers(answer('only'));
  assert.deepEqual(await call('execute_workflow', { workflowId: 'user_weird', text: 'x' }), { ok: null });
  await waitStatuses(page, ['done']);
  assert.equal(await page.locator('#title').textContent(), WEIRD_NAME);
  await page.locator('#export').click();
  await page.waitForFunction(() => document.getElementById('export').textContent === 'Saved. Open folder');
  const names = await readdir(s.downloads);
  assert.ok(names.includes('Q3_plan_notes_.md'), names.join());
  assert.equal(await page.locator('#export').getAttribute('title'), path.join(s.downloads, 'Q3_plan_notes_.md'));
  assert.match(await readFile(path.join(s.downloads, 'Q3_plan_notes_.md'), 'utf8'), /^# Q3\/plan\\notes\u0007\u202E:é+\n/);
});

test('"New workflow" opens the dashboard; the manager and results in Arabic', async () => {
  const manager = s.manager;
  await manager.locator('#new').click();
  await until(async () => (await readFile(s.opened, 'utf8')).includes('/dashboard/workflows'));
  assert.equal((await readFile(s.opened, 'utf8')).trim().split('\n').at(-1), `${s.peer.origin}/dashboard/workflows`);

  const arabic = await s.browser.newContext({ locale: 'ar-EG', viewport: { width: 560, height: 620 } });
  await recordWebClipboard(arabic);
  const m = await openManager(arabic);
  assert.equal(await m.evaluate(() => document.documentElement.dir), 'rtl');
  await shot(m, 'workflows-manager-ar-dark');
  await m.locator('.card[data-id="meeting_notes"]').click();
  await m.locator('#sheet-text').fill('ملاحظات الاجتماع');
  await shot(m, 'workflows-manager-sheet-ar-light', { theme: 'light' });
  await m.keyboard.press('Escape');
  assert.equal(await m.locator('#sheet').isHidden(), true);

  const r = await openWindow(arabic, await windowUrl('workflow-results'), { waitForHello: false });
  await r.waitForFunction(() => window.workflowResultsReady === true);
  await answers(answer('ملخص', 900), answer('مسودة الرد', 900));
  const run = call('execute_workflow', { workflowId: 'email_responder', text: 'مرحبا، هل يمكننا الشحن يوم الجمعة؟' });
  await waitStatuses(r, ['running', 'queued']);
  await shot(r, 'workflow-running-ar-dark');
  await waitStatuses(r, ['done', 'done']);
  await run;
  await shot(r, 'workflow-finished-ar-light', { theme: 'light' });
  await answers(answer('one'), answer('two'), { status: 500, body: '{"error":"Rate limited"}' });
  await call('execute_workflow', { workflowId: 'user_four', text: 'نص' });
  await waitStatuses(r, ['done', 'done', 'failed', 'queued']);
  await shot(r, 'workflow-failed-ar-dark');
  await arabic.close();
});

test('a progress event beyond the known rows appends rows that carry its label', async () => {
  // The window's page afresh: the Arabic one before took its connection.
  const page = await openResults();
  const emit = (event, payload) => call('test_emit', { event, payload, label: 'workflow-results' });
  const labels = () => page.$$eval('#timeline .step .step-label', (els) => els.map((e) => e.textContent));
  await emit('workflow-started', { workflow_id: 'user_labels', workflow_name: 'Labels', steps: ['Outline'],
    total_steps: 1, source_chars: 3, source_preview: 'abc', source_text: 'abc' });
  await page.waitForFunction(() => document.getElementById('title').textContent === 'Labels');
  assert.equal(await page.locator('#timeline .step').count(), 1);
  const rows = [
    { progress: { step: 2, total: 4, label: 'Polish' },
      labels: ['Outline', 'Polish', 'Polish', 'Polish'], statuses: ['done', 'running', 'queued', 'queued'] },
    // Without a label the new row is worded by its number.
    { progress: { step: 3, total: 5, label: '' },
      labels: ['Outline', 'Polish', 'Polish', 'Polish', 'Step 5'], statuses: ['done', 'done', 'running', 'queued', 'queued'] },
  ];
  for (const row of rows) {
    assert.deepEqual(await emit('workflow-progress', row.progress), { ok: null });
    await waitStatuses(page, row.statuses);
    assert.deepEqual(await labels(), row.labels, JSON.stringify(row.progress));
  }
  await shot(page, 'workflow-appended-labels');
  assert.deepEqual(page.errors, []);
});

test('a redraw leaves the texts that did not change as they were', async () => {
  const page = await openResults();
  const emit = (event, payload) => call('test_emit', { event, payload, label: 'workflow-results' });
  await emit('workflow-started', { workflow_id: 'user_burst', workflow_name: 'Burst', steps: ['One', 'Two', 'Three'],
    total_steps: 3, source_chars: 3, source_preview: 'abc', source_text: 'abc' });
  await page.waitForFunction(() => document.getElementById('title').textContent === 'Burst');
  // The source preview and the title keep their nodes through the redraws.
  await page.evaluate(() => {
    window.keptNodes = [document.getElementById('source-text').firstChild, document.getElementById('title').firstChild];
  });
  // Events that come together, as a step's end and the next one's start do.
  await Promise.all([
    emit('workflow-step-complete', { step_index: 0, label: 'One', text: 'first', run_id: 1 }),
    emit('workflow-progress', { step: 2, total: 3, label: 'Two' }),
    emit('workflow-step-complete', { step_index: 1, label: 'Two', text: 'second', run_id: 1 }),
  ]);
  await waitStatuses(page, ['done', 'done', 'running']);
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  assert.ok(await page.evaluate(() => window.keptNodes.every((n) => n.isConnected)), 'the unchanged texts were not set again');
  assert.deepEqual(await page.$$eval('#timeline .step-text', (els) => els.map((e) => e.textContent)), ['first', 'second']);
  assert.deepEqual(page.errors, []);
});

test('both pages from the keyboard: arrows and Enter to a sheet, Escape out of it and then the window', async () => {
  const manager = await openManager();
  await manager.locator('#search').focus();
  await manager.keyboard.press('ArrowDown');
  await manager.keyboard.press('ArrowDown');
  assert.equal(await manager.evaluate(() => document.activeElement.closest('.card')?.dataset.id), 'user_four');
  await manager.keyboard.press('Enter');
  assert.equal(await manager.locator('#sheet-title').textContent(), 'Run workflow: Four <b>Steps</b>');
  assert.equal(await manager.evaluate(() => document.activeElement?.id), 'sheet-text');
  // Tab stays inside the sheet.
  for (let i = 0; i < 4; i += 1) await manager.keyboard.press('Tab');
  assert.equal(await manager.evaluate(() => Boolean(document.activeElement?.closest('#sheet'))), true);
  await manager.keyboard.press('Escape');
  assert.equal(await manager.locator('#sheet').isHidden(), true);
  assert.equal(await manager.evaluate(() => document.activeElement.closest('.card')?.dataset.id), 'user_four');
  // Enter in the search opens the first card shown.
  await manager.locator('#search').fill('polish');
  await manager.locator('#search').press('Enter');
  assert.equal(await manager.locator('#sheet-title').textContent(), 'Run workflow: Translate & Polish');
  await manager.keyboard.press('Escape');
  await manager.keyboard.press('Escape');
  await until(async () => !(await call('test_window_state', { label: 'workflows-manager' })).ok.exists);

  const results = await openWindow(s.context, await windowUrl('workflow-results'), { waitForHello: false });
  await results.waitForFunction(() => window.workflowResultsReady === true);
  await answers(answer('one'), answer('two'), answer('three'), answer('four'));
  assert.deepEqual(await call('execute_workflow', { workflowId: 'user_four', text: 'keys' }), { ok: null });
  await waitStatuses(results, ['done', 'done', 'done', 'done']);
  await results.keyboard.press('Tab');
  assert.equal(await results.evaluate(() => document.activeElement?.className), 'win-ctrl win-ctrl-close');
  await results.keyboard.press('Tab');
  assert.equal(await results.evaluate(() => document.activeElement?.className), 'button copy');
  await results.keyboard.press('Enter');
  assert.equal(await results.evaluate(() => window.__written.at(-1)), 'one');
  await results.keyboard.press('Escape');
  await until(async () => !(await call('test_window_state', { label: 'workflow-results' })).ok.exists);
});

test('a results page that loads after the run stopped waiting for it draws the run as it ended', async () => {
  // No results window now (the last test closed it): the run builds one and
  // waits 2.5 s for its page, which comes only after the run ended.
  await answers(answer('one'), answer('two'), { status: 500, body: '{"error":"Rate limited"}' });
  const reply = await call('execute_workflow', { workflowId: 'user_four', text: 'late' });
  assert.match(reply.err, /^Step 3 failed: /);
  assert.match(await s.app.log(), /\[workflow\] results window ready=false/);
  for (const [theme, locale] of [['dark', 'en-US'], ['light', 'en-US'], ['dark', 'ar-EG'], ['light', 'ar-EG']]) {
    const context = await s.browser.newContext({ locale, viewport: { width: 560, height: 620 } });
    const page = await openWindow(context, await windowUrl('workflow-results'), { waitForHello: false });
    await page.waitForFunction(() => window.workflowResultsReady === true);
    await waitStatuses(page, ['done', 'done', 'failed', 'queued']);
    assert.deepEqual(await page.evaluate(() => ({
      loading: !document.getElementById('loading').hidden,
      cancel: !document.getElementById('cancel').hidden,
      banners: [...document.querySelectorAll('#banners .banner-text')].map((e) => e.textContent),
      texts: [...document.querySelectorAll('#timeline .step-text')].map((e) => e.textContent),
    })), { loading: false, cancel: false, banners: [reply.err], texts: ['one', 'two'] }, locale);
    if (locale === 'en-US') {
      assert.equal(await page.locator('#indicator').textContent(), 'stopped');
      assert.equal(await page.locator('#title').textContent(), 'Four <b>Steps</b> (partial)');
    }
    await shot(page, `workflow-late-${locale.slice(0, 2)}-${theme}`, { theme });
    assert.deepEqual(page.errors, []);
    await context.close();
  }
});
