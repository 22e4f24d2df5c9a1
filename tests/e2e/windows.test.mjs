// The program's windows as real Chromium app windows on a private X11
// display (Xvfb with openbox): what the window model says is what the
// screen shows, and what a person or the window manager does to a window
// reaches the model. Skipped without Xvfb and its tools.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, mkdir, readFile, writeFile, readdir } from 'node:fs/promises';
import { spawn } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, openControl } from './harness.mjs';
import { startDisplay, x11Missing } from './x11.mjs';

const missing = x11Missing();
const skip = missing ? `no X11 display for the page tests: ${missing}` : false;
const s = {};

before(async () => {
  if (skip) return;
  s.x = await startDisplay();
  const dataRoot = await mkdtemp(path.join(tmpdir(), 'twk-e2e-'));
  await mkdir(path.join(dataRoot, 'tarnwick-ai'), { recursive: true });
  // The geometry the main window had when it last closed.
  await writeFile(path.join(dataRoot, 'tarnwick-ai', 'main-window.json'),
    JSON.stringify({ width: 700, height: 560, x: 100, y: 80 }));
  s.app = await startApp(['--browser-windows'], { dataRoot, env: s.x.env });
  s.control = await openControl(s.app);
});

after(async () => {
  s.control?.end();
  if (s.app) await s.app.stop();
  await s.x?.stop();
});

const win = (label) => s.control.window(label);
const until = (probe, what, timeout = 10000) => s.x.until(probe, timeout, what);

// Every process whose command line names the program's data folder (the
// browser and its helpers).
async function browserProcesses(dataRoot) {
  const found = [];
  for (const pid of await readdir('/proc')) {
    if (!/^\d+$/.test(pid)) continue;
    const cmd = await readFile(`/proc/${pid}/cmdline`, 'utf8').catch(() => '');
    if (cmd.includes(dataRoot) && cmd.includes('chromium')) found.push(Number(pid));
  }
  return found;
}

async function rssKiB(pids) {
  let sum = 0;
  for (const pid of pids) {
    const status = await readFile(`/proc/${pid}/status`, 'utf8').catch(() => '');
    const m = /VmRSS:\s+(\d+) kB/.exec(status);
    if (m) sum += Number(m[1]);
  }
  return sum;
}

async function mainNative() {
  return until(async () => (await win('main')).native, 'the main window on screen');
}

test('the main window is built hidden, then shown at its saved geometry', { skip }, async () => {
  const id = await mainNative();
  await until(async () => !(await s.x.info(id)).mapped, 'the main window withdrawn');
  assert.equal((await win('main')).visible, false);

  await s.control.invoke('open_settings_window');
  await until(async () => (await s.x.info(id)).mapped, 'the main window mapped');
  const model = await win('main');
  assert.equal(model.visible, true);
  assert.deepEqual({ x: model.x, y: model.y, width: model.width, height: model.height },
    { x: 100, y: 80, width: 700, height: 560 });
  const screen = await s.x.info(id);
  assert.deepEqual({ x: screen.x, y: screen.y, width: screen.width, height: screen.height },
    { x: 100, y: 80, width: 700, height: 560 });
  assert.match(await s.x.prop(id, 'WM_CLASS'), /launch_main\.html/);
});
