// The program started as a person starts it, with no test mode: on a
// 1440x900 screen whose resources say `Xft.dpi: 144` (scale 1.5), with a
// panel that shows tray items (tests/x11/apps/tray_panel.py owns the
// StatusNotifierWatcher and reads the item as a panel does). The tray item
// registers with its icon and menu; a signed-out first start shows the main
// window by itself on the real monitor at 1.5 times its logical size inside
// the work area; closed by the window manager it hides to the tray, and the
// menu's "Open Tarnwick" brings it back as it was; the menu's Quit ends the
// program with every window and the browser gone. What is asserted comes from the display (the window manager's
// and the X server's view of the windows) and the panel, never the program.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { sessionMissing, trayPanel, x, until, screenshot } from './desktop.mjs';

const skip = sessionMissing();
const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, '../../..');
const BIN = process.env.TWK_BIN || path.join(root, 'build/tarnwick');
// The main window's logical size for a signed-out person: the page asks for
// 400 x 480 (ui/main/views/shell.js), and the window cannot be made smaller
// than its minimum of 560 x 480 (config/app.json). The screen's scale.
const MAIN = { width: Math.max(400, 560), height: Math.max(480, 480) };
const SCALE = 1.5;

let panel;
let program;
let config;
let savedResources = '';

// A port nobody listens on: the program's page server must not meet another
// program's on the machine's fixed default.
async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The X resources of the screen, as `xrdb -query` prints them.
const resources = () => x('/usr/bin/xrdb', ['-query']);

async function setResources(text) {
  await new Promise((resolve, reject) => {
    const child = spawn('/usr/bin/xrdb', ['-load', '-'], { stdio: ['pipe', 'ignore', 'inherit'], env: process.env });
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`xrdb -load: ${code}`))));
    child.stdin.end(text);
  });
}

// Visible top-level windows whose title matches `pattern`.
async function visibleWindows(pattern) {
  const out = await x('/usr/bin/xdotool', ['search', '--onlyvisible', '--name', pattern]).catch(() => '');
  return out.trim().split('\n').filter(Boolean).map(Number);
}

// A window's place and size on the screen, as the X server has it (root
// coordinates of its inside, without the window manager's frame).
async function geometry(id) {
  const out = await x('/usr/bin/xwininfo', ['-id', String(id)]);
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)[1]);
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'),
    height: num('Height'), mapped: /Map State: IsViewable/.test(out) };
}

// The work area of the first desktop (_NET_WORKAREA: x, y, width, height).
async function workArea() {
  const out = await x('/usr/bin/xprop', ['-root', '-notype', '_NET_WORKAREA']);
  const [ax, ay, width, height] = out.split('=')[1].split(',').map((v) => Number(v.trim()));
  return { x: ax, y: ay, width, height };
}

// How many colours the upper part of a window shows on the screen: 1 while
// it shows only its ground, many once its page has drawn (the sign-in card's
// picture and heading lie there; a notice centred on the screen lies below).
async function colours({ x: rx, y: ry, width, height }) {
  const out = await x('/usr/bin/python3', [path.join(here, '../apps/screenshot.py'), '-', String(rx), String(ry),
    String(width), String(Math.round(height * 0.4))]);
  return JSON.parse(out).colours;
}

// Processes whose command line holds `needle` (the program's own browser
// runs on a profile inside its data folder).
async function processesWith(needle) {
  const out = await x('/usr/bin/pgrep', ['-f', '--', needle]).catch(() => '');
  return out.trim().split('\n').filter(Boolean).map(Number);
}

async function log() {
  return readFile(path.join(config, 'tarnwick-ai', 'logs', 'tarnwick.log'), 'utf8').catch(() => '');
}

async function explain(err) {
  err.message += `\n--- program log ---\n${(await log()).split('\n').slice(-30).join('\n')}`;
  return err;
}

before(async () => {
  if (skip) return;
  savedResources = await resources();
  await setResources(`${savedResources}Xft.dpi: 144\n`);
  panel = trayPanel();
  assert.deepEqual(await panel.next(), { ready: true });
  // A person's own configuration folder, empty: a first start.
  config = await mkdtemp(path.join(tmpdir(), 'twk-person-'));
  const child = spawn(BIN, [`--port=${await freePort()}`], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...process.env, XDG_CONFIG_HOME: config },
  });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
  program = { child, exited: new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal }))),
    stderr: () => stderr };
});

after(async () => {
  if (program && program.child.exitCode === null && program.child.signalCode === null) {
    program.child.kill('SIGTERM');
    await program.exited;
  }
  await panel?.stop();
  if (!skip) await setResources(savedResources);
  if (config) await rm(config, { recursive: true, force: true });
});

test('a person\'s start: the tray, the main window at the screen\'s scale in the work area, quit',
  { skip: skip || false, timeout: 180000 }, async () => {
    // The tray item registers with the panel under its own bus name.
    const registered = await Promise.race([panel.next(), program.exited.then((e) => {
      throw new Error(`the program ended (${JSON.stringify(e)}): ${program.stderr()}`);
    })]);
    const service = `org.kde.StatusNotifierItem-${program.child.pid}-1`;
    assert.equal(registered.registered, service);

    // The panel reads it as it draws it: the program's title, its icon at
    // every size a panel asks for, its menu with a picture on every entry
    // but the version line.
    const ask = (line) => panel.ask(line);
    const item = await ask(`item ${service}`);
    assert.equal(item.title, 'Tarnwick AI');
    assert.equal(item.menu, '/MenuBar');
    assert.deepEqual(item.icon_sizes.map(([w, h]) => `${w}x${h}`), ['16x16', '22x22', '24x24', '32x32', '48x48', '64x64']);
    for (const [w, h, bytes] of item.icon_sizes) assert.equal(bytes, w * h * 4);
    const { entries } = await ask(`menu ${service}`);
    const labels = entries.map((e) => e.label);
    assert.ok(labels.includes('Open Tarnwick') && labels.includes('Quit'), labels.join(', '));
    for (const e of entries) {
      if (e.label === '---' || e.label === '' || e.label.startsWith('Version ')) continue;
      assert.ok(e.icon, `the entry "${e.label}" shows its picture`);
    }

    // A signed-out first start shows the main window with its sign-in card,
    // on the monitor at the screen's scale, inside the work area.
    const area = await workArea();
    const inside = (g) => g.x >= area.x && g.y >= area.y && g.x + g.width <= area.x + area.width
      && g.y + g.height <= area.y + area.height;
    const expected = { width: Math.round(MAIN.width * SCALE), height: Math.round(MAIN.height * SCALE) };
    const mainWindow = () => until(async () => {
      for (const id of await visibleWindows('^Tarnwick AI$')) {
        const g = await geometry(id);
        if (g.mapped && g.width === expected.width && g.height === expected.height) return { id, ...g };
      }
      return null;
    }, { timeout: 90000, every: 100 }).catch(async (e) => {
      const seen = [];
      for (const id of await visibleWindows('^Tarnwick AI$')) seen.push(await geometry(id));
      e.message += `: the main window should be ${expected.width}x${expected.height}, the display has ${JSON.stringify(seen)}`;
      throw await explain(e);
    });
    const first = await mainWindow();
    assert.ok(inside(first), `the main window ${JSON.stringify(first)} inside the work area ${JSON.stringify(area)}`);
    // The page draws its sign-in card (not only its ground).
    await until(async () => (await colours(first)) > 20, { timeout: 90000, every: 250 })
      .catch(async (e) => { throw await explain(new Error(`the main window drew nothing (${e.message})`)); });
    await screenshot('person-first-start');

    // Closed by the window manager (its close request, as a title bar's
    // close button sends it), the main window hides to the tray: the
    // program runs on.
    await x('/usr/bin/wmctrl', ['-i', '-c', String(first.id)]);
    await until(async () => (await visibleWindows('^Tarnwick AI$')).length === 0, { timeout: 20000 })
      .catch(async (e) => { throw await explain(e); });
    assert.equal(program.child.exitCode, null, 'closing the main window does not end the program');

    // "Open Tarnwick" in the tray's menu shows it again, as it was.
    const open = entries.find((e) => e.label === 'Open Tarnwick');
    await ask(`click ${service} ${open.id}`);
    const main = await mainWindow();
    assert.ok(inside(main), `the main window ${JSON.stringify(main)} inside the work area ${JSON.stringify(area)}`);
    assert.deepEqual({ x: main.x, y: main.y }, { x: first.x, y: first.y }, 'the main window comes back where it was');
    await until(async () => (await colours(main)) > 20, { timeout: 30000, every: 250 })
      .catch(async (e) => { throw await explain(new Error(`the main window came back blank (${e.message})`)); });
    const shot = await screenshot('person-main-window');
    console.log(`# screenshot ${shot}`);

    // Quit in the tray's menu ends the program cleanly: every window of it
    // leaves the display and its browser ends with it.
    const quit = entries.find((e) => e.label === 'Quit');
    await ask(`click ${service} ${quit.id}`);
    let timer;
    const ended = await Promise.race([program.exited, new Promise((resolve) => {
      timer = setTimeout(() => resolve(null), 60000);
    })]);
    clearTimeout(timer);
    assert.deepEqual(ended, { code: 0, signal: null }, await log());
    assert.deepEqual(await visibleWindows('^(Tarnwick AI|Welcome to Tarnwick)$'), []);
    await until(async () => (await processesWith(path.join(config, 'tarnwick-ai'))).length === 0, { timeout: 20000 })
      .catch(async (e) => { throw await explain(new Error(`the browser outlived the program (${e.message})`)); });
    await screenshot('person-after-quit');
  });
