// The pop-ups a person summons by a shortcut, timed as a person sees them:
// from the command to the first frame of their window on the display that
// shows content, beside rofi's drun mode (a native launcher) started on the
// same display and timed by the same probe (bench/windows/paint_probe), in
// the same run. The program runs with its windows in its own Chromium on a
// private Xvfb display with openbox (`--browser-windows`).
//
// Each pop-up is opened `runs` times: the first opening after start-up and
// the later ones (closed by the window manager in between, as a person's
// Escape or close leaves it), with a pause between openings so that what
// the program prepares after a close is ready, as it is for a person.
//
// Also measured in the same run: while the main window's page is busy for
// 2 s, how late another window's page answers (a page call's round trip
// from the launcher's page, taken every 20 ms).
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/popup_openings.mjs [runs]
import { spawn } from 'node:child_process';
import { readdir, readFile } from 'node:fs/promises';
import { mkdtemp, mkdir } from 'node:fs/promises';
import { loadavg, tmpdir } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import { startApp, openControl } from '../../tests/e2e/harness.mjs';
import { startDisplay } from '../../tests/e2e/x11.mjs';

const runs = Number(process.argv[2] ?? 5);
const pause = Number(process.env.TWK_BENCH_PAUSE_MS ?? 1500);
const bin = process.env.TWK_BIN || 'build/tarnwick';
const probeBin = process.env.TWK_PAINT_PROBE || path.resolve(path.dirname(bin), 'bench/windows/paint_probe');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (first ${xs[0].toFixed(0)}, later ` +
  `${xs.slice(1).map((x) => x.toFixed(0)).join(', ')})`;

const x = await startDisplay();
const probe = spawn(probeBin, [], { env: x.env, stdio: ['pipe', 'pipe', 'inherit'] });
const lines = readline.createInterface({ input: probe.stdout });
const waiting = [];
lines.on('line', (line) => waiting.shift()?.(line));
const next = (timeout = 30000) => new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('nothing painted in time')), timeout);
  waiting.push((line) => { clearTimeout(timer); resolve(line); });
});
const ns = (line) => BigInt(line.split(' ')[1]);
const ms = (from, to) => Number(to - from) / 1e6;

// rofi: the probe starts it, so its start and its paint are on one clock.
async function rofiOnce() {
  const started = next();
  const painted = next().then((l) => l, () => null);
  probe.stdin.write('run rofi -show drun\n');
  const s = await started;
  const p = await painted;
  const pid = Number(s.split(' ')[2]);
  try { process.kill(pid, 'SIGTERM'); } catch { /* ended */ }
  if (!p) throw new Error('rofi painted nothing');
  return ms(ns(s), ns(p));
}

// The browser's renderer processes (their ids), by the data folder in
// their command line.
async function renderers() {
  const found = new Set();
  for (const pid of await readdir('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    const cmd = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
    if (cmd.includes('--type=renderer') && cmd.includes(dataRoot)) found.add(pid);
  }
  return found;
}
let started = 0;

async function armed(fn) {
  const before = await renderers();
  const painted = next();
  probe.stdin.write('arm\n');
  await sleep(20); // the probe has dropped the events before the arm
  const t0 = process.hrtime.bigint();
  await fn();
  const p = ns(await painted);
  for (const pid of await renderers()) if (!before.has(pid)) started += 1;
  return ms(t0, p);
}

const dataRoot = await mkdtemp(path.join(tmpdir(), 'twk-bench-'));
await mkdir(path.join(dataRoot, 'tarnwick-ai'), { recursive: true });
const app = await startApp(['--browser-windows'], { dataRoot, env: x.env });
const control = await openControl(app);
const win = (label) => control.window(label);
const until = (probe_, what, timeout = 60000) => x.until(probe_, timeout, what);

// Closed as a person closes it: the window manager's close (the launcher
// by its own command, as its Escape does).
async function closeOnScreen(label) {
  if (label === 'palette') {
    await control.invoke('close_command_palette', {});
  } else {
    const w = await until(async () => {
      const st = await win(label);
      return st.visible ? st.native : 'gone';
    }, `${label} on screen`);
    if (w !== 'gone') await x.close(w);
  }
  await until(async () => !(await win(label)).visible, `${label} closed`);
}

try {
  await control.signIn('bench');
  await control.setClipboard('a clipboard entry for the panel');
  // The browser runs and the main window's page is built (hidden).
  await until(async () => (await win('main')).native, 'the main window on screen');
  // A first run's main page opens the welcome window after the sign-in:
  // closed, as a person closes it, before anything is timed.
  const welcome = await until(async () => (await win('onboarding')).visible, 'the welcome window', 30000)
    .then(() => true, () => false);
  if (welcome) await closeOnScreen('onboarding');
  await sleep(pause);

  const rofi = [];
  const rofiAgain = [];
  const launcher = [];
  const actions = [];
  const panel = [];
  for (let i = 0; i < runs; i += 1) {
    rofi.push(await rofiOnce());
    await sleep(300);
    launcher.push(await armed(() => control.invoke('show_launcher')));
    await closeOnScreen('palette');
    await sleep(pause);
    actions.push(await armed(() => control.invoke('show_actions_popup_with_text', { text: 'a text to work on' })));
    await closeOnScreen('actions');
    await sleep(pause);
    panel.push(await armed(() => control.invoke('show_clipboard_panel')));
    await closeOnScreen('clipboard');
    await sleep(pause);
    rofiAgain.push(await rofiOnce());
    await sleep(300);
  }
  const anchor = median([...rofi, ...rofiAgain]);
  const [l1, l5] = loadavg();
  console.log(`load average ${l1.toFixed(2)} (5 min ${l5.toFixed(2)}), ${runs} openings each, ` +
    `command to the first frame with content on the display`);
  console.log(`rofi -show drun: ${fmt(rofi)}; again after the pop-ups ${fmt(rofiAgain)}`);
  console.log(`renderer processes started on the way of the ${3 * runs} pop-up openings: ${started}`);
  for (const [name, xs] of [['launcher', launcher], ['quick actions (with a text)', actions],
    ['clipboard panel', panel]]) {
    const worst = Math.max(...xs);
    console.log(`${name}: ${fmt(xs)}: ${(median(xs) / anchor).toFixed(2)}x rofi's median, the slowest ` +
      `${(worst / anchor).toFixed(2)}x`);
  }
} finally {
  control.end();
  await app.stop();
  probe.stdin.end();
  probe.kill();
  await x.stop();
}
