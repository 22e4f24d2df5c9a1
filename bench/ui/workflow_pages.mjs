// The workflow pages against the real program in test mode, in headless
// Chromium, with the loopback peer as the own service:
// - the manager's and the results page's first translated frame after a
//   fresh load, and the manager's first frame with its 504 cards (the list
//   comes from the back end, which asks the service first), beside a bare
//   page's first frame in the same run;
// - the manager's search over 500 workflows: the script of each key's
//   filter (its `workflows-filter` measure) and the main-thread work of the
//   whole key (style and layout included);
// - a 50-step run streaming into the open results window (after a short
//   first run built it): the script of each event's redraw (`workflow-draw`),
//   and the long animation frames (over 16 ms) the page had while the run
//   went on; then the redraw of a new 50-step run's start into that page.
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/workflow_pages.mjs [runs]
import { mkdtemp, mkdir, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, startPeer, openControl, launchBrowser, openWindow, withPage, until } from '../../tests/e2e/harness.mjs';
import { measurePageLoad } from '../../tests/e2e/page-load.mjs';

const runs = Number(process.argv[2] ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const max = (xs) => Math.max(...xs);

const step = (i) => ({ mode: 'custom', custom_prompt: `Step ${i}:\n\n{{text}}`, input_source: 'previous_step',
  output_label: `Step ${i + 1} of the long one` });
const workflows = [{ id: 'user_long', name: 'Fifty steps', icon: '🧪', description: '', hotkey: null,
  steps: Array.from({ length: 50 }, (_, i) => step(i)) }];
const words = ['Summary', 'Reply', 'Translate', 'Polish', 'Bullets', 'Action items', 'Tone', 'Shorten'];
for (let i = 0; i < 500; i += 1) {
  workflows.push({ id: `user_${i}`, name: `Workflow ${i} ${words[i % 8]}`, icon: '⚙', description: '', hotkey: null,
    steps: [0, 1, 2].map((k) => ({ mode: 'summarize', custom_prompt: null, input_source: 'original_text',
      output_label: `${words[(i + k) % 8]} ${i}` })) });
}

const dataRoot = await mkdtemp(path.join(tmpdir(), 'twk-bench-'));
await mkdir(path.join(dataRoot, 'tarnwick-ai'));
await writeFile(path.join(dataRoot, 'tarnwick-ai', 'user-workflows.json'), JSON.stringify(workflows, null, 2));
const answer = `${'A paragraph of the answer, long enough to wrap over a few lines of the timeline. '.repeat(6)}`;
const peer = await startPeer([{ method: 'POST', path: '/api/process', always: true,
  replies: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify({ result: answer }),
    delay_ms: 15 }] }]);
const app = await startApp([`--ai-origin=${peer.origin}`], { dataRoot });
const control = await openControl(app);
const browser = await launchBrowser();

try {
  const context = await browser.newContext({ viewport: { width: 560, height: 620 } });
  const main = await openWindow(context, withPage(app.mainUrl, '/test/bridge.html'));
  const call = (cmd, args = {}) => main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);
  const windowUrl = (label) => until(async () => {
    const st = (await call('test_window_state', { label })).ok;
    return st?.exists && st.url ? st.url : null;
  });
  await control.signIn('bench');

  const bare = await measurePageLoad(browser, app.origin, 'en-US', { pagePath: '/test/bare.html', runs });

  // The manager: fresh loads to the first painted list of 503 cards.
  await call('show_workflows_window');
  const managerUrl = await windowUrl('workflows-manager');
  const managerTimes = [];
  const managerTranslated = [];
  let manager;
  for (let i = 0; i < runs; i += 1) {
    manager = await openWindow(context, managerUrl, { waitForHello: false });
    await manager.waitForFunction(() => window.workflowsPaintedMs !== undefined);
    managerTimes.push(await manager.evaluate(() => window.workflowsPaintedMs));
    managerTranslated.push(await manager.evaluate(() => window.workflowsTranslatedMs));
    if (i < runs - 1) await manager.close();
  }
  const cards = await manager.locator('.card').count();

  // Keys in the search field.
  const cdp = await context.newCDPSession(manager);
  await cdp.send('Performance.enable');
  const mainThread = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
    return (m.ScriptDuration + m.RecalcStyleDuration + m.LayoutDuration) * 1000;
  };
  await manager.locator('#search').focus();
  const keys = 'reply 4';
  const before = await mainThread();
  for (const ch of keys) {
    await manager.keyboard.type(ch);
    await manager.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  }
  const keyWork = (await mainThread()) - before;
  const filters = await manager.evaluate(() => performance.getEntriesByName('workflows-filter').slice(1).map((m) => m.duration));
  const shown = await manager.locator('.card:not([hidden])').count();

  // The results window, built by a short first run (a page that opens after
  // the run's short wait for it misses its start), then the 50-step run.
  const warm = call('execute_workflow', { workflowId: 'user_0', text: 'The source text of the first run.' });
  const results = await openWindow(context, await windowUrl('workflow-results'), { waitForHello: false });
  await results.waitForFunction(() => window.workflowResultsReady === true);
  await warm;
  await results.evaluate(() => {
    window.longFrames = [];
    try {
      new PerformanceObserver((list) => {
        for (const e of list.getEntries()) window.longFrames.push({ start: e.startTime, duration: e.duration });
      }).observe({ type: 'long-animation-frame', buffered: false });
    } catch (_) { window.longFrames = null; }
    window.frameGaps = [];
    let last = performance.now();
    const tick = (now) => {
      window.frameGaps.push(now - last);
      last = now;
      if (!window.stopFrames) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
  const outcome = await call('execute_workflow', { workflowId: 'user_long', text: 'The source text of the long run.' });
  await results.waitForFunction(() => document.querySelectorAll('#timeline .step[data-status="done"]').length === 50);
  await results.evaluate(() => { window.stopFrames = true; });
  const draws = await results.evaluate(() => performance.getEntriesByName('workflow-draw').map((m) => m.duration));
  // The frames of the run: from its first event on (the page's own start
  // before it is the first paint's business, measured below).
  const longFrames = await results.evaluate(() => {
    if (window.longFrames === null) return null;
    const from = performance.getEntriesByName('workflow-draw')[0]?.startTime ?? 0;
    return window.longFrames.filter((f) => f.start + f.duration >= from).map((f) => f.duration);
  });
  const gaps = await results.evaluate(() => window.frameGaps.slice(1));

  // A new run of 50 steps into the page that drew one: all 50 blocks again.
  const startDraws = [];
  const labels = workflows[0].steps.map((st) => st.output_label);
  for (let i = 0; i < runs; i += 1) {
    await call('test_emit', { event: 'workflow-started', label: 'workflow-results', payload: { run_id: 100 + i,
      workflow_id: 'user_long', workflow_name: 'Fifty steps', total_steps: 50, source_chars: 10,
      source_preview: 'x', source_text: 'x', steps: labels } });
    await results.waitForFunction((id) => document.querySelectorAll('#timeline .step[data-status="queued"]').length === 49
      && performance.getEntriesByName('workflow-draw').length === 1, null);
    startDraws.push(await results.evaluate(() => performance.getEntriesByName('workflow-draw')[0].duration));
    await call('test_emit', { event: 'workflow-error', label: 'workflow-results', payload: { message: 'x' } });
  }

  const resultTimes = [];
  const resultsUrl = await windowUrl('workflow-results');
  for (let i = 0; i < runs; i += 1) {
    const page = await openWindow(context, resultsUrl, { waitForHello: false });
    await page.waitForFunction(() => window.workflowResultsPaintedMs !== undefined);
    resultTimes.push(await page.evaluate(() => window.workflowResultsPaintedMs));
    await page.close();
  }

  console.log(`bare page: first frame median ${bare.median.toFixed(1)} ms over ${runs} fresh loads`);
  console.log(`manager: first translated frame (the loading note) median ${median(managerTranslated).toFixed(1)} ms ` +
    `(${(median(managerTranslated) / bare.median).toFixed(2)}x the bare page)`);
  console.log(`manager: first painted list of ${cards} cards median ${median(managerTimes).toFixed(1)} ms ` +
    `(${(median(managerTimes) / bare.median).toFixed(2)}x the bare page)`);
  console.log(`results page: first translated frame median ${median(resultTimes).toFixed(1)} ms ` +
    `(${(median(resultTimes) / bare.median).toFixed(2)}x the bare page)`);
  console.log(`manager search over ${cards} workflows: filter script per key median ${median(filters).toFixed(2)} ms, ` +
    `max ${max(filters).toFixed(2)} ms; main-thread work per key ${(keyWork / keys.length).toFixed(2)} ms ` +
    `(${keys.length} keys, ${shown} cards left)`);
  console.log(`50-step run (${JSON.stringify(outcome)}): ${draws.length} redraws, script per redraw median ` +
    `${median(draws).toFixed(2)} ms, max ${max(draws).toFixed(2)} ms; long animation frames over 16 ms: ` +
    `${longFrames === null ? 'not observable' : `${longFrames.filter((d) => d > 16).length}` +
      (longFrames.length ? ` (longest ${max(longFrames).toFixed(1)} ms)` : '')}; frame gaps median ` +
    `${median(gaps).toFixed(1)} ms, ${gaps.filter((g) => g > 18.7).length} of ${gaps.length} over 18.7 ms`);
  console.log(`a new 50-step run drawn into the open page: script median ${median(startDraws).toFixed(2)} ms, ` +
    `max ${max(startDraws).toFixed(2)} ms (${runs} runs)`);
} finally {
  control.end();
  await browser.close();
  await app.stop();
  await peer.stop();
}
