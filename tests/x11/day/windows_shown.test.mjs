// What the program puts on the screen, as the X server sees it: a watcher
// client (tests/x11/tools/map_watch) records every map, move and coming into
// sight of the program's windows from before its start. During its first
// 15 s and the first opening of each pop-up by its shortcut, no window of
// the program is in sight (viewable, some part inside the screen, not
// iconic) but those it was asked to show, each comes at its place without
// a frame the window manager later takes away, and the quick actions
// opened by their shortcut take the window kept ready.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import path from 'node:path';
import {
  sessionMissing, startProgram, processRoute, startGtkEditor, press, until, logTail,
} from './desktop.mjs';

const skip = sessionMissing();
const bin = process.env.TWK_BIN || 'build/tarnwick';
const watchBin = process.env.TWK_MAP_WATCH || path.resolve(path.dirname(bin), 'tests/x11/x11_map_watch');
const LABELS = ['main', 'onboarding', 'palette', 'actions', 'clipboard'];

const events = [];   // {kind, t (ms since the start), id, instance, x, y, w, h, frame, decorations}
const shownAs = {};  // native id -> the labels it had while the program showed it
let watcher = null;
let road = null;
let gtk = null;
let started = 0n;
let polling = true;

const sinceStart = (ns) => Number(ns - started) / 1e6;

function parse(line) {
  const [kind, t, id, instance, ...rest] = line.split(' ');
  if (!['map', 'unmap', 'configure', 'seen', 'unseen'].includes(kind)) return null;
  const [x, y, w, h] = rest.slice(0, 4).map(Number);
  const field = (name) => rest.find((r) => r.startsWith(`${name}=`))?.slice(name.length + 1);
  return { kind, t: sinceStart(BigInt(t)), id: Number(id), instance, x, y, w, h,
    frame: field('frame'), decorations: field('decorations') };
}

// Which label each native window had whenever the program showed it.
async function pollShown() {
  while (polling) {
    for (const label of LABELS) {
      const w = await road?.control?.window(label).catch(() => null);
      if (w?.exists && w.visible && w.native) (shownAs[w.native] ??= new Set()).add(label);
    }
    await new Promise((r) => setTimeout(r, 20));
  }
}

before(async () => {
  if (skip) return;
  watcher = spawn(watchBin, ['_launch_'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: watcher.stdout });
  let ready;
  const isReady = new Promise((r) => { ready = r; });
  lines.on('line', (line) => {
    if (line === 'ready') ready();
    const e = parse(line);
    if (e) events.push(e);
  });
  await isReady;
  started = process.hrtime.bigint();
  road = {};
  const starting = startProgram([processRoute('the cat')], [], { road: Object.assign(road, {
    invoke: async (command, args = {}) => road.control.invoke(command, args),
  }) });
  const poller = until(async () => road.control, { timeout: 120000, every: 50 }).then(() => pollShown());
  await starting;
  road.poller = poller;
  gtk = await startGtkEditor();
});

after(async () => {
  polling = false;
  await road?.poller;
  try {
    await gtk?.stop?.();
  } finally {
    if (road?.started) assert.equal(await road.stop(), 0, 'the program quits cleanly');
    watcher?.kill('SIGTERM');
  }
});

// The windows that came into sight within [from, to) ms of the start though
// the program showed them as none of `allowed`.
function unasked(allowed, from, to) {
  return events.filter((e) => e.kind === 'seen' && e.t >= from && e.t < to
    && ![...(shownAs[e.id] ?? [])].some((label) => allowed.includes(label)));
}

const short = (instance) => instance.replace(/^.*_launch_/, '').replace(/\.html$/, '');
const describe = (es) => es.map((e) => `${e.kind} ${e.t.toFixed(0)} ms ${short(e.instance)} ${e.id}`
  + (e.kind === 'unmap' || e.kind === 'unseen' ? '' : ` ${e.x},${e.y} ${e.w}x${e.h}`)
  + (e.kind === 'map' ? ` frame=${e.frame} decorations=${e.decorations}` : '')).join('\n');

// What the X server saw and what the program logged about its windows, for
// a failure's message.
async function story(from, to) {
  const log = (await road.app.log().catch(() => '')).split('\n').filter((l) => l.includes('[window]'));
  return `\n--- the program's windows on the X server, ${from.toFixed(0)}-${to.toFixed(0)} ms ---\n`
    + `${describe(events.filter((e) => e.t >= from && e.t < to))}\n--- its log ---\n${log.join('\n')}`;
}

async function noneUnasked(allowed, from, to) {
  // The main window keeps its window for good: what it showed counts as asked
  // for (it opens by itself before the control channel answers).
  const main = await road.control.window('main');
  if (main.native) (shownAs[main.native] ??= new Set()).add('main');
  const seen = unasked(allowed, from, to);
  if (seen.length) assert.fail(`windows in sight that nobody asked for:\n${describe(seen)}${await story(from, to)}`);
}

// Every map of window `id` from `from` on: at the place it settles at, with
// no frame.
function mapsOf(id, from) {
  return events.filter((e) => e.id === id && e.t >= from && e.kind === 'map');
}

async function opened(label, shortcut, { over } = {}) {
  if (over) await over();
  const from = sinceStart(process.hrtime.bigint());
  await press(shortcut);
  const w = await road.control.until(async () => {
    const s = await road.control.window(label);
    return s.exists && s.visible && s.native ? s : null;
  }, { timeout: 30000, every: 20 }).catch(async (e) => {
    throw new Error(`${e.message}\n${await logTail(road)}`);
  });
  // On the screen, as the X server says.
  await until(() => events.some((e) => e.id === w.native && e.kind === 'seen' && e.t >= from), { timeout: 10000 });
  // A moment for anything else that would come with it.
  const settled = sinceStart(process.hrtime.bigint()) + 1000;
  await until(() => sinceStart(process.hrtime.bigint()) >= settled, { timeout: 5000, every: 50 });
  return { w: await road.control.window(label), from, to: settled };
}

async function firstSightAtItsPlace(w, from, to) {
  const first = events.find((e) => e.id === w.native && e.kind === 'seen' && e.t >= from);
  assert.ok(first, 'came into sight');
  const near = (a, b) => Math.abs(a - b) <= 2;
  assert.ok(near(first.x, w.x) && near(first.y, w.y) && near(first.w, w.width) && near(first.h, w.height),
    `first in sight at ${first.x},${first.y} ${first.w}x${first.h}, its place ${w.x},${w.y} ${w.width}x${w.height}`
    + await story(from, to));
  // (A window kept ready maps once as it is made, iconic and never in sight;
  // the maps that count are the pop-up's own.)
  for (const m of mapsOf(w.native, first.t - 100)) {
    assert.ok(m.frame === '-' || m.frame === '0,0,0,0', `mapped with a frame (${m.frame}) it loses later`
      + await story(from, to));
  }
}

// Still open: a window built hidden by a launch of its own (the clipboard
// panel built in advance when no window is ready yet) may come on the screen
// for some milliseconds when the browser rewrites its hints right before its
// map; and the welcome tour shown at start is not always told apart from it.
test('in its first 15 s the program shows only the windows it opens itself', {
  skip: skip || false,
  todo: 'a window built hidden may show for a few ms when the browser rewrites its hints before its map',
}, async () => {
  await until(() => sinceStart(process.hrtime.bigint()) >= 15000, { timeout: 60000, every: 100 });
  await noneUnasked(['main', 'onboarding'], 0, 15000);
});

test('the launcher by its shortcut comes at its place and nothing else shows', { skip: skip || false }, async () => {
  const { w, from, to } = await opened('palette', 'ctrl+shift+space', { over: () => gtk.activate() });
  await noneUnasked(['palette', 'main'], from, to);
  await firstSightAtItsPlace(w, from, to);
  await road.invoke('test_close_window', { label: 'palette' });
  await road.control.until(async () => !(await road.control.window('palette')).exists, { timeout: 15000 });
});

test('the quick actions by their shortcut take the window kept ready and come at their place', { skip: skip || false }, async () => {
  await gtk.set('entry', 'a cat sat');
  await gtk.activate();
  await gtk.select('entry', 2, 5);
  const before = (await road.app.log()).length;
  const { w, from, to } = await opened('actions', 'ctrl+shift+a');
  const log = (await road.app.log()).slice(before);
  assert.doesNotMatch(log, /\[window\] actions opened in the browser/);
  assert.match(log, /\[window\] actions opened in the ready window/);
  await noneUnasked(['actions', 'main'], from, to);
  await firstSightAtItsPlace(w, from, to);
});

test('the clipboard panel built again after the quick actions comes at its place', { skip: skip || false }, async () => {
  const { w, from, to } = await opened('clipboard', 'ctrl+shift+v', { over: () => gtk.activate() });
  await noneUnasked(['clipboard', 'main'], from, to);
  await firstSightAtItsPlace(w, from, to);
});
