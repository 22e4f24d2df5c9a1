// The pop-ups a person opens by their shortcut, timed by the X server's own
// account of their windows: from the key press (XTEST, tests/x11/apps/
// xtest_keys.py) to the pop-up's window mapped and to it in sight (viewable,
// inside the screen, not iconic), as the watcher client
// tests/x11/tools/map_watch reports them. Also every other window of the
// program that came into sight meanwhile, and whether the opening took a
// launch of its own ("opened in the browser" in the log).
//
// Inside the X11 suite's session (the program with its windows in its own
// Chromium, a GTK editor in front):
//   TWK_BIN=$PWD/build/tarnwick tests/x11/session.sh node bench/ui/popup_maps.mjs [runs]
// TWK_MAP_WATCH names the watcher (default: beside TWK_BIN's build).
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import path from 'node:path';
import { loadavg } from 'node:os';
import { startProgram, processRoute, startGtkEditor, startKeyboard, until } from '../../tests/x11/day/desktop.mjs';

const runs = Number(process.argv[2] ?? 10);
const bin = process.env.TWK_BIN || 'build/tarnwick';
const watchBin = process.env.TWK_MAP_WATCH || path.resolve(path.dirname(bin), 'tests/x11/x11_map_watch');
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const now = () => process.hrtime.bigint();

const events = [];
const watcher = spawn(watchBin, ['_launch_'], { stdio: ['ignore', 'pipe', 'inherit'] });
const lines = readline.createInterface({ input: watcher.stdout });
let ready;
const isReady = new Promise((r) => { ready = r; });
lines.on('line', (line) => {
  if (line === 'ready') return ready();
  const [kind, t, id, instance, ...rest] = line.split(' ');
  events.push({ kind, t: BigInt(t), id: Number(id), instance, rest: rest.join(' '), line });
});
await isReady;

const road = await startProgram([processRoute('the cat')]);
const gtk = await startGtkEditor();
const keys = startKeyboard();
const pause = () => new Promise((r) => setTimeout(r, 1500));

async function shown(label) {
  return road.control.until(async () => {
    const s = await road.control.window(label);
    return s.exists && s.visible && s.native ? s : null;
  }, { timeout: 30000, every: 20 });
}

async function closed(label) {
  await road.control.invoke('test_close_window', { label });
  await road.control.until(async () => !(await road.control.window(label)).exists, { timeout: 15000 });
}

// One opening: the times from the press to the window's map and to its
// coming into sight, the others that came into sight, the log's launches.
async function opening(label, chord) {
  const logBefore = (await road.app.log()).length;
  const pressed = await keys.press(chord);
  const w = await shown(label);
  const seen = await until(() => events.find((e) => e.id === w.native && e.kind === 'seen' && e.t >= pressed),
    { timeout: 10000, every: 10 });
  const map = events.find((e) => e.id === w.native && e.kind === 'map' && e.t >= pressed);
  const settle = now() + 700_000_000n;
  await until(() => now() >= settle, { timeout: 5000, every: 50 });
  const others = events.filter((e) => e.kind === 'seen' && e.t >= pressed && e.id !== w.native).map((e) => e.line);
  const log = (await road.app.log()).slice(logBefore);
  return {
    map: map ? Number(map.t - pressed) / 1e6 : null,
    seen: Number(seen.t - pressed) / 1e6,
    others,
    ownLaunch: log.includes(`[window] ${label} opened in the browser`),
    trace: events.filter((e) => e.id === w.native && e.t >= pressed && e.t < settle).map((e) => e.line),
  };
}

const results = { launcher: [], 'quick actions': [], 'clipboard panel rebuilt': [] };
for (let i = 0; i < runs; i += 1) {
  await gtk.activate();
  results.launcher.push(await opening('palette', 'ctrl+shift+space'));
  await closed('palette');
  await pause();

  await gtk.set('entry', 'a cat sat on the mat');
  await gtk.activate();
  await gtk.select('entry', 2, 5);
  results['quick actions'].push(await opening('actions', 'ctrl+shift+a'));
  await pause();
  // Its opening closes the quick actions: built again.
  results['clipboard panel rebuilt'].push(await opening('clipboard', 'ctrl+shift+v'));
  await road.control.invoke('test_close_window', { label: 'clipboard' }).catch(() => {});
  await pause();
}

const load = loadavg().map((l) => l.toFixed(1)).join(' ');
console.log(`load ${load}, ${runs} openings each (ms from the key press)`);
for (const [name, rs] of Object.entries(results)) {
  const maps = rs.map((r) => r.map).filter((m) => m !== null);
  const seens = rs.map((r) => r.seen);
  console.log(`${name}: map median ${median(maps).toFixed(0)} (${Math.min(...maps).toFixed(0)}-`
    + `${Math.max(...maps).toFixed(0)}), in sight median ${median(seens).toFixed(0)} (${Math.min(...seens).toFixed(0)}-`
    + `${Math.max(...seens).toFixed(0)}); own launches ${rs.filter((r) => r.ownLaunch).length}; `
    + `other windows in sight ${rs.reduce((n, r) => n + r.others.length, 0)}`);
  if (process.env.TWK_BENCH_TRACE) {
    rs.forEach((r, i) => console.log(`  #${i + 1}\n    ${[...r.trace, ...r.others.map((o) => `OTHER ${o}`)].join('\n    ')}`));
  }
}
keys.stop?.();
await gtk.stop?.();
console.log(`quit: ${await road.stop()}`);
watcher.kill('SIGTERM');
