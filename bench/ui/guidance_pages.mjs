// The small dialog pages (feedback, survey, onboarding, update window):
// each page's first translated frame after a fresh load from its window's
// own address, median of a few loads, beside a bare page's first frame in
// the same run.
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/guidance_pages.mjs [runs]
import { startRoad, openWindow } from '../../tests/e2e/harness.mjs';
import { measurePageLoad } from '../../tests/e2e/page-load.mjs';

const runs = Number(process.argv[2] ?? 5);
const road = await startRoad([]);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const call = (cmd, args = {}) => road.main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);

const PAGES = [
  ['feedback', 'show_feedback_window', {}],
  ['nps', 'show_nps_window', {}],
  ['onboarding', 'show_onboarding', { hideSettings: false }],
  ['update', 'show_update_window', { version: '9.9.9', notes: '- one\n- two' }],
];

try {
  await road.control.signIn('bench');
  const bare = await measurePageLoad(road.browser, road.app.origin, 'en-US', { pagePath: '/test/bare.html', runs });
  console.log(`bare page: first frame median ${bare.median.toFixed(1)} ms over ${runs} loads`);
  const context = await road.browser.newContext();
  for (const [label, command, args] of PAGES) {
    await call(command, args);
    const { ok: state } = await call('test_window_state', { label });
    const times = [];
    for (let i = 0; i < runs; i += 1) {
      const page = await openWindow(context, state.url, { waitForHello: false });
      await page.waitForFunction(() => window.pagePaintedMs !== undefined);
      times.push(await page.evaluate(() => window.pagePaintedMs));
      await page.close();
    }
    console.log(`${label}: first translated frame median ${median(times).toFixed(1)} ms ` +
      `(${(median(times) / bare.median).toFixed(2)}x the bare page)`);
  }
} finally {
  await road.stop();
}
