// Starts the real back end in test mode on a free port with a temporary
// data folder, and Debian's Chromium through playwright-core, for the page
// tests. TWK_BIN names the program (default: build/tarnwick).
import { spawn } from 'node:child_process';
import assert from 'node:assert/strict';
import { before, after } from 'node:test';
import { mkdtemp, rm, readFile, writeFile } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import WebSocket from 'ws';

const CHROMIUM = process.env.TWK_CHROMIUM || '/usr/bin/chromium';
const START_TIMEOUT_MS = 15000;

// `options.dataRoot`: a data root the test prepared (files in place before
// the start); `options.env`: the program's environment; `options.bin`: the
// program file (a copy the update tests may replace). `lines` keeps the
// newest announced port and window and channel URLs, also those of a
// restart into a new program file.
export async function startApp(extraArgs = [], options = {}) {
  const bin = options.bin || process.env.TWK_BIN || path.resolve('build/tarnwick');
  const dataRoot = options.dataRoot || await mkdtemp(path.join(tmpdir(), 'twk-e2e-'));
  const child = spawn(bin, ['--test-mode', '--port=0', `--data-root=${dataRoot}`, ...extraArgs], {
    stdio: ['ignore', 'pipe', 'pipe'],
    env: options.env || process.env,
  });
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })));
  let stderr = '';
  child.stderr.on('data', (d) => { stderr += d; });

  const lines = {};
  await new Promise((resolve, reject) => {
    let buffer = '';
    const timer = setTimeout(() => reject(new Error(`tarnwick did not start: ${stderr}`)), START_TIMEOUT_MS);
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`tarnwick exited with ${code}: ${stderr}`)); });
    child.stdout.on('data', (d) => {
      buffer += d;
      let nl;
      while ((nl = buffer.indexOf('\n')) >= 0) {
        const line = buffer.slice(0, nl);
        buffer = buffer.slice(nl + 1);
        const host = /^TWK_HOST port=(\d+)$/.exec(line);
        if (host) lines.port = Number(host[1]);
        const win = /^TWK_WINDOW (\S+) (\S+)$/.exec(line);
        if (win) lines[win[1]] = win[2];
        const control = /^TWK_CONTROL (\S+)$/.exec(line);
        if (control) lines.control = control[1];
        if (lines.port && lines.main && lines.control) {
          clearTimeout(timer);
          resolve();
        }
      }
    });
  });

  const origin = `http://127.0.0.1:${lines.port}`;
  return {
    port: lines.port,
    origin,
    mainUrl: lines.main,
    controlUrl: lines.control,
    dataRoot,
    dataDir: path.join(dataRoot, 'tarnwick-ai'),
    pid: child.pid,
    lines,
    log: () => readFile(path.join(dataRoot, 'tarnwick-ai', 'logs', 'tarnwick.log'), 'utf8'),
    async stop() {
      child.kill('SIGTERM');
      const { code } = await exited;
      // A browser helper may still write its last file into the profile a
      // moment after the program is gone (seen once in a day run): the
      // removal is tried again then.
      await rm(dataRoot, { recursive: true, force: true, maxRetries: 5, retryDelay: 200 });
      return code;
    },
  };
}

// A window URL of the back end with its page replaced: the secret (which
// fixes the window's label) stays, the test page is loaded instead.
export function withPage(windowUrl, page) {
  const url = new URL(windowUrl);
  url.pathname = page;
  return url.toString();
}

// The web clipboard's writes in the context's pages go to
// `window.__written` instead: headless Chromium has no clipboard of the
// simulated desktop to look at. Once per context.
export async function recordWebClipboard(context) {
  if (context.webClipboardRecorded) return;
  context.webClipboardRecorded = true;
  await context.addInitScript(() => {
    window.__written = [];
    Object.defineProperty(navigator, 'clipboard', {
      value: { writeText: async (text) => { window.__written.push(text); } },
    });
  });
}

// `extraArgs`: more Chromium switches, such as the program's own autoplay
// policy for a page that plays sounds or the voice tests' fake microphone.
export async function launchBrowser(extraArgs = []) {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ['--disable-gpu', '--disable-dev-shm-usage', '--disable-background-networking',
      '--disable-component-update', '--no-first-run', '--disable-sync', '--disable-quic', ...extraArgs],
  });
}

// Opens a window's page in the context (one context plays the app's one
// browser profile) and waits for its bridge to say hello.
export async function openWindow(context, url, { waitForHello = true } = {}) {
  const page = await context.newPage();
  page.errors = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  await page.goto(url);
  if (waitForHello) await page.waitForFunction(() => window.hello !== undefined, null, { timeout: 30000 });
  return page;
}

// Polls `probe` (an async function) until it answers a truthy value, and
// answers that value.
export async function until(probe, { timeout = 10000, every = 25 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) throw new Error('the condition did not hold in time');
    await new Promise((r) => setTimeout(r, every));
  }
}

// The program refuses a new action (a shortcut, a typed trigger, the
// launcher's run) this long after the last one started or its delivery
// ended, and ignores an undo this long after.
export const BUSY_RULE_MS = 1000;
export const UNDO_QUIET_MS = 500;

// Waits until nothing the program was asked to do is still running: no
// action (its capture, request or delivery), no job of its task pool (the
// page commands that work in the background, the shortcuts' flows, workflow
// runs, answers streaming in) and no run of its own thread (a typed
// trigger's, a quick action's paste, the launcher's). A case whose work may
// outlive what it watched ends with this, so that none of it sends a
// request or types into the next case; a peer reset does not stop a request
// sent later.
export async function untilIdle(control, { timeout = 30000 } = {}) {
  let last;
  try {
    return await until(async () => {
      last = await control.state();
      return !last.actionRunning && last.tasksRunning === 0 && last.runsRunning === 0;
    }, { timeout });
  } catch (e) {
    throw new Error(`the program's work did not end in time: ${JSON.stringify(last)}`);
  }
}

// Waits until the busy rule lets a new action start: none running, and the
// last one started or delivered at least BUSY_RULE_MS (`quietMs`: the undo's
// UNDO_QUIET_MS) ago on the program's clock. For a case that presses a
// shortcut or starts an action after earlier work (or within a second of
// the start).
export async function untilActionAllowed(control, { quietMs = BUSY_RULE_MS, timeout = 30000 } = {}) {
  let last;
  try {
    return await until(async () => {
      last = await control.state();
      return !last.actionRunning && last.sinceActionMs >= quietMs;
    }, { timeout });
  } catch (e) {
    throw new Error(`the program did not take a new action in time: ${JSON.stringify(last)}`);
  }
}

// Waits until the page has drawn what it shows now: no transition or
// finite animation running (a spinner's endless one is left alone), then
// two frames. For a screenshot or a reading of what the page looks like
// after a change of theme, language or view.
export async function painted(page, { timeout = 10000 } = {}) {
  await page.waitForFunction(() => document.getAnimations().every((a) => a.playState !== 'running'
    || a.effect?.getComputedTiming().iterations === Infinity), null, { timeout });
  await page.evaluate(() => new Promise((r) => { requestAnimationFrame(() => requestAnimationFrame(r)); }));
}

// The page's texts are in `language`: its root takes the language at once,
// while the language's table may still be on its way; the page marks
// "twk-translated" once the table is applied.
export async function translated(page, language, { timeout = 10000 } = {}) {
  await page.waitForFunction((l) => document.documentElement.lang === l
    && performance.getEntriesByName('twk-translated').length > 0, language, { timeout });
}

// A window's page opened with every frame it sends to the back end
// recorded in `page.sent` (parsed), from its first.
export async function openRecorded(context, url) {
  const page = await context.newPage();
  page.errors = [];
  page.sent = [];
  page.on('pageerror', (e) => page.errors.push(String(e)));
  page.on('websocket', (ws) => ws.on('framesent', (f) => {
    if (typeof f.payload === 'string') page.sent.push(JSON.parse(f.payload));
  }));
  await page.goto(url);
  return page;
}

// The test control channel of a running back end (see README.md): drives the
// simulated desktop as a user would and reads back what happened.
export async function openControl(app) {
  const ws = new WebSocket(app.controlUrl, { origin: app.origin });
  await new Promise((resolve, reject) => {
    ws.once('open', resolve);
    ws.once('unexpected-response', (_req, res) => reject(new Error(`control channel refused: ${res.statusCode}`)));
    ws.once('error', reject);
  });
  let nextId = 1;
  const waiting = new Map();
  ws.on('message', (data) => {
    const reply = JSON.parse(String(data));
    const done = waiting.get(reply.id);
    if (!done) return;
    waiting.delete(reply.id);
    if ('err' in reply) done.reject(new Error(reply.err));
    else done.resolve(reply.ok);
  });
  const call = (op, args = {}) => new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject });
    ws.send(JSON.stringify({ id, op, ...args }));
  });
  const control = {
    call,
    launch: (app, args = {}) => call('launch', { app, ...args }),
    focus: (app) => call('focus', { app }),
    closeApp: (app) => call('close', { app }),
    type: (text) => call('type', { text }),
    setText: (app, text) => call('set_text', { app, text }),
    select: (app, what) => call('select', typeof what === 'string' ? { app, text: what } : { app, ...what }),
    field: (app, field) => call('field', field ? { app, field } : { app }),
    press: (keys) => call('press', { keys }),
    holdElsewhere: (keys) => call('hold_elsewhere', { keys }),
    clipboard: () => call('clipboard'),
    setClipboard: (text) => call('set_clipboard', { text }),
    setClipboardImage: (width, height, rgb) => call('set_clipboard_image', rgb ? { width, height, rgb } : { width, height }),
    keys: (keys) => call('keys', { keys }),
    journal: (from = 0) => call('journal', { from }),
    state: () => call('state'),
    window: (label) => call('window', { label }),
    invoke: (command, args = {}) => call('invoke', { command, args }),
    browser: () => call('browser'),
    signIn: (token) => call('sign_in', { token }),
    bindShortcut: (keys, mode, language) => call('bind_shortcut', language ? { keys, mode, language } : { keys, mode }),
    until,
    idle: (options) => untilIdle(control, options),
    actionAllowed: (options) => untilActionAllowed(control, options),
    // Waits until the program's foreground tracker has seen the launched
    // application `app` in front (it looks when a switch is announced).
    // A failure says what the program's state showed last.
    seenInFront: (app) => until(async () => (await call('state')).foregroundApp === app)
      .catch(async () => {
        throw new Error(`the foreground tracker did not see ${app} in front: ${JSON.stringify(await call('state'))}`);
      }),
    end: () => ws.close(),
  };
  return control;
}

// The loopback peer program (tests/peers) standing in for the own AI
// service; `scripts` are its script objects (see twk_peer_main.cpp).
// `options.cors`: it answers pages of another origin (preflights included).
export async function startPeer(scripts = [], options = {}) {
  const bin = process.env.TWK_PEER_BIN || path.resolve(path.dirname(process.env.TWK_BIN || 'build/tarnwick'),
    'tests/peers/twk_peer');
  const dir = await mkdtemp(path.join(tmpdir(), 'twk-peer-'));
  const file = path.join(dir, 'script.json');
  await writeFile(file, JSON.stringify(scripts));
  const args = ['--port', '0', '--script', file, ...(options.cors ? ['--cors'] : [])];
  const child = spawn(bin, args, { stdio: ['pipe', 'pipe', 'pipe'] });
  const origin = await new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error('twk_peer did not start')), START_TIMEOUT_MS);
    child.once('exit', (code) => { clearTimeout(timer); reject(new Error(`twk_peer exited with ${code}`)); });
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (\S+)/.exec(out);
      if (m) { clearTimeout(timer); resolve(m[1]); }
    });
  });
  // A file whose after hook failed before it stopped the peer must still
  // end: the peer does not keep the test process alive, and goes with it.
  for (const handle of [child, child.stdin, child.stdout, child.stderr]) handle.unref();
  process.once('exit', () => child.kill('SIGKILL'));
  return {
    origin,
    async requests() {
      const res = await fetch(`${origin}/__peer/requests`);
      return res.json();
    },
    // Adds script objects while it runs (a reply given once goes before
    // the route's lasting one).
    async script(...scripts) {
      for (const s of scripts) {
        const res = await fetch(`${origin}/__peer/script`, { method: 'POST', body: JSON.stringify(s) });
        if (!res.ok) throw new Error(`peer script refused: ${res.status}`);
      }
    },
    // Sends the replies scripted with "held": true, and closes the hangs.
    async release() {
      const res = await fetch(`${origin}/__peer/release`, { method: 'POST' });
      if (!res.ok) throw new Error(`peer release refused: ${res.status}`);
    },
    async stop() {
      child.stdin.end();
      child.kill('SIGTERM');
      await rm(dir, { recursive: true, force: true });
    },
  };
}

// The program's switch that serves the pages unbundled from ui/ (test mode
// only). For tests that call into a page's own modules from the page, such as
// switching its language in place for screenshots: the built pages hold those
// modules only inside hashed chunks.
export const SOURCE_PAGES = `--ui-dir=${path.resolve(path.dirname(new URL(import.meta.url).pathname), '../../ui')}`;

// For a test file that calls commands from a page: starts the program and a
// browser with the main window on the bridge test page before the file's
// tests, and stops both after them (the program must quit cleanly).
// `call(cmd, args)` invokes a command from that page and settles to
// {ok: value} or {err: message}. `extraArgs` go to the program.
export function useBridgePage(extraArgs = []) {
  const s = { app: null, browser: null, main: null };
  before(async () => {
    s.app = await startApp(extraArgs);
    s.browser = await launchBrowser();
    const context = await s.browser.newContext();
    s.main = await openWindow(context, withPage(s.app.mainUrl, '/test/bridge.html'));
  });
  after(async () => {
    await s.browser?.close();
    const code = await s.app?.stop();
    assert.equal(code, 0, 'the back end quits cleanly on SIGTERM');
  });
  s.call = (cmd, args) => s.main.evaluate(([c, a]) => window.settle(window.host.invoke(c, a)), [cmd, args]);
  return s;
}

// The program against a loopback peer that plays the own AI service, with
// its control channel and the main window opened on the bridge test page.
// `stop()` ends them all and answers the program's exit code.
export async function startRoad(peerScripts) {
  const road = {};
  road.stop = async () => {
    road.control?.end();
    await road.browser?.close();
    const code = await road.app?.stop();
    await road.peer?.stop();
    return code;
  };
  try {
    road.peer = await startPeer(peerScripts);
    road.app = await startApp([`--ai-origin=${road.peer.origin}`]);
    road.control = await openControl(road.app);
    road.browser = await launchBrowser();
    road.main = await openWindow(await road.browser.newContext(), withPage(road.app.mainUrl, '/test/bridge.html'));
  } catch (err) {
    await road.stop().catch(() => {});
    throw err;
  }
  return road;
}

// An init script (text, for `addInitScript`) that plays a back end giving
// a page what it does not expect, on the page's own bridge: `calls` maps a
// command to the reply value it gets instead of its own; `listens` maps an
// event to the error text its listen request gets; `events` maps an event
// to the payload it arrives with.
export function tamperedBridge({ calls = {}, listens = {}, events = {} } = {}) {
  const play = (spec) => {
    const Real = window.WebSocket;
    const onmessage = Object.getOwnPropertyDescriptor(Real.prototype, 'onmessage');
    window.WebSocket = class extends Real {
      constructor(...args) {
        super(...args);
        const asked = new Map();
        const send = this.send.bind(this);
        this.send = (data) => {
          try {
            const f = JSON.parse(data);
            if (f.kind === 'call' && Object.hasOwn(spec.calls, f.cmd)) asked.set(f.id, { ok: spec.calls[f.cmd] });
            if (f.kind === 'listen' && Object.hasOwn(spec.listens, f.event)) asked.set(f.id, { err: spec.listens[f.event] });
          } catch (_) { /* not ours */ }
          return send(data);
        };
        const ws = this;
        Object.defineProperty(this, 'onmessage', {
          get: () => onmessage.get.call(ws),
          set: (fn) => onmessage.set.call(ws, (e) => {
            let { data } = e;
            try {
              const m = JSON.parse(data);
              if (m && asked.has(m.id)) {
                data = JSON.stringify({ id: m.id, ...asked.get(m.id) });
                window.__tampered = (window.__tampered ?? 0) + 1;
              } else if (m?.kind === 'event' && Object.hasOwn(spec.events, m.event)) {
                data = JSON.stringify({ ...m, payload: spec.events[m.event] });
                window.__tampered = (window.__tampered ?? 0) + 1;
              }
            } catch (_) { /* not ours */ }
            fn({ data });
          }),
        });
      }
    };
  };
  return `(${play})(${JSON.stringify({ calls, listens, events })});`;
}
