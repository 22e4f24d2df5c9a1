// The quick-actions pop-up's two figures, against the real program in test
// mode with the loopback peer as the own AI service:
//  - from the shortcut press to the page's first frame showing the captured
//    text, split into the back end's part (the press until the window exists
//    with its address: its build, the capture and the waits the window
//    keeps) and the page's part (navigation to that frame), beside a bare
//    page's first frame measured in the same run;
//  - the script time of each reveal frame while a 5,000-character answer
//    streams in (every animation-frame callback timed in the page).
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/actions_popup.mjs [runs]
import { startRoad } from '../../tests/e2e/harness.mjs';
import { measurePageLoad } from '../../tests/e2e/page-load.mjs';

const runs = Number(process.argv[2] ?? 5);
const KEYS = 'Ctrl+Alt+Q';
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const answer = 'The quick brown fox jumps over the lazy dog. '.repeat(112).slice(0, 5000);
const pieces = [];
for (let i = 0; i < answer.length; i += 50) {
  pieces.push({ data: `data: ${JSON.stringify({ chunk: answer.slice(i, i + 50) })}\n\n`, delay_ms: 4 });
}
pieces.push({ data: 'data: {"done":true,"creditsRemaining":1}\n\n' });

const road = await startRoad([{
  method: 'POST', path: '/api/process', always: true,
  replies: [{ status: 200, headers: { 'Content-Type': 'text/event-stream' }, pieces }],
}]);
const { control } = road;
const call = (cmd, args) => road.main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);

// Marks the first frame after the page shows the input view, and times
// every animation-frame callback.
function probe() {
  window.frameCosts = [];
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((ts) => {
    const t0 = performance.now();
    cb(ts);
    window.frameCosts.push(performance.now() - t0);
  });
  const watch = () => {
    const panel = document.getElementById('panel');
    if (!panel) return;
    new MutationObserver(() => {
      if (panel.dataset.view === 'input' && window.capturedPaintMs === undefined) {
        raf(() => setTimeout(() => { window.capturedPaintMs = performance.now(); }, 0));
      }
    }).observe(panel, { attributes: true, attributeFilter: ['data-view'] });
  };
  document.addEventListener('DOMContentLoaded', watch);
}

try {
  await control.signIn('bench-token');
  await control.bindShortcut(KEYS, 'actions');
  const bare = await measurePageLoad(road.browser, road.app.origin, 'en-US', { pagePath: '/test/bare.html', runs });
  const context = await road.browser.newContext({ viewport: { width: 400, height: 640 } });
  const backEnd = [];
  const pagePart = [];
  const frames = [];
  let lastUrl = null;
  for (let run = 0; run < runs; run += 1) {
    await control.launch('notepad', { text: `teh cat ${run}`, name: `editor${run}` });
    await control.focus(`editor${run}`);
    await control.select(`editor${run}`, `teh cat ${run}`);
    const t0 = performance.now();
    await control.press(KEYS);
    const state = await control.until(async () => {
      const s = (await call('test_window_state', { label: 'actions' })).ok;
      return s && s.exists && s.url && s.url !== lastUrl ? s : null;
    }, { every: 2 });
    lastUrl = state.url;
    backEnd.push(performance.now() - t0);
    const page = await context.newPage();
    await page.addInitScript(probe);
    await page.goto(state.url);
    await page.waitForFunction(() => window.capturedPaintMs !== undefined, null, { timeout: 10000 });
    pagePart.push(await page.evaluate(() => window.capturedPaintMs));
    if (run === 0) {
      await page.evaluate(() => { window.frameCosts = []; });
      await page.keyboard.press('Enter');
      await page.waitForFunction((n) => document.getElementById('result-area').textContent.length === n
        && !document.getElementById('panel').hasAttribute('data-streaming'), answer.length, { timeout: 20000 });
      frames.push(...await page.evaluate(() => window.frameCosts));
    }
    await page.close();
  }
  // Typing into the field over a list of 214 actions (200 custom ones).
  const modes = Array.from({ length: 200 }, (_, i) => ({ value: `custom_${i}`, label: `My action number ${i}`, custom: true }));
  await control.launch('notepad', { text: 'teh cat', name: 'filter' });
  await control.focus('filter');
  await control.select('filter', 'teh cat');
  await control.press(KEYS);
  const state = await control.until(async () => {
    const s = (await call('test_window_state', { label: 'actions' })).ok;
    return s && s.exists && s.url && s.url !== lastUrl ? s : null;
  });
  const page = await context.newPage();
  await page.addInitScript((list) => localStorage.setItem('cached-modes', list), JSON.stringify(modes));
  await page.goto(state.url);
  await page.waitForFunction(() => document.getElementById('panel').dataset.view === 'input');
  const keystrokes = await page.evaluate(async () => {
    const prompt = document.getElementById('prompt');
    const out = [];
    for (let round = 0; round < 5; round += 1) {
      for (const ch of 'number 19') {
        prompt.value += ch;
        const t0 = performance.now();
        prompt.dispatchEvent(new Event('input', { bubbles: true }));
        out.push(performance.now() - t0);
        await new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
      }
      prompt.value = '';
      prompt.dispatchEvent(new Event('input', { bubbles: true }));
    }
    return out;
  });
  await page.close();

  const ratio = median(pagePart) / bare.median;
  console.log(`bare page first frame: median ${bare.median.toFixed(1)} ms over ${runs} loads`);
  console.log(`actions page, navigation to the captured text on screen: median ${median(pagePart).toFixed(1)} ms ` +
    `(${ratio.toFixed(2)}x the bare page)`);
  console.log(`back end, shortcut press to the window with its address: median ${median(backEnd).toFixed(1)} ms`);
  console.log(`shortcut press to the captured text on screen: median ${(median(backEnd) + median(pagePart)).toFixed(1)} ms`);
  const sorted = [...frames].sort((a, b) => a - b);
  console.log(`reveal of a 5,000-character answer: ${frames.length} frames, script per frame median ` +
    `${median(frames).toFixed(2)} ms, 95th ${sorted[Math.floor(sorted.length * 0.95)].toFixed(2)} ms, ` +
    `max ${sorted.at(-1).toFixed(2)} ms; ${frames.filter((f) => f >= 2).length} frames of 2 ms or more`);
  const keys = [...keystrokes].sort((a, b) => a - b);
  console.log(`filtering 214 actions: ${keys.length} keystrokes, median ${median(keys).toFixed(2)} ms, ` +
    `95th ${keys[Math.floor(keys.length * 0.95)].toFixed(2)} ms (script and the layout it forces)`);
} finally {
  await road.stop();
}
