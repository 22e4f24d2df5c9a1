// The pop-ups a person summons by a shortcut, timed as a person sees them:
// from the spawn of the key sender (`xdotool key CHORD`, the person's key
// press; the key reaches the server about 20 ms later) to the first frame
// whose client area (not the window manager's frame) shows content, beside
// rofi's drun mode (a native launcher) started on the same display and timed
// by the same probe (bench/windows/paint_probe), in the same run. The program
// runs on the X11 desktop with its windows in its own Chromium
// (`--desktop=x11 --browser-windows`), inside tests/x11/session.sh (Xvfb
// 1440x900, openbox, a session bus), beside a GTK editor.
//
// Each pop-up is opened `runs` times by its built-in shortcut: the launcher
// (closed by its own command, as its Escape does), the quick actions over
// the GTK editor's selection, capturing it (closed by the window manager),
// the clipboard panel parked (built in advance, or hidden by its Escape) and
// built again after the quick actions closed it; with a pause between
// openings so that what the program prepares after a close is ready, as it
// is for a person. The quick actions' openings that started a browser of
// their own ("opened in the browser" in the log) are counted.
//
// With TWK_BENCH_TRACE=FILE every map, unmap and move of a top-level the
// probe saw is written to FILE (the probe's trace lines).
//
// Then the memory of the signed-in session with the main window and one
// pop-up shown (the quick pop-ups close one another, so one is shown at a
// time), each in turn, against the bare Chromium with as many app windows
// of blank pages (bench/app/browser_rest.py measures both: Pss over the
// process tree); TWK_BENCH_MEMORY=0 leaves it out.
//
//   TWK_BIN=$PWD/build/tarnwick tests/x11/session.sh node bench/ui/popup_openings.mjs [runs]
import { execFile, spawn } from 'node:child_process';
import { promisify } from 'node:util';
import { readdir, readFile } from 'node:fs/promises';
import { loadavg } from 'node:os';
import path from 'node:path';
import readline from 'node:readline';
import {
  sessionMissing, startProgram, startGtkEditor, processRoute, x as xtool,
} from '../../tests/x11/day/desktop.mjs';

const missing = sessionMissing();
if (missing) {
  console.error(`popup_openings: ${missing}`);
  process.exit(2);
}
const runs = Number(process.argv[2] ?? 5);
const pause = Number(process.env.TWK_BENCH_PAUSE_MS ?? 1500);
const bin = process.env.TWK_BIN || 'build/tarnwick';
const probeBin = process.env.TWK_PAINT_PROBE || path.resolve(path.dirname(bin), 'bench/windows/paint_probe');
const run = promisify(execFile);
const restBench = path.resolve(path.dirname(new URL(import.meta.url).pathname), '../app/browser_rest.py');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const fmt = (xs) => `median ${median(xs).toFixed(0)} ms (${Math.min(...xs).toFixed(0)}-${Math.max(...xs).toFixed(0)}; ` +
  `first ${xs[0].toFixed(0)}, later ${xs.slice(1).map((v) => v.toFixed(0)).join(', ')})`;

const probeEnv = { ...process.env };
if (process.env.TWK_BENCH_TRACE) probeEnv.PAINT_PROBE_TRACE = path.resolve(process.env.TWK_BENCH_TRACE);
const probe = spawn(probeBin, [], { env: probeEnv, stdio: ['pipe', 'pipe', 'inherit'] });
const lines = readline.createInterface({ input: probe.stdout });
const waiting = [];
lines.on('line', (line) => waiting.shift()?.(line));
const next = (timeout = 30000) => new Promise((resolve, reject) => {
  const timer = setTimeout(() => reject(new Error('nothing painted in time')), timeout);
  waiting.push((line) => { clearTimeout(timer); resolve(line); });
});
const ns = (line) => BigInt(line.split(' ')[1]);
const ms = (from, to) => Number(to - from) / 1e6;

// The probe starts PROGRAM and times its first painted frame from that
// spawn, on one clock: rofi, or the key sender for a shortcut.
async function timed(argv) {
  const started = next();
  const painted = next().then((l) => l, () => null);
  probe.stdin.write(`run ${argv.join(' ')}\n`);
  const s = await started;
  const p = await painted;
  return { pid: Number(s.split(' ')[2]), ms: p ? ms(ns(s), ns(p)) : null };
}

async function rofiOnce() {
  const { pid, ms: t } = await timed(['rofi', '-show', 'drun']);
  try { process.kill(pid, 'SIGTERM'); } catch { /* ended */ }
  if (t === null) throw new Error('rofi painted nothing');
  return t;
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

const road = await startProgram([processRoute('an answer')]);
const { app, control } = road;
const { dataRoot } = app;
const gtk = await startGtkEditor();
const win = (label) => control.window(label);
const until = (check, what, timeout = 60000) => control.until(check, { timeout, every: 50 })
  .catch((e) => { throw new Error(`${what}: ${e.message}`); });

// What the program prepares after a close (the window kept ready) is
// ready, as it is for a person, who opens the next pop-up seconds later.
const readyWindow = () => until(async () => (await control.browser()).readyWindow, 'the window kept ready');

// A pop-up opened by its shortcut: the key sender's spawn to the first
// painted client area.
async function byShortcut(chord, what) {
  const before = await renderers();
  const { ms: t } = await timed(['/usr/bin/xdotool', 'key', chord]);
  if (t === null) throw new Error(`${what}: nothing painted in time`);
  for (const pid of await renderers()) if (!before.has(pid)) started += 1;
  return t;
}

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
    if (w !== 'gone') await run('/usr/bin/wmctrl', ['-i', '-c', String(w)], { env: process.env });
  }
  await until(async () => !(await win(label)).visible, `${label} closed`);
}

const memory = [];
const withMemory = process.env.TWK_BENCH_MEMORY !== '0';
// The panel's own Escape, as the person presses it (it hides the panel,
// which stays parked for the next opening).
async function escapePanel() {
  await until(async () => {
    const w = await win('clipboard');
    return w.focused && w.native && /IsViewable/.test(await xtool('/usr/bin/xwininfo', ['-id', String(w.native)]));
  }, 'the clipboard panel on screen and focused');
  await until(async () => {
    await run('/usr/bin/xdotool', ['key', 'Escape'], { env: process.env });
    await sleep(100);
    return !(await win('clipboard')).visible;
  }, 'the clipboard panel hidden by its Escape', 10000);
}

const openedInBrowser = async () => ((await app.log()).match(/\[window\] actions opened in the browser/g) || []).length;

try {
  await sleep(pause);
  let inBrowser = 0;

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
    parked.push(await byShortcut('ctrl+shift+v', 'the clipboard panel, parked'));
    await escapePanel();
    await sleep(pause);
    await readyWindow();
    launcher.push(await byShortcut('ctrl+shift+space', 'the launcher'));
    await closeOnScreen('palette');
    await sleep(pause);
    await readyWindow();
    // Over the GTK editor's selection, in front: the pop-up captures it.
    await gtk.set('entry', 'a text to work on');
    await gtk.activate();
    await gtk.select('entry', 2, 6);
    const inBrowserBefore = await openedInBrowser();
    actions.push(await byShortcut('ctrl+shift+a', 'the quick actions'));
    await until(async () => (await control.invoke('get_actions_capture_status')).done, 'the capture ended');
    inBrowser += (await openedInBrowser()) - inBrowserBefore;
    await closeOnScreen('actions');
    await sleep(pause);
    // The quick-actions pop-up closed it (it closes the other quick
    // pop-ups): built again, in the window kept ready.
    await readyWindow();
    rebuilt.push(await byShortcut('ctrl+shift+v', 'the clipboard panel, built again'));
    await escapePanel();
    await sleep(pause);
    rofiAgain.push(await rofiOnce());
    await sleep(300);
  }
  const anchor = median([...rofi, ...rofiAgain]);
  const [l1, l5] = loadavg();
  console.log(`load average ${l1.toFixed(2)} (5 min ${l5.toFixed(2)}), ${runs} openings each, ` +
    `key sender's spawn to the first frame whose client area shows content`);
  console.log(`rofi -show drun: ${fmt(rofi)}; again after the pop-ups ${fmt(rofiAgain)}`);
  console.log(`renderer processes started on the way of the ${4 * runs} pop-up openings: ${started}`);
  console.log(`quick actions that opened a browser window of their own ("opened in the browser"): ${inBrowser} ` +
    `of ${runs}`);
  for (const [name, xs] of [['launcher', launcher], ['quick actions (over a GTK selection)', actions],
    ['clipboard panel, parked (built in advance, or hidden by Escape)', parked],
    ['clipboard panel, built again (after the quick actions closed it)', rebuilt]]) {
    const worst = Math.max(...xs);
    console.log(`${name}: ${fmt(xs)}: ${(median(xs) / anchor).toFixed(2)}x rofi's median, the slowest ` +
      `${(worst / anchor).toFixed(2)}x`);
  }

  // Memory: the main window and one pop-up shown, after a settle.
  if (withMemory) await measureMemory();
} finally {
  await gtk.stop();
  await road.stop();
}
try {
  // The anchor once the program has ended: a browser running beside it
  // would share its pages and look smaller.
  if (withMemory) {
    console.log((await run('python3', [restBench, '--anchor-memory', '2'], { env: process.env })).stdout.trim());
  }
} finally {
  probe.stdin.end();
  probe.kill();
}

async function measureMemory() {
  const shownCount = async () => (await run('/usr/bin/wmctrl', ['-l'], { env: process.env })).stdout.split('\n')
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
}
