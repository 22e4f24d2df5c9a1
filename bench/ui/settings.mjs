// The settings of the main window and the prompt-context window, in
// headless Chromium against the real program in test mode:
// - the script time of one key in the settings search (it filters every
//   row), median and worst over a typed word, letter by letter; then the
//   same words typed for real beside a bare page's input (key to the frame
//   after it);
// - a typed-command list edit (a row's switch) to the back end's reply,
//   which hands the list to the trigger engine before it answers;
// - the prompt-context page's first frame with its texts translated and
//   the stored prompt in, beside a bare page in the same run.
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/settings.mjs [runs]
import { startMainPage } from '../../tests/e2e/main-page.mjs';
import { withPage } from '../../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const s = await startMainPage();

// The first frame in a freshly loaded page after the element `readyId`
// (none: at once) holds text.
async function firstFrame(url, readyId) {
  const page = await s.context.newPage();
  await page.addInitScript((id) => {
    const check = () => {
      if (id === null || (document.getElementById(id)?.textContent ?? '') !== '') {
        requestAnimationFrame(() => setTimeout(() => { window.readyPaintMs = performance.now(); }, 0));
      } else {
        requestAnimationFrame(check);
      }
    };
    requestAnimationFrame(check);
  }, readyId);
  await page.goto(url);
  await page.waitForFunction(() => window.readyPaintMs !== undefined, null, { timeout: 15000 });
  const ms = await page.evaluate(() => window.readyPaintMs);
  await page.close();
  return ms;
}

try {
  // Search: one key at a time, the handler's own script time.
  const keys = await s.main.evaluate(() => {
    const input = document.getElementById('settings-search');
    const out = [];
    for (const word of ['notifications', 'theme', 'trigger', 'shortcut']) {
      for (let i = 1; i <= word.length; i += 1) {
        input.value = word.slice(0, i);
        const t0 = performance.now();
        input.dispatchEvent(new Event('input'));
        const t1 = performance.now();
        document.body.getBoundingClientRect();
        out.push([t1 - t0, performance.now() - t0]);
      }
    }
    input.value = '';
    input.dispatchEvent(new Event('input'));
    return out;
  });
  const script = keys.map(([a]) => a);
  const whole = keys.map(([, b]) => b);
  console.log(`settings search: ${keys.length} keys; per key the filter's script median ${median(script).toFixed(2)} ms ` +
    `(worst ${Math.max(...script).toFixed(2)}), with the style and layout it causes median ${median(whole).toFixed(2)} ms ` +
    `(worst ${Math.max(...whole).toFixed(2)}, the first key, which lays out every section)`);

  // The same words typed for real, key by key, into the settings search and
  // into a bare page's input in the same run, words alternating: per key,
  // from the key's event to the frame after it (what a person waits for).
  const barePage = await s.context.newPage();
  await barePage.goto(withPage(s.main.url(), '/test/bare.html'));
  await barePage.evaluate(() => {
    const input = document.createElement('input');
    input.id = 'bare-input';
    input.type = 'search';
    document.body.append(input);
  });
  const timeKeys = (page) => page.evaluate(() => {
    window.keyTimes = [];
    document.addEventListener('keydown', (e) => {
      const t0 = e.timeStamp;
      requestAnimationFrame(() => setTimeout(() => window.keyTimes.push(performance.now() - t0), 0));
    }, { capture: true });
  });
  await timeKeys(s.main);
  await timeKeys(barePage);
  const typeWord = async (page, selector, word) => {
    // A page behind another draws no frames: each is brought to the front first.
    await page.bringToFront();
    await page.fill(selector, '');
    await page.focus(selector);
    for (const ch of word) {
      const n = await page.evaluate(() => window.keyTimes.length);
      await page.keyboard.press(ch);
      await page.waitForFunction((k) => window.keyTimes.length > k, n);
    }
  };
  for (let round = 0; round < 3; round += 1) {
    for (const word of ['notifications', 'theme', 'trigger', 'shortcut']) {
      await typeWord(s.main, '#settings-search', word);
      await typeWord(barePage, '#bare-input', word);
    }
  }
  await s.main.fill('#settings-search', '');
  const typedSearch = await s.main.evaluate(() => window.keyTimes);
  const typedBare = await barePage.evaluate(() => window.keyTimes);
  await barePage.close();
  const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
  console.log(`typed for real, key to the frame after it: settings search median ${median(typedSearch).toFixed(1)} ms ` +
    `(95th percentile ${p95(typedSearch).toFixed(1)}), bare input ${median(typedBare).toFixed(1)} ms ` +
    `(${p95(typedBare).toFixed(1)}): ${(median(typedSearch) / median(typedBare)).toFixed(2)}x over ${typedSearch.length} keys`);

  // A list edit: from the click on a row's switch to the back end's reply
  // to `update_triggers`, which it sends after handing the list to the
  // trigger engine. Timed in the page, on the page's own socket.
  await s.context.addInitScript(() => {
    window.listSaves = [];
    const send = WebSocket.prototype.send;
    WebSocket.prototype.send = function sendAndTime(data) {
      try {
        const frame = JSON.parse(data);
        if (frame.cmd === 'update_triggers') {
          window.listSaves.push({ id: frame.id, sent: performance.now() });
          if (!this.timesReplies) {
            this.timesReplies = true;
            this.addEventListener('message', (e) => {
              try {
                const reply = JSON.parse(e.data);
                const save = window.listSaves.find((x) => x.id === reply.id && x.replied === undefined);
                if (save) save.replied = performance.now();
              } catch (_) { /* not a reply */ }
            });
          }
        }
      } catch (_) { /* not a command */ }
      return send.call(this, data);
    };
  });
  await s.reload({ 'settings-view': 'ai-triggers-section' });
  const edits = [];
  for (let i = 0; i < runs * 2; i += 1) {
    edits.push(await s.main.evaluate(async () => {
      const t0 = performance.now();
      document.querySelector('#triggers-list .trigger-row:nth-child(2) .trigger-toggle').click();
      const save = window.listSaves.at(-1);
      while (save.replied === undefined) await new Promise((r) => setTimeout(r, 1));
      return save.replied - t0;
    }));
  }
  console.log(`typed-command edit, click to the list handed to the engine: median ${median(edits).toFixed(1)} ms, ` +
    `worst ${Math.max(...edits).toFixed(1)} ms over ${edits.length} edits`);

  // The prompt-context page's first translated frame.
  await s.invoke('show_prompt_context');
  const state = await s.invoke('test_window_state', { label: 'prompt-context' });
  const bare = [];
  const page = [];
  const framework = [];
  for (let i = 0; i < runs; i += 1) {
    bare.push(await firstFrame(withPage(state.url, '/test/bare.html'), null));
    const fw = await s.context.newPage();
    await fw.goto(withPage(state.url, '/test/framework.html'));
    await fw.waitForFunction(() => window.translatedPaintMs !== undefined);
    framework.push(await fw.evaluate(() => window.translatedPaintMs));
    await fw.close();
    page.push(await firstFrame(state.url, 'cp-count'));
  }
  console.log(`bare page: first frame median ${median(bare).toFixed(1)} ms; prompt-context page: first translated frame ` +
    `median ${median(page).toFixed(1)} ms (${(median(page) / median(bare)).toFixed(2)}x); the framework test page ` +
    `${median(framework).toFixed(1)} ms (${(median(framework) / median(bare)).toFixed(2)}x) over ${runs} loads`);
} finally {
  await s.stop();
}
