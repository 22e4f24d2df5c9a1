// The pop-ups a person summons by a shortcut, timed as a person sees them:
// from the command to the first frame of their window on the display that
// shows content, beside rofi's drun mode (a native launcher) started on the
// same display and timed by the same probe (bench/windows/paint_probe), in
// the same run. The program runs with its windows in its own Chromium on a
// private Xvfb display with openbox (`--browser-windows`).
//
// Each pop-up is opened `runs` times: the first opening after start-up and
// the later ones (the launcher closed by its own command, as its Escape
// does; the quick actions by the window manager; the clipboard panel by its
// Escape, which hides it), with a pause between openings so that what the
// program prepares after a close is ready, as it is for a person. The
// clipboard panel is timed on both its roads: parked (built in advance, or
// hidden by the person's Escape) and built again after the quick-actions
// pop-up closed it.
//
// Then the memory of the signed-in session with the main window and one
// pop-up shown (the quick pop-ups close one another, so one is shown at a
// time), each in turn, against the bare Chromium with as many app windows
// of blank pages (bench/app/browser_rest.py measures both: Pss over the
// process tree).
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/popup_openings.mjs [runs]
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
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
const run = promisify(execFile);
const restBench = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../app/browser_rest.py');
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

// What the program prepares after a close (the window kept ready) is
// ready, as it is for a person, who opens the next pop-up seconds later.
const readyWindow = () => until(async () => (await control.browser()).readyWindow, 'the window kept ready');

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

const memory = [];
// The panel's own Escape, as the person presses it (it hides the panel,
// which stays parked for the next opening).
async function escapePanel() {
  await until(async () => {
    const w = await win('clipboard');
    return w.focused && w.native && (await x.info(w.native)).mapped;
  }, 'the clipboard panel on screen and focused');
  await until(async () => {
    await run('/usr/bin/xdotool', ['key', 'Escape'], { env: x.env });
    await sleep(100);
    return !(await win('clipboard')).visible;
  }, 'the clipboard panel hidden by its Escape', 10000);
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

  // The clipboard panel built in advance is parked.
  await until(async () => /clipboard prewarmed and parked/.test(await app.log()), 'the clipboard panel parked');

  const rofi = [];
  const rofiAgain = [];
  const launcher = [];
  const actions = [];
  const parked = [];
  const rebuilt = [];
  for (let i = 0; i < runs; i += 1) {
    rofi.push(await rofiOnce());
    await sleep(300);
    // Parked: the one built in advance, then the one the person's Escape hid.
    parked.push(await armed(() => control.invoke('show_clipboard_panel')));
    await escapePanel();
    await sleep(pause);
    await readyWindow();
    launcher.push(await armed(() => control.invoke('show_launcher')));
    await closeOnScreen('palette');
    await sleep(pause);
    await readyWindow();
    actions.push(await armed(() => control.invoke('show_actions_popup_with_text', { text: 'a text to work on' })));
    await closeOnScreen('actions');
    await sleep(pause);
    // The quick-actions pop-up closed it (it closes the other quick
    // pop-ups): built again, in the window kept ready.
    await readyWindow();
    rebuilt.push(await armed(() => control.invoke('show_clipboard_panel')));
    await escapePanel();
    await sleep(pause);
    rofiAgain.push(await rofiOnce());
    await sleep(300);
  }
  const anchor = median([...rofi, ...rofiAgain]);
  const [l1, l5] = loadavg();
  console.log(`load average ${l1.toFixed(2)} (5 min ${l5.toFixed(2)}), ${runs} openings each, ` +
    `command to the first frame with content on the display`);
  console.log(`rofi -show drun: ${fmt(rofi)}; again after the pop-ups ${fmt(rofiAgain)}`);
  console.log(`renderer processes started on the way of the ${4 * runs} pop-up openings: ${started}`);
  for (const [name, xs] of [['launcher', launcher], ['quick actions (with a text)', actions],
    ['clipboard panel, parked (built in advance, or hidden by Escape)', parked],
    ['clipboard panel, built again (after the quick actions closed it)', rebuilt]]) {
    const worst = Math.max(...xs);
    console.log(`${name}: ${fmt(xs)}: ${(median(xs) / anchor).toFixed(2)}x rofi's median, the slowest ` +
      `${(worst / anchor).toFixed(2)}x`);
  }

  // Memory: the main window and one pop-up shown, after a settle.
  const shownCount = async () => (await run('/usr/bin/wmctrl', ['-l'], { env: x.env })).stdout.split('\n')
    .filter((l) => l.trim()).length;
  await control.invoke('open_settings_window');
  await until(async () => (await win('main')).visible, 'the main window shown');
  
  for (const [name, label, open] of [
    ['launcher', 'palette', () => control.invoke('show_launcher')],
    ['quick actions', 'actions', () => control.invoke('show_actions_popup_with_text', { text: 'a text to work on' })],
    ['clipboard panel', 'clipboard', () => control.invoke('show_clipboard_panel')]]) {
    await open();
    await until(async () => (await win(label)).visible, `${name} shown`);
    await sleep(10000);
    const windows = await shownCount();
    const pss = (await run('python3', [restBench, '--pss', String(app.pid)])).stdout.trim();
    memory.push(`main window and ${name} (${windows} windows on the display): session ${pss}`);
    await closeOnScreen(label);
    await sleep(pause);
  }
  for (const line of memory) console.log(line);
} finally {
  control.end();
  await app.stop();
}
try {
  // The anchor once the program has ended: a browser running beside it
  // would share its pages and look smaller.
  console.log((await run('python3', [restBench, '--anchor-memory', '2'], { env: x.env })).stdout.trim());
} finally {
  probe.stdin.end();
  probe.kill();
  await x.stop();
}
