// The action pages' figures, against the real program in test mode with the
// loopback peer as the own service:
//  - the action editor's and the result window's first translated frame,
//    from navigation, beside a bare page measured in the same run;
//  - the actions manager with 100 actions: the script time of every
//    mouse-move event while a row is dragged across the whole list (the
//    handler and the layout it forces), and of the animation frames the
//    reorder schedules;
//  - the result window revealing a 20,000-character answer that streams in
//    as 400 chunks: the script time of each reveal frame.
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/action_pages.mjs [runs]
import { startApp, startPeer, launchBrowser, openControl } from '../../tests/e2e/harness.mjs';
import { measurePageLoad } from '../../tests/e2e/page-load.mjs';

const runs = Number(process.argv[2] ?? 5);
const json = (body) => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) });
const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor((s.length - 1) * p))];
};
const fmt = (xs) => `median ${pct(xs, 0.5).toFixed(2)} ms, p95 ${pct(xs, 0.95).toFixed(2)} ms, max ${pct(xs, 1).toFixed(2)} ms (${xs.length})`;

// 86 own actions beside the 14 built-in ones.
const modes = Array.from({ length: 86 }, (_, i) => ({
  value: `m${i}`, label: `Own action ${i}`, prompt: `Rewrite the text in style number ${i}.`, tooltip: '', custom: true,
}));

const peer = await startPeer([
  { method: 'GET', path: '/api/modes', always: true, replies: [json({ modes })] },
  { method: 'GET', path: '/api/credits', always: true, replies: [json({ credits: 5 })] },
  { method: 'GET', path: '/api/shortcuts', always: true, replies: [json({ shortcuts: [] })] },
  { method: 'GET', path: '/api/workflows', always: true, replies: [json({ workflows: [] })] },
  { method: 'POST', path: '/api/events', always: true, replies: [json({})] },
]);
const app = await startApp([`--ai-origin=${peer.origin}`]);
const control = await openControl(app);
const browser = await launchBrowser();

// Times every handler of the given events and every animation-frame
// callback, in the page, from its start.
function timing() {
  window.eventCosts = [];
  window.frameCosts = [];
  const add = EventTarget.prototype.addEventListener;
  EventTarget.prototype.addEventListener = function (type, fn, opts) {
    if (type !== 'mousemove' || typeof fn !== 'function') return add.call(this, type, fn, opts);
    const timed = function (e) {
      const t0 = performance.now();
      fn.call(this, e);
      window.eventCosts.push(performance.now() - t0);
    };
    fn.timed = timed;
    return add.call(this, type, timed, opts);
  };
  const remove = EventTarget.prototype.removeEventListener;
  EventTarget.prototype.removeEventListener = function (type, fn, opts) {
    return remove.call(this, type, fn?.timed ?? fn, opts);
  };
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = (cb) => raf((ts) => {
    const t0 = performance.now();
    cb(ts);
    window.frameCosts.push(performance.now() - t0);
  });
}

// The first frame once `count` elements match `selector`, from navigation.
function firstFrame([selector, count]) {
  const check = () => {
    if (document.querySelectorAll(selector).length >= count) {
      requestAnimationFrame(() => setTimeout(() => { window.paintMs = performance.now(); }, 0));
    } else {
      requestAnimationFrame(check);
    }
  };
  requestAnimationFrame(check);
}

async function pageLoads(label, page, ready) {
  const times = [];
  for (let i = 0; i < runs; i += 1) {
    await control.invoke('test_close_window', { label }).catch(() => null);
    const url = await control.invoke('test_build_window', { label, page });
    const context = await browser.newContext({ locale: 'en-US' });
    const tab = await context.newPage();
    await tab.addInitScript(firstFrame, ready);
    await tab.goto(url);
    await tab.waitForFunction(() => window.paintMs !== undefined, null, { timeout: 20000 });
    times.push(await tab.evaluate(() => window.paintMs));
    await context.close();
  }
  return times;
}

try {
  await control.signIn('bench-token');
  const bare = await measurePageLoad(browser, app.origin, 'en-US', { pagePath: '/test/bare.html', runs });
  const editor = await pageLoads('action-editor', 'action-editor.html',
    ['.starter', 5]);
  const result = await pageLoads('ai-result', 'ai-result.html', ['#copy kbd', 1]);
  console.log(`first translated frame: bare page median ${bare.median.toFixed(0)} ms; action editor median `
    + `${pct(editor, 0.5).toFixed(0)} ms (${(pct(editor, 0.5) / bare.median).toFixed(2)}x); result window median `
    + `${pct(result, 0.5).toFixed(0)} ms (${(pct(result, 0.5) / bare.median).toFixed(2)}x)`);

  // The manager: a row dragged over 100 actions, down and back up.
  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 720, height: 900 } });
  const main = await context.newPage();
  await main.addInitScript(timing);
  await main.goto(app.mainUrl);
  await main.evaluate(() => {
    localStorage.setItem('auth-token', 'bench-token');
    localStorage.setItem('twk-welcome-done', '1');
  });
  await main.reload();
  await main.waitForFunction(() => document.body.classList.contains('is-logged-in'));
  await main.evaluate(async () => (await import('/main/views/shell.js').catch(() => null))?.switchPanel('settings'))
    .catch(() => null);
  await main.waitForFunction(() => document.querySelectorAll('#actions-manage-list .am-row').length === 100,
    null, { timeout: 20000 });
  const moveCosts = [];
  const frameCosts = [];
  for (let i = 0; i < runs; i += 1) {
    await main.evaluate(() => {
      document.querySelector('#actions-manage-list .am-row').scrollIntoView();
      window.eventCosts.length = 0;
      window.frameCosts.length = 0;
    });
    const first = await main.locator('#actions-manage-list .am-row .am-label').first().boundingBox();
    await main.mouse.move(first.x + 5, first.y + first.height / 2);
    await main.mouse.down();
    await main.mouse.move(first.x + 5, 890, { steps: 120 });
    await main.mouse.move(first.x + 5, first.y + first.height / 2, { steps: 120 });
    await main.mouse.up();
    await main.waitForTimeout(300);
    const costs = await main.evaluate(() => ({ events: [...window.eventCosts], frames: [...window.frameCosts] }));
    moveCosts.push(...costs.events);
    frameCosts.push(...costs.frames);
  }
  console.log(`drag among 100 actions: per mouse-move ${fmt(moveCosts)}; reorder frames ${fmt(frameCosts)}`);

  // The result window: 20,000 characters in 400 chunks of 50, one per 4 ms.
  await control.invoke('test_close_window', { label: 'ai-result' }).catch(() => null);
  const url = await control.invoke('test_build_window', { label: 'ai-result', page: 'ai-result.html' });
  const tab = await context.newPage();
  await tab.setViewportSize({ width: 820, height: 660 });
  await tab.addInitScript(timing);
  await tab.goto(url);
  await tab.waitForFunction(() => document.getElementById('copy').textContent !== '');
  const answer = 'The quick brown fox jumps over the lazy dog, again and again. '.repeat(330).slice(0, 20000);
  const reveal = [];
  for (let i = 0; i < runs; i += 1) {
    await tab.evaluate(() => { window.frameCosts.length = 0; });
    await control.invoke('test_emit', { event: 'ai-result-stream-start', payload: { prompt: 'p', mode: 'ask' }, label: 'ai-result' });
    for (let at = 50; at <= answer.length; at += 50) {
      await control.invoke('test_emit', { event: 'stream-chunk', payload: { accumulated: answer.slice(0, at) }, label: 'ai-result' });
    }
    await control.invoke('test_emit', { event: 'ai-result-stream-done', payload: { prompt: 'p', result: answer, mode: 'ask' }, label: 'ai-result' });
    await tab.waitForFunction((n) => document.getElementById('result').textContent.length === n
      && !document.getElementById('result').classList.contains('streaming'), answer.length, { timeout: 30000 });
    reveal.push(...await tab.evaluate(() => window.frameCosts));
  }
  console.log(`result window, 20,000 characters streamed: per reveal frame ${fmt(reveal)}`);
} finally {
  control.end();
  await browser.close();
  await app.stop();
  await peer.stop();
}
