// Long answers reach every page that shows them whole: 100 KB of words and
// single runs without a space of 20 KB and 100 KB (a base64 blob), streamed
// into the result window (the quick-actions pop-up's case is in
// actions_page.test.mjs: it takes only a stream it asked for), answered in the
// launcher chat, and as a step output of the workflow results page. Only
// the arrival is asserted; how fast is bench/ui/long_answers.mjs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startRoad, openWindow } from './harness.mjs';
import { ANSWERS } from './long-answers.mjs';

let road;
const call = (cmd, args = {}) => road.main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);


before(async () => {
  road = await startRoad([]);
  await road.control.signIn('e2e-token');
});
after(async () => {
  assert.equal(await road?.stop(), 0, 'the back end quits cleanly on SIGTERM');
});

async function openBuilt(label, page) {
  const built = await call('test_build_window', { label, page });
  assert.ok(built.ok !== undefined, `build ${label}: ${built.err}`);
  const state = await road.control.until(async () => {
    const st = (await call('test_window_state', { label })).ok;
    return st?.exists && st.url ? st : null;
  });
  const p = await openWindow(road.main.context(), state.url, { waitForHello: false });
  await p.setViewportSize({ width: 560, height: 520 });
  return p;
}

const emit = (label, event, payload) => call('test_emit', { event, payload, label });

// The answer streamed in four chunks, then its end.
async function stream(label, answer, mode) {
  await emit(label, 'ai-result-stream-start', { prompt: 'p', mode });
  for (const part of [0.1, 0.4, 0.7]) {
    await emit(label, 'stream-chunk', { accumulated: answer.slice(0, Math.floor(answer.length * part)) });
  }
  await emit(label, 'ai-result-stream-done', { prompt: 'p', result: answer, mode });
}

const textOf = (page, selector) => page.evaluate((s) => document.querySelector(s)?.textContent ?? '', selector);

test('the result window shows each long answer whole', async () => {
  const page = await openBuilt('ai-result', 'ai-result.html');
  await page.waitForFunction(() => document.getElementById('copy').textContent !== '');
  for (const [name, answer] of ANSWERS) {
    await stream('ai-result', answer, 'ask');
    await page.waitForFunction((n) => document.getElementById('result').textContent.length === n &&
      !document.getElementById('result').classList.contains('streaming'), answer.length, { timeout: 60_000 });
    assert.equal(await textOf(page, '#result'), answer, name);
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the workflow results page shows each long step output whole', async () => {
  const page = await openBuilt('workflow-results', 'workflow-results.html');
  await page.waitForFunction(() => window.workflowResultsReady === true);
  await emit('workflow-results', 'workflow-started', {
    workflow_id: 'w', workflow_name: 'Long', steps: ANSWERS.map(([n]) => n), total_steps: ANSWERS.length,
    source_text: 'x', source_preview: 'x', source_chars: 1,
  });
  for (const [i, [label, answer]] of ANSWERS.entries()) {
    await emit('workflow-results', 'workflow-step-complete', { step_index: i, label, text: answer, run_id: 1 });
  }
  await page.waitForFunction((n) => document.querySelectorAll('.step-text').length === n, ANSWERS.length,
    { timeout: 60_000 });
  const shown = await page.$$eval('.step-text', (els) => els.map((e) => e.textContent));
  assert.deepEqual(shown.map((s) => s.length), ANSWERS.map(([, a]) => a.length));
  for (const [i, [name, answer]] of ANSWERS.entries()) assert.equal(shown[i], answer, name);
  assert.deepEqual(page.errors, []);
  await page.close();
});

test('the launcher chat shows each long answer whole', async () => {
  for (const [, answer] of ANSWERS) {
    const res = await fetch(`${road.peer.origin}/__peer/script`, {
      method: 'POST',
      body: JSON.stringify({ method: 'POST', path: '/api/process', always: false, replies: [
        { status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ result: answer, creditsRemaining: 40 }) },
      ] }),
    });
    assert.ok(res.ok);
  }
  const windowState = async () => (await call('test_window_state', { label: 'palette' })).ok;
  // Each answer in a chat of its own: a chat sends its earlier turns along,
  // and two of these together pass the service's length limit.
  for (const [name, answer] of ANSWERS) {
    assert.deepEqual(await call('show_launcher'), { ok: null });
    const state = await road.control.until(async () => {
      const st = await windowState();
      return st?.exists && st.url ? st : null;
    });
    const page = await openWindow(road.main.context(), state.url, { waitForHello: false });
    await page.setViewportSize({ width: 600, height: 460 });
    await page.waitForFunction(() => window.launcherPaintedMs !== undefined);
    await page.locator('#query').fill('Give me a long answer');
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => document.querySelector('.message.ai') !== null && !document.querySelector('.caret'),
      null, { timeout: 60_000 });
    const got = await page.locator('.message.ai').textContent();
    assert.equal(got.length, answer.length, `${name}: ${got.slice(0, 80)}`);
    assert.equal(got, answer, name);
    assert.deepEqual(page.errors, []);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await road.control.until(async () => !(await windowState()).exists);
    await page.close();
  }
});
