// The launcher's and the clipboard panel's costs in headless Chromium
// against the real program in test mode:
// - the launcher's first painted rows after a fresh load (every opening is
//   one), median of a few openings, beside a bare page's first frame;
// - the main-thread work (script, style, layout) of one key in the
//   launcher's search box, with its clipboard rows;
// - the clipboard panel's first painted list, and the main-thread work of
//   a whole list of 1,000 entries arriving (the search reply or a
//   clipboard-update: both replace the list and render it).
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/popup_pages.mjs [runs]
import { startRoad, openWindow } from '../../tests/e2e/harness.mjs';
import { measurePageLoad } from '../../tests/e2e/page-load.mjs';

const runs = Number(process.argv[2] ?? 5);
const road = await startRoad([]);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const call = (cmd, args = {}) => road.main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);

async function windowUrl(label) {
  const st = await call('test_window_state', { label });
  return st.ok.url;
}

// Main-thread milliseconds spent in script, style and layout while `fn` runs.
async function mainThreadMs(page, fn) {
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const read = async () => {
    const { metrics } = await cdp.send('Performance.getMetrics');
    const m = Object.fromEntries(metrics.map((x) => [x.name, x.value]));
    return (m.ScriptDuration + m.RecalcStyleDuration + m.LayoutDuration) * 1000;
  };
  const before = await read();
  await fn();
  const spent = (await read()) - before;
  await cdp.detach();
  return spent;
}

function entries(n) {
  const now = Date.now();
  const out = [];
  for (let i = 0; i < n; i += 1) {
    const text = `entry ${i}: ${'lorem ipsum dolor sit amet '.repeat(1 + (i % 5))}`;
    out.push({ id: i + 1, kind: 'text', text, preview: text.slice(0, 200), source_app: 'code.exe',
      timestamp: now - i * 60_000, pinned: i % 97 === 0 });
  }
  return out;
}

try {
  await road.control.signIn('bench');
  for (let i = 0; i < 40; i += 1) {
    await road.control.setClipboard(`clip entry ${i} apple`);
    await road.control.until(async () => (await call('get_clipboard_history')).ok[0]?.text === `clip entry ${i} apple`);
  }
  const bare = await measurePageLoad(road.browser, road.app.origin, 'en-US', { pagePath: '/test/bare.html', runs });
  const framework = await measurePageLoad(road.browser, road.app.origin, 'en-US', { runs });

  const context = await road.browser.newContext();
  const launcherTimes = [];
  for (let i = 0; i < runs; i += 1) {
    await call('show_launcher');
    const page = await context.newPage();
    await page.goto(await windowUrl('palette'));
    await page.waitForFunction(() => window.launcherPaintedMs !== undefined);
    launcherTimes.push(await page.evaluate(() => window.launcherPaintedMs));
    await page.close();
    await call('close_command_palette', {});
  }
  console.log(`bare page: first frame median ${bare.median.toFixed(1)} ms over ${runs} loads; framework page ` +
    `(the shared modules alone) ${framework.median.toFixed(1)} ms`);
  console.log(`launcher: first painted rows median ${median(launcherTimes).toFixed(1)} ms over ${runs} fresh loads ` +
    `(${(median(launcherTimes) / bare.median).toFixed(2)}x the bare page)`);

  // Keys in the launcher's search box: each renders the rows and asks for
  // the clipboard rows, whose reply renders them again.
  await call('show_launcher');
  const launcher = await context.newPage();
  await launcher.goto(await windowUrl('palette'));
  await launcher.waitForFunction(() => window.launcherPaintedMs !== undefined);
  await launcher.locator('#query').focus();
  const keys = 'entry 1';
  const keyMs = await mainThreadMs(launcher, async () => {
    for (const ch of keys) {
      await launcher.keyboard.type(ch);
      await launcher.waitForTimeout(40);
    }
    await launcher.waitForFunction(() => document.querySelectorAll('#list .row[data-kind="clip"]').length > 0);
  });
  const keyRenders = await launcher.evaluate(() => performance.getEntriesByName('launcher-render').slice(1)
    .map((m) => m.duration));
  console.log(`launcher: per key ${median(keyRenders).toFixed(2)} ms of script to render the rows (median, ` +
    `max ${Math.max(...keyRenders).toFixed(2)}), ${(keyMs / keys.length).toFixed(2)} ms of main-thread work in all ` +
    `(${keys.length} keys, the clipboard rows' replies included)`);
  await launcher.close();

  // The clipboard panel: first painted list of a fresh page, then 1,000 entries.
  await call('show_clipboard_panel');
  const panelUrl = await windowUrl('clipboard');
  const panelTimes = [];
  for (let i = 0; i < runs; i += 1) {
    const page = await context.newPage();
    await page.goto(panelUrl);
    await page.waitForFunction(() => window.clipboardPaintedMs !== undefined);
    panelTimes.push(await page.evaluate(() => window.clipboardPaintedMs));
    if (i < runs - 1) await page.close();
  }
  console.log(`clipboard panel: first painted list median ${median(panelTimes).toFixed(1)} ms over ${runs} fresh loads`);
  const panel = context.pages().at(-1);
  const big = entries(1000);
  const times = [];
  const renders = [];
  for (let i = 0; i < runs; i += 1) {
    const list = i % 2 ? big : big.slice(1);
    await panel.evaluate(() => performance.clearMeasures('clipboard-render'));
    times.push(await mainThreadMs(panel, async () => {
      await road.main.evaluate((l) => window.host.emitTo('clipboard', 'clipboard-update', l), list);
      await panel.waitForFunction((n) => document.getElementById('count').textContent === `${n} items`, list.length);
    }));
    renders.push(await panel.evaluate(() => performance.getEntriesByName('clipboard-render').at(-1).duration));
  }
  console.log(`clipboard panel: a list of 1,000 entries: its render ${median(renders).toFixed(1)} ms of script, ` +
    `${median(times).toFixed(1)} ms of main-thread work in all from the event's arrival (style, layout and the ` +
    `bridge's message included; median of ${runs})`);
} finally {
  await road.stop();
}
