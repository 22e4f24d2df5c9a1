// The program's end leaves the desktop as it found it. A person's desktop
// with accessibility off (org.a11y.Status IsEnabled, which the bus launcher
// keeps as the lasting setting toolkit-accessibility): the program switches
// it on to read other applications' text, and every way it ends switches it
// back off: the tray's Quit, `quit_app`, SIGTERM, SIGINT, SIGHUP and the
// loss of its display (the session bus remains). A run that cannot end
// (SIGKILL) leaves its record behind: the next start takes the setting as
// its own and switches it off at its Quit. A restart leaves it on for the
// program it starts, which switches it off at its Quit.
//
// Every ending also hands what the program copied to a running clipboard
// manager, within the desktop's bound, even while another client trickles
// the clipboard to the program.
//
// The file starts from "off" and leaves the session's setting on again, as
// the session made it for the files that follow.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { createInterface } from 'node:readline';
import { sessionMissing, lineChild, trayPanel, x, until, clipboardText } from './desktop.mjs';
import { openControl, launchBrowser, SOURCE_PAGES } from '../../e2e/harness.mjs';

const skip = sessionMissing();
const here = path.dirname(new URL(import.meta.url).pathname);
const root = path.resolve(here, '../../..');
const BIN = process.env.TWK_BIN || path.join(root, 'build/tarnwick');
const RECORD = 'accessibility-switched-on';
const SANITIZER = /(AddressSanitizer|LeakSanitizer|ThreadSanitizer|runtime error:)/;

const STATUS = ['--session', '--dest', 'org.a11y.Bus', '--object-path', '/org/a11y/bus', '--method'];

// The desktop's accessibility switch as the bus answers it.
async function isEnabled() {
  const out = await x('/usr/bin/gdbus', ['call', ...STATUS, 'org.freedesktop.DBus.Properties.Get', 'org.a11y.Status',
    'IsEnabled']);
  return /<true>/.test(out);
}

async function setEnabled(on) {
  await x('/usr/bin/gdbus', ['call', ...STATUS, 'org.freedesktop.DBus.Properties.Set', 'org.a11y.Status',
    'IsEnabled', on ? '<true>' : '<false>']);
}

// The lasting setting in the session's settings store.
async function toolkitSetting() {
  return (await x('/usr/bin/gsettings', ['get', 'org.gnome.desktop.interface', 'toolkit-accessibility'])).trim();
}

// Both forms of the setting, once they agree on `on` (the store is written
// after the bus answers).
async function settingIs(on, what) {
  await until(async () => (await isEnabled()) === on && (await toolkitSetting()) === String(on),
    { timeout: 15000, every: 50 }).catch(async (e) => {
    throw new Error(`${what}: IsEnabled ${await isEnabled()}, toolkit-accessibility ${await toolkitSetting()} `
      + `(${e.message})`);
  });
}

async function freePort() {
  const server = createServer();
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

// The program as a person starts it (no test mode), on `env`'s display, with
// `config` as its configuration folder (its data folder inside).
async function startPerson(config, env = process.env) {
  const child = spawn(BIN, [`--port=${await freePort()}`], {
    stdio: ['ignore', 'ignore', 'pipe'],
    env: { ...env, XDG_CONFIG_HOME: config },
  });
  return watched(child, path.join(config, 'tarnwick-ai'));
}

// The program in test mode on the X11 desktop (its pages headless, served
// from the source folder so that a test page may import a module of
// theirs), with its control channel; `dataRoot` holds its data folder.
async function startTestMode(dataRoot) {
  const child = spawn(BIN, ['--test-mode', '--port=0', `--data-root=${dataRoot}`, '--desktop=x11', SOURCE_PAGES], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: { ...process.env, XDG_CONFIG_HOME: dataRoot },
  });
  const program = watched(child, path.join(dataRoot, 'tarnwick-ai'));
  program.lines = {};
  createInterface({ input: child.stdout }).on('line', (line) => {
    const m = /^TWK_(HOST port=|WINDOW main |CONTROL )(\S+)$/.exec(line);
    if (m) program.lines[m[1].trim()] = m[2];
  });
  program.control = async (previous) => {
    await until(() => program.lines.CONTROL && program.lines.CONTROL !== previous && program.lines['HOST port=']
      && program.lines['WINDOW main'], { timeout: 60000, every: 50 }).catch(async (e) => {
      throw new Error(`no control channel (${e.message}): ${program.stderr()}\n`
        + `${(await program.log()).split('\n').slice(-30).join('\n')}`);
    });
    return openControl({ controlUrl: program.lines.CONTROL, origin: `http://127.0.0.1:${program.lines['HOST port=']}` });
  };
  return program;
}

function watched(child, dataDir) {
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-20000); });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  const log = () => readFile(path.join(dataDir, 'logs', 'tarnwick.log'), 'utf8').catch(() => '');
  return {
    child,
    exited,
    log,
    stderr: () => stderr,
    record: path.join(dataDir, RECORD),
    async ended(limit = 60000) {
      const end = await Promise.race([exited, new Promise((resolve) => setTimeout(() => resolve(null), limit))]);
      if (end === null) throw new Error(`the program did not end in ${limit} ms\n${(await log()).split('\n').slice(-30).join('\n')}`);
      return end;
    },
    // Waits until its log holds `text`.
    async logs(text, timeout = 90000) {
      await until(async () => (await log()).includes(text), { timeout, every: 100 }).catch(async (e) => {
        throw new Error(`the log never said "${text}" (${e.message})\n${(await log()).split('\n').slice(-30).join('\n')}`);
      });
    },
    stop() {
      if (child.exitCode === null && child.signalCode === null) child.kill('SIGKILL');
    },
  };
}

// A display of its own (Xvfb), for the case that takes it away.
async function ownDisplay() {
  const child = spawn('/usr/bin/Xvfb', ['-displayfd', '3', '-screen', '0', '1280x800x24', '-nolisten', 'tcp'],
    { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = await new Promise((resolve, reject) => {
    let got = '';
    child.stdio[3].on('data', (d) => {
      got += d;
      if (got.includes('\n')) resolve(got.trim());
    });
    child.once('exit', (code) => reject(new Error(`Xvfb ended: ${code}`)));
  });
  return { child, display: `:${number}` };
}

let panel;
const folders = [];
const programs = [];

async function folder() {
  const dir = await mkdtemp(path.join(tmpdir(), 'twk-quit-'));
  folders.push(dir);
  return dir;
}

before(async () => {
  if (skip) return;
  panel = trayPanel();
  assert.deepEqual(await panel.next(), { ready: true });
});

after(async () => {
  for (const p of programs) p.stop();
  await panel?.stop();
  // The session's applications expose their text: it is on for the files
  // that follow.
  if (!skip) await setEnabled(true);
  for (const dir of folders) await rm(dir, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
});

// Off, as a person's desktop is; the program switches it on and records it.
async function fromOff() {
  await setEnabled(false);
  await settingIs(false, 'before the start');
}

async function switchedOn(program) {
  await program.logs('[a11y] accessibility was off: switched on for this session');
  await settingIs(true, 'while the program runs');
  assert.ok(existsSync(program.record), 'the change is recorded in the data folder');
}

async function switchedBack(program, how) {
  await settingIs(false, `after ${how}`);
  assert.match(await program.log(), /\[a11y\] accessibility switched off again/, how);
  assert.equal(existsSync(program.record), false, `${how}: the record goes with the change`);
  assert.doesNotMatch(program.stderr(), SANITIZER, how);
}

// The tray registers once the program's loop runs: every ending below
// meets a program that has started.
async function registered(program) {
  for (;;) {
    const event = await Promise.race([panel.next(), program.exited.then((e) => {
      throw new Error(`the program ended (${JSON.stringify(e)}): ${program.stderr()}`);
    })]);
    if (event.registered === `org.kde.StatusNotifierItem-${program.child.pid}-1`) return event.registered;
  }
}

const SIGNALS = ['SIGTERM', 'SIGINT', 'SIGHUP'];

test('the tray\'s Quit and every quit signal switch the accessibility the program switched on back off',
  { skip: skip || false, timeout: 600000 }, async () => {
    for (const how of ['Quit', ...SIGNALS]) {
      await fromOff();
      const program = await startPerson(await folder());
      programs.push(program);
      const service = await registered(program);
      await switchedOn(program);
      if (how === 'Quit') {
        const { entries } = await panel.ask(`menu ${service}`);
        await panel.ask(`click ${service} ${entries.find((e) => e.label === 'Quit').id}`);
      } else {
        program.child.kill(how);
      }
      assert.deepEqual(await program.ended(), { code: 0, signal: null }, how);
      await switchedBack(program, how);
    }
  });

test('quit_app switches it back off and ends with code 0', { skip: skip || false, timeout: 180000 }, async () => {
  await fromOff();
  const program = await startTestMode(await folder());
  programs.push(program);
  const control = await program.control();
  await switchedOn(program);
  // Not awaited: the reply may or may not come before the connection goes.
  control.invoke('quit_app').catch(() => {});
  assert.deepEqual(await program.ended(), { code: 0, signal: null });
  control.end();
  await switchedBack(program, 'quit_app');
});

test('the loss of its display ends the program with the setting back off (the bus remains)',
  { skip: skip || false, timeout: 180000 }, async () => {
    await fromOff();
    const own = await ownDisplay();
    try {
      const program = await startPerson(await folder(), { ...process.env, DISPLAY: own.display });
      programs.push(program);
      await switchedOn(program);
      await program.logs('[app] setup steps run in order');
      own.child.kill('SIGTERM');
      assert.deepEqual(await program.ended(), { code: 0, signal: null });
      await switchedBack(program, 'the loss of the display');
    } finally {
      own.child.kill('SIGKILL');
    }
  });

test('after SIGKILL the next start takes the setting as its own and switches it off at its Quit',
  { skip: skip || false, timeout: 240000 }, async () => {
    await fromOff();
    const config = await folder();
    const killed = await startPerson(config);
    programs.push(killed);
    await registered(killed);
    await switchedOn(killed);
    killed.child.kill('SIGKILL');
    await killed.ended();
    // Nothing ran at the end: the setting stays on, and so does its record.
    await settingIs(true, 'after SIGKILL');
    assert.ok(existsSync(killed.record), 'the record of the change outlives the killed run');

    const next = await startPerson(config);
    programs.push(next);
    await registered(next);
    await next.logs('[a11y] accessibility was left on by a run that did not end');
    next.child.kill('SIGTERM');
    assert.deepEqual(await next.ended(), { code: 0, signal: null });
    await switchedBack(next, 'the Quit after a SIGKILL');
  });

test('a restart leaves it on for the program it starts, which switches it off at its Quit',
  { skip: skip || false, timeout: 240000 }, async () => {
    await fromOff();
    const program = await startTestMode(await folder());
    programs.push(program);
    const first = await program.control();
    await switchedOn(program);
    const browser = await launchBrowser();
    try {
      const page = await browser.newPage();
      await page.goto(program.lines['WINDOW main']);
      await page.waitForFunction(() => window.__TWK__ !== undefined, null, { timeout: 30000 });
      const previous = program.lines.CONTROL;
      // Asked, not awaited: the restart may drop the page before it answers.
      await page.evaluate(() => import('/host.js').then((host) => {
        host.processControl.restart().catch(() => {});
      }));
      first.end();
      const again = await program.control(previous);
      await program.logs('[a11y] accessibility stays on for the program\'s next start');
      await program.logs('[a11y] accessibility was left on by a run that did not end');
      await settingIs(true, 'across the restart');
      assert.ok(existsSync(program.record), 'the record stays for the program started again');
      again.invoke('quit_app').catch(() => {});
      assert.deepEqual(await program.ended(), { code: 0, signal: null });
      again.end();
      await switchedBack(program, 'the Quit after a restart');
    } finally {
      await browser.close();
    }
  });

// tests/x11/apps/clipboard_manager.py, once it holds CLIPBOARD_MANAGER.
async function startManager() {
  const manager = lineChild(['/usr/bin/python3', path.join(here, '../apps/clipboard_manager.py')], 'clipboard manager');
  assert.deepEqual(await manager.next(), { ready: true });
  return manager;
}

// What the program's log says its desktop's ending took, in milliseconds.
async function desktopEnd(program) {
  const m = /\[desktop\] the X11 desktop ended in (\d+) ms/.exec(await program.log());
  assert.ok(m, 'the desktop ended');
  return Number(m[1]);
}

const BOUND_MS = 3000;

test('a running clipboard manager keeps what the program copied, whichever way it ends',
  { skip: skip || false, timeout: 600000 }, async () => {
    for (const how of ['quit_app', ...SIGNALS]) {
      const manager = await startManager();
      try {
        const program = await startTestMode(await folder());
        programs.push(program);
        const control = await program.control();
        const text = `copied before ${how}`;
        assert.equal(await control.invoke('copy_result', { text }), null);
        await until(async () => (await clipboardText()) === text, { timeout: 10000, every: 50 });
        if (how === 'quit_app') control.invoke('quit_app').catch(() => {});
        else program.child.kill(how);
        assert.deepEqual(await program.ended(), { code: 0, signal: null }, how);
        control.end();
        // Its answer comes within the desktop's bound, before the program ends.
        const saved = await Promise.race([manager.next(), new Promise((resolve) => setTimeout(resolve, 2000, {}))]);
        assert.equal(saved.saved, text, how);
        assert.ok(await desktopEnd(program) < BOUND_MS, how);
        // The manager holds it now, with the program gone.
        assert.equal(await clipboardText(), text, how);
      } finally {
        await manager.stop();
      }
    }
  });

test('a Quit while another client trickles the clipboard to the program ends within the bound',
  { skip: skip || false, timeout: 180000 }, async () => {
    const program = await startTestMode(await folder());
    programs.push(program);
    const control = await program.control();
    const owner = lineChild(['/usr/bin/python3', path.join(here, '../apps/trickle_owner.py')], 'trickle owner');
    try {
      assert.ok((await owner.next()).ready);
      // The program has begun to read it (a byte a second).
      for (;;) {
        const line = await owner.next();
        if (line.request === 'UTF8_STRING') break;
      }
      control.invoke('quit_app').catch(() => {});
      assert.deepEqual(await program.ended(), { code: 0, signal: null });
      control.end();
      assert.ok(await desktopEnd(program) < BOUND_MS);
    } finally {
      await owner.stop();
    }
  });
