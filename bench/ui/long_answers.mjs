// Long answers on the pages that show them, in headless Chromium against the
// real program in test mode: 100 KB of words and single runs without a space
// of 20 KB and 100 KB. For each page and answer:
// - from the stream's last byte (its end event) to the whole answer shown,
//   beside the reveal frames the pace needs (each frame a tenth of the rest,
//   at least one character, at 60 frames a second) plus 0.5 s;
// - the longest animation frame while it streams (script, style, layout and
//   paint of one frame, from the browser's long-animation-frame entries).
// The anchor, in the same browser and run: a bare page revealing the same
// answer into one block by rebuilding its text each frame (the old way), and
// into pieces appended to (the way of the pages).
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/long_answers.mjs
//
// Figures (ms from the last byte to the whole answer shown / longest frame,
// "-" for none over 50 ms; the goal: within the reveal frames + 0.5 s, that is
// 2050 / 1800 / 2050 ms for the three answers):
//   load 7, same run      100 KB words   20 KB run   100 KB run
//   bare, rebuilt (old)   2885 / 54      1287 / -    2264 / -
//   bare, pieces          1531 / -       1276 / -    1532 / -
//   result window         1663 / 122     1315 / -    1597 / -
//   quick actions         1773 / 181     1373 / 103  1721 / -
//   workflow results       280 / 141      113 / -     102 / -   (shown whole on arrival)
//   launcher chat         1990 / -       1948 / -    2014 / -   (its own pace, 120 frames)
//   load 5.2, 2026-12-15: bare rebuilt 4175 / 101 (one run: 1301 / -, 2302 / -);
//   pieces 1532, 1279, 1529 (no frame over 50 ms); result window 1577, 1314,
//   1608; quick actions 1621, 1372 / 95, 1799 / 120 (the stream's start: 77
//   and 105 ms of the first message's script, 34 and 43 of it forced layout);
//   workflow results shown 148, 37, 92 ms after the last byte (one frame of
//   71 ms wall, 20 ms of work); launcher chat whole 1990-2005 ms after its
//   answer, no frame over 50 ms.
//   load 52, same run: bare rebuilt 15024 / 1260, 3631 / 431, 11906 / 677;
//   bare pieces 1636 / -, 1314 / -, 1806 / 167; the pages 1.5-3.9 s, frames
//   up to 574 ms (the load-52 page figures are of the first version, before
//   the quick-actions pop-up kept a finished stream's blocks).
// On a busy machine a frame's wall time holds the time its thread waited for
// a core (frames of 100-390 ms with 1 ms of script and layout), so each
// frame's own work is given beside it: its scripts plus its style, layout
// and paint (the goal: none over 50 ms). The quick-actions pop-up is run
// from the shortcut over a selected text (it takes only a stream it asked
// for). Load 27-30, the same run, ms to whole / most work in one frame:
//                         100 KB words   20 KB run    100 KB run
//   result window         1669 / 1       1358 / 0     1684 / 48
//   quick actions         2167 / 130     1787 / 133   2172 / 153
//   workflow results       999 / 310      201 / 21     144 / 0    (shown whole on arrival)
//   launcher chat         2138 / 94      2384 / 60    1994 / 32  (its own pace)
// Before the finished pieces were laid out only in view and the pop-up's
// reveal appended without reading the answer again (load 26, the same
// bench): the pop-up's reveal frames 114 ms of script on the 100 KB words
// (39 of it forced layout), the workflow results page 439 ms of style and
// layout for the 100 KB words step. What stays over 50 ms in the pop-up is
// the stream's start (its view switch lays the pop-up out, 45-124 ms of
// forced layout at that load, the same for every answer), in the workflow
// results page the 100 KB step's arrival (109 ms of script, 155 ms of
// style, layout and paint), and in the launcher chat frames of the first
// layout of a piece.
import { readFileSync } from 'node:fs';
import { startRoad, openWindow } from '../../tests/e2e/harness.mjs';
import { ANSWERS } from '../../tests/e2e/long-answers.mjs';


function revealFrames(n) {
  let shown = 0;
  let frames = 0;
  while (shown < n) {
    shown = Math.min(n, shown + Math.max(1, Math.ceil((n - shown) / 10)));
    frames += 1;
  }
  return frames;
}

const road = await startRoad([]);
const call = (cmd, args = {}) => road.main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);
const emit = (label, event, payload) => call('test_emit', { event, payload, label });
const load = readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// Collects, from now on, the longest animation frame (wall clock: on a busy
// machine it holds the time the page's thread waited for a core) and the
// frame with the most work of the page's own: its scripts plus its style,
// layout and paint.
const watchFrames = (page) => page.evaluate(() => {
  window.__longest = 0;
  window.__work = 0;
  window.__longestWhat = '';
  window.__frameObserver?.disconnect();
  window.__frameObserver = new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      window.__longest = Math.max(window.__longest, e.duration);
      const script = e.scripts.reduce((sum, x) => sum + x.duration, 0);
      const layout = e.styleAndLayoutStart ? e.startTime + e.duration - e.styleAndLayoutStart : 0;
      if (script + layout <= window.__work) continue;
      window.__work = script + layout;
      const scripts = e.scripts.map((x) => `${x.invoker} ${x.sourceFunctionName || ''} ${x.duration.toFixed(0)} ms` +
        ` (forced layout ${x.forcedStyleAndLayoutDuration.toFixed(0)})`).join(', ');
      window.__longestWhat = `scripts [${scripts}], style+layout+paint ${layout.toFixed(0)} ms, of a ${e.duration.toFixed(0)} ms frame`;
    }
  });
  window.__frameObserver.observe({ type: 'long-animation-frame' });
});
const longest = (page) => page.evaluate(() => window.__longest);
const work = (page) => page.evaluate(() => window.__work);
const longestWhat = (page) => page.evaluate(() => window.__longestWhat);

async function openBuilt(label, file) {
  await call('test_build_window', { label, page: file });
  const state = await road.control.until(async () => {
    const st = (await call('test_window_state', { label })).ok;
    return st?.exists && st.url ? st : null;
  });
  const page = await openWindow(road.main.context(), state.url, { waitForHello: false });
  await page.setViewportSize({ width: 560, height: 520 });
  return page;
}

// Streams in four chunks a frame apart; answers ms from the end event to the
// answer shown whole, and the longest frame.
async function streamInto(page, label, answer, done) {
  await watchFrames(page);
  await emit(label, 'ai-result-stream-start', { prompt: 'p', mode: 'ask' });
  for (const part of [0.1, 0.4, 0.7]) {
    await emit(label, 'stream-chunk', { accumulated: answer.slice(0, Math.floor(answer.length * part)) });
  }
  const t0 = Date.now();
  await emit(label, 'ai-result-stream-done', { prompt: 'p', result: answer, mode: 'ask' });
  await page.waitForFunction(done, answer.length, { timeout: 300_000, polling: 'raf' });
  const ms = Date.now() - t0;
  await page.waitForTimeout(100);
  return { ms, frame: await longest(page), work: await work(page), what: await longestWhat(page) };
}

const line = (page, name, n, r) => console.log(`${page.padEnd(18)} ${name.padEnd(13)} whole after ${String(r.ms).padStart(6)} ms ` +
  `(reveal frames + 0.5 s: ${Math.round(revealFrames(n) * 1000 / 60 + 500)} ms), longest frame ${r.frame.toFixed(0)} ms, ` +
  `most work in a frame ${(r.work ?? 0).toFixed(0)} ms` + (r.work > 50 ? ` (${r.what})` : ''));

try {
  await road.control.signIn('bench');
  console.log(`load average ${load}`);

  // The anchor: a bare page from the same server.
  const bare = await openWindow(road.main.context(), `${road.app.origin}/test/bare.html`, { waitForHello: false });
  await bare.setViewportSize({ width: 560, height: 520 });
  for (const way of ['rebuilt', 'pieces']) {
    for (const [name, answer] of ANSWERS) {
      await watchFrames(bare);
      const ms = await bare.evaluate(async ([text, w]) => {
        // The pieces as the pages' module makes them for these answers (no
        // line breaks): a new block every 4,096 characters.
        const pieces = { node: null, count: 0, text: '', show(v) {
          let more = v.slice(this.text.length);
          this.text = v;
          while (more !== '') {
            if (!this.node || this.count >= 4096) {
              const b = document.createElement('span');
              b.style.display = 'block';
              this.node = document.createTextNode('');
              b.append(this.node);
              host.append(b);
              this.count = 0;
            }
            const take = more.slice(0, 4096 - this.count);
            this.node.appendData(take);
            this.count += take.length;
            more = more.slice(take.length);
          }
        } };
        document.body.replaceChildren();
        const host = document.createElement('div');
        host.style.cssText = 'height:480px;overflow:auto;white-space:pre-wrap;overflow-wrap:anywhere';
        document.body.append(host);
        const node = document.createTextNode('');
        if (w === 'rebuilt') host.append(node);
        let shown = 0;
        const t0 = performance.now();
        await new Promise((resolve) => {
          const frame = () => {
            shown = Math.min(text.length, shown + Math.max(1, Math.ceil((text.length - shown) / 10)));
            if (w === 'rebuilt') node.nodeValue = text.slice(0, shown);
            else pieces.show(text.slice(0, shown));
            host.scrollTop = host.scrollHeight;
            if (shown < text.length) requestAnimationFrame(frame);
            else resolve();
          };
          requestAnimationFrame(frame);
        });
        return Math.round(performance.now() - t0);
      }, [answer, way]);
      await bare.waitForTimeout(100);
      line(`bare, ${way}`, name, answer.length, { ms, frame: await longest(bare) });
    }
  }
  await bare.close();

  const result = await openBuilt('ai-result', 'ai-result.html');
  await result.waitForFunction(() => document.getElementById('copy').textContent !== '');
  for (const [name, answer] of ANSWERS) {
    line('result window', name, answer.length, await streamInto(result, 'ai-result', answer, (n) =>
      document.getElementById('result').textContent.length === n && !document.getElementById('result').classList.contains('streaming')));
  }
  await result.close();

  // The quick-actions pop-up answers only a run it started: the shortcut over
  // a selected text, Enter, and the loopback service streaming the answer
  // in four chunks 20 ms apart (the time is from Enter, less those 60 ms).
  await road.control.bindShortcut('Ctrl+Alt+Q', 'actions');
  for (const [i, [name, answer]] of ANSWERS.entries()) {
    const step = Math.ceil(answer.length / 4);
    const chunks = [0, 1, 2, 3].map((k) => answer.slice(k * step, (k + 1) * step));
    await fetch(`${road.peer.origin}/__peer/reset`, { method: 'POST' });
    await fetch(`${road.peer.origin}/__peer/script`, { method: 'POST', body: JSON.stringify({ method: 'POST', path: '/api/process',
      replies: [{ status: 200, headers: { 'Content-Type': 'text/event-stream' }, pieces: [
        ...chunks.map((chunk) => ({ data: `data: ${JSON.stringify({ chunk })}\n\n`, delay_ms: 20 })),
        { data: 'data: {"done":true,"creditsRemaining":39}\n\n' }] }] }) });
    const editor = `editor${i}`;
    await road.control.launch('notepad', { text: 'teh dog sat', name: editor });
    await road.control.focus(editor);
    await road.control.select(editor, 'teh dog sat');
    const before = (await call('test_window_state', { label: 'actions' })).ok;
    await road.control.press('Ctrl+Alt+Q');
    const state = await road.control.until(async () => {
      const st = (await call('test_window_state', { label: 'actions' })).ok;
      return st?.exists && st.url && st.url !== before?.url ? st : null;
    });
    const page = await road.main.context().newPage();
    await page.addInitScript(() => localStorage.setItem('actions-output-mode', 'window'));
    await page.setViewportSize({ width: 400, height: 640 });
    await page.goto(state.url);
    await page.waitForFunction(() => document.getElementById('panel').dataset.view === 'input');
    await watchFrames(page);
    const t0 = Date.now();
    await page.keyboard.press('Enter');
    await page.waitForFunction((n) => document.getElementById('result-area').textContent.length === n
      && !document.getElementById('panel').hasAttribute('data-streaming'), answer.length, { timeout: 300_000, polling: 'raf' });
    const ms = Date.now() - t0 - 60;
    await page.waitForTimeout(100);
    line('quick actions', name, answer.length, { ms, frame: await longest(page), work: await work(page), what: await longestWhat(page) });
    await page.keyboard.press('Escape');
    await page.close();
  }

  // The workflow results page shows a step's output whole on its arrival.
  const wf = await openBuilt('workflow-results', 'workflow-results.html');
  await wf.waitForFunction(() => window.workflowResultsReady === true);
  await emit('workflow-results', 'workflow-started', { workflow_id: 'w', workflow_name: 'Long', steps: ANSWERS.map(([n]) => n),
    total_steps: ANSWERS.length, source_text: 'x', source_preview: 'x', source_chars: 1 });
  for (const [i, [name, answer]] of ANSWERS.entries()) {
    await watchFrames(wf);
    const t0 = Date.now();
    await emit('workflow-results', 'workflow-step-complete', { step_index: i, label: name, text: answer, run_id: 1 });
    await wf.waitForFunction(([k, n]) => document.querySelectorAll('.step-text')[k]?.textContent.length === n, [i, answer.length],
      { timeout: 300_000, polling: 'raf' });
    const ms = Date.now() - t0;
    await wf.waitForTimeout(100);
    console.log(`${'workflow results'.padEnd(18)} ${name.padEnd(13)} shown after ${String(ms).padStart(6)} ms, longest frame ` +
      `${(await longest(wf)).toFixed(0)} ms, most work in a frame ${(await work(wf)).toFixed(0)} ms (${await longestWhat(wf)})`);
  }
  await wf.close();

  // The launcher chat: the answer arrives whole and is revealed at its own pace.
  for (const [name, answer] of ANSWERS) {
    await fetch(`${road.peer.origin}/__peer/script`, { method: 'POST', body: JSON.stringify({ method: 'POST', path: '/api/process',
      always: false, replies: [{ status: 200, headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ result: answer, creditsRemaining: 40 }) }] }) });
    await call('show_launcher');
    const state = await road.control.until(async () => {
      const st = (await call('test_window_state', { label: 'palette' })).ok;
      return st?.exists && st.url ? st : null;
    });
    const page = await openWindow(road.main.context(), state.url, { waitForHello: false });
    await page.setViewportSize({ width: 600, height: 460 });
    await page.waitForFunction(() => window.launcherPaintedMs !== undefined);
    await page.locator('#query').fill('long');
    await watchFrames(page);
    const t0 = Date.now();
    await page.keyboard.press('Tab');
    await page.waitForFunction(() => document.querySelector('.message.ai') !== null, null, { timeout: 60_000, polling: 'raf' });
    const t1 = Date.now();
    await page.waitForFunction(() => !document.querySelector('.caret'), null, { timeout: 300_000, polling: 'raf' });
    const t2 = Date.now();
    await page.waitForTimeout(100);
    console.log(`${'launcher chat'.padEnd(18)} ${name.padEnd(13)} answer after ${t1 - t0} ms, revealed whole ${t2 - t1} ms later ` +
      `(its pace: 120 frames, ${Math.round(120 * 1000 / 60 + 500)} ms with 0.5 s), longest frame ${(await longest(page)).toFixed(0)} ms, ` +
      `most work in a frame ${(await work(page)).toFixed(0)} ms (${await longestWhat(page)})`);
    await page.keyboard.press('Escape');
    await page.keyboard.press('Escape');
    await road.control.until(async () => !(await call('test_window_state', { label: 'palette' })).ok?.exists);
    await page.close();
  }
  console.log(`load average ${readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ')}`);
} finally {
  await road.stop();
}
