// The region overlay and the voice pop-up against the running program in
// test mode, on a 1920x1080 simulated screen:
//  - the screen-text shortcut to the frozen frame painted (the back end's
//    capture and window, then the page's load to the frame's first frame),
//    beside a bare page's first frame in the same run;
//  - the voice page's first translated frame beside the same bare page;
//  - the level meter while recording from Chromium's fake microphone: the
//    gaps between animation frames and the script time per frame.
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/overlay_voice.mjs [runs]
import { execFileSync } from 'node:child_process';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, launchBrowser, openControl, openWindow, withPage } from '../../tests/e2e/harness.mjs';
import { measurePageLoad } from '../../tests/e2e/page-load.mjs';

const runs = Number(process.argv[2] ?? 5);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const dir = await mkdtemp(path.join(tmpdir(), 'twk-bench-voice-'));
const wav = path.join(dir, 'speech.wav');
execFileSync('espeak-ng', ['-w', wav, '-s', '150', 'the quick brown fox jumps over the lazy dog']);

const app = await startApp();
const control = await openControl(app);
const browser = await launchBrowser(['--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
  `--use-file-for-fake-audio-capture=${wav}`]);
const main = await openWindow(await browser.newContext(), withPage(app.mainUrl, '/test/bridge.html'));
const call = (cmd, args = {}) => main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);
const windowState = async (label) => (await call('test_window_state', { label })).ok;

// Marks the first frame after `ready()` holds, in the page's own clock.
const FIRST_FRAME = (ready) => `(() => {
  const check = () => {
    if (${ready}) setTimeout(() => { window.benchPaintMs = performance.now(); }, 0);
    else requestAnimationFrame(check);
  };
  requestAnimationFrame(check);
})()`;

try {
  const bare = await measurePageLoad(browser, app.origin, 'en-US', { pagePath: '/test/bare.html', runs });
  console.log(`bare page: first frame median ${bare.median.toFixed(1)} ms over ${runs} loads`);

  // One profile per page kind, as the program's browser keeps one: the
  // first load fills its cache, as the bare page's first load does.
  const overlayContext = await browser.newContext({ viewport: { width: 1920, height: 1080 } });
  await overlayContext.addInitScript(FIRST_FRAME("document.getElementById('frame')?.complete && document.getElementById('frame').naturalWidth > 0"));
  const backEnd = [];
  const page = [];
  for (let i = 0; i < runs; i++) {
    const t0 = performance.now();
    await control.press('Ctrl+Shift+O');
    let st;
    while (!(st = await windowState('ocr-overlay'))?.exists) await new Promise((r) => setTimeout(r, 2));
    backEnd.push(performance.now() - t0);
    const p = await overlayContext.newPage();
    await p.goto(st.url);
    await p.waitForFunction(() => window.benchPaintMs !== undefined);
    page.push(await p.evaluate(() => window.benchPaintMs));
    await p.keyboard.press('Escape');
    while ((await windowState('ocr-overlay'))?.exists) await new Promise((r) => setTimeout(r, 5));
    await p.close().catch(() => {});
  }
  console.log(`overlay: shortcut to window built median ${median(backEnd).toFixed(1)} ms; page load to frozen frame ` +
    `painted median ${median(page).toFixed(1)} ms (${(median(page) / bare.median).toFixed(2)}x the bare page); ` +
    `total ${(median(backEnd) + median(page)).toFixed(1)} ms`);

  const voiceContext = await browser.newContext({ viewport: { width: 380, height: 112 } });
  await voiceContext.addInitScript(FIRST_FRAME("document.querySelector('#lang option') !== null"));
  const voice = [];
  let meter = null;
  for (let i = 0; i < runs; i++) {
    await control.press('Ctrl+Shift+M');
    let st;
    while (!(st = await windowState('voice'))?.exists) await new Promise((r) => setTimeout(r, 2));
    const p = await voiceContext.newPage();
    await p.goto(st.url);
    await p.waitForFunction(() => window.benchPaintMs !== undefined);
    voice.push(await p.evaluate(() => window.benchPaintMs));
    if (i === 0) {
      await p.waitForFunction(() => document.getElementById('voice-popup').classList.contains('listening'));
      const cdp = await voiceContext.newCDPSession(p);
      await cdp.send('Performance.enable');
      const metric = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
      const before = await metric();
      const gaps = await p.evaluate(() => new Promise((resolve) => {
        const out = [];
        let last = performance.now();
        const end = last + 3000;
        const step = (t) => {
          out.push(t - last);
          last = t;
          if (t < end) requestAnimationFrame(step);
          else resolve(out);
        };
        requestAnimationFrame(step);
      }));
      const after = await metric();
      gaps.shift();
      const sorted = [...gaps].sort((a, b) => a - b);
      meter = {
        frames: gaps.length,
        p50: median(gaps),
        p99: sorted[Math.floor(sorted.length * 0.99)],
        max: sorted[sorted.length - 1],
        over: gaps.filter((g) => g > 16.7 + 2).length,
        scriptPerFrame: ((after.ScriptDuration - before.ScriptDuration) * 1000) / gaps.length,
      };
    }
    await call('test_close_window', { label: 'voice' });
    while ((await windowState('voice'))?.exists) await new Promise((r) => setTimeout(r, 5));
    await p.close().catch(() => {});
  }
  console.log(`voice page: first translated frame median ${median(voice).toFixed(1)} ms ` +
    `(${(median(voice) / bare.median).toFixed(2)}x the bare page)`);
  console.log(`level meter over 3 s of recording: ${meter.frames} frames, gap median ${meter.p50.toFixed(1)} ms, ` +
    `p99 ${meter.p99.toFixed(1)} ms, max ${meter.max.toFixed(1)} ms, ${meter.over} gaps over 18.7 ms; ` +
    `script ${meter.scriptPerFrame.toFixed(3)} ms per frame (all scripts of the page)`);
} finally {
  control.end();
  await browser.close();
  await app.stop();
  await rm(dir, { recursive: true, force: true });
}
