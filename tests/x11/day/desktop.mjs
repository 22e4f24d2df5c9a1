// A person's desktop for the road tests: the program on the real X11 desktop
// (`--desktop=x11`, its windows in its own Chromium on the display) beside
// real applications, typed at by another client through XTEST (xdotool), as a
// person types. The files of this folder run one at a time inside
// tests/x11/session.sh (Xvfb, openbox, a private session bus, the
// accessibility bus); outside such a session they skip.
//
// Every wait is for a state: a window mapped and focused, an application's
// own report of its field, the program's state. The applications report
// their fields themselves (tests/x11/apps/editor_*.py answer on a pipe; the
// Chromium page is read through its DevTools), so what a test asserts is what
// the application holds, not what the program believes it wrote.
import { before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile } from 'node:child_process';
import { mkdir, mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';
import { startApp, startPeer, openControl, until } from '../../e2e/harness.mjs';

const run = promisify(execFile);
const here = path.dirname(new URL(import.meta.url).pathname);
const apps = path.resolve(here, '../apps');
// The system Python: the one on PATH may be another without GTK's bindings.
const PYTHON = '/usr/bin/python3';

// Why the file cannot run here, or null.
export function sessionMissing() {
  if (process.env.TWK_X11_SESSION !== '1') return 'not inside tests/x11/session.sh';
  return null;
}

export { until };

// Runs an X tool and answers its standard output.
export async function x(tool, args) {
  return (await run(tool, args, { env: process.env })).stdout;
}

// The window id of the one window whose title matches `pattern` (a regular
// expression source for xdotool), waited for.
export async function windowNamed(pattern, timeout = 20000) {
  return until(async () => {
    const out = await x('/usr/bin/xdotool', ['search', '--onlyvisible', '--name', pattern]).catch(() => '');
    return out.trim().split('\n').filter(Boolean)[0] || null;
  }, { timeout, every: 50 });
}

// The window in front (the window manager's active window), as a number.
export async function activeWindow() {
  const out = await x('/usr/bin/xdotool', ['getactivewindow']).catch(() => '');
  return Number(out.trim()) || 0;
}

// The window with the keyboard focus (what a person's keys go to), as a
// number: openbox may leave its active window at none while a window has it.
export async function focusedWindow() {
  const out = await x('/usr/bin/xdotool', ['getwindowfocus', '-f']).catch(() => '');
  return Number(out.trim()) || 0;
}

// Waits until the window `id` takes a person's keys: the window manager's
// active window, or the X focus, is it.
export async function untilKeysGoTo(id, timeout = 10000) {
  return until(async () => (await activeWindow()) === Number(id) || (await focusedWindow()) === Number(id),
    { timeout, every: 50 }).catch(async (e) => {
    throw new Error(`window ${id} does not take the keys: active ${await activeWindow()}, focus ${await focusedWindow()}`
      + ` (${e.message})`);
  });
}

// Puts the window in front with the keyboard focus, and waits until the
// window manager says it is.
export async function activate(id) {
  let tries = 0;
  await until(async () => {
    tries += 1;
    if (tries % 5 === 0) {
      // The window manager sometimes leaves a request unanswered (its
      // active window one that has gone): a person then clicks the
      // window's title bar.
      const g = await screenGeometry(id);
      if (g) await x('/usr/bin/xdotool', ['mousemove', String(g.x + Math.min(60, g.width / 2)), String(Math.max(0, g.y - 8)),
        'click', '1']).catch(() => {});
    } else {
      await x('/usr/bin/xdotool', ['windowactivate', String(id)]).catch(() => {});
    }
    if ((await activeWindow()) === Number(id)) return true;
    // openbox may leave its active window at none while the window has
    // the keyboard focus (what a person's keys follow).
    const focus = Number((await x('/usr/bin/xdotool', ['getwindowfocus']).catch(() => '')).trim());
    if (focus === Number(id)) {
      if (tries === 1) console.warn(`warning: window ${id} has the focus, the window manager's active window is ${await activeWindow()}`);
      return true;
    }
    return false;
  }, { timeout: 15000, every: 100 }).catch(async (e) => {
    const front = await activeWindow();
    const name = front ? (await x('/usr/bin/xdotool', ['getwindowname', String(front)]).catch(() => '')).trim() : '';
    const props = front ? await x('/usr/bin/xprop', ['-id', String(front), 'WM_CLASS', '_NET_WM_WINDOW_TYPE',
      '_NET_WM_STATE', 'WM_TRANSIENT_FOR', '_NET_WM_PID']).catch(() => '') : '';
    const where = front ? await screenGeometry(front).catch(() => null) : null;
    const focus = (await x('/usr/bin/xdotool', ['getwindowfocus', '-f']).catch((err) => err.message)).trim();
    throw new Error(`window ${id} did not come to the front; in front: ${front} "${name}" ${JSON.stringify(where)}, focus ${focus}`
      + `\n${props}(${e.message})`);
  });
}

// Types `text` as a person at `cps` characters a second, from another client
// through XTEST. xdotool maps a character missing from the keymap onto a
// spare keycode for the moment of its press, as a person's input method would.
export async function type(text, { cps = 50 } = {}) {
  await run('/usr/bin/xdotool', ['type', '--delay', String(Math.round(1000 / cps)), '--', text],
    { env: process.env, timeout: 120000 });
}

// Presses a chord in xdotool's spelling ("ctrl+alt+f", "Return", "BackSpace").
export async function press(chord) {
  await run('/usr/bin/xdotool', ['key', chord], { env: process.env });
}

// A keyboard that is already running (tests/x11/apps/xtest_keys.py): chords
// pressed through XTEST as `press` presses them, without a program's start
// before each. `press(chord)` answers the CLOCK_MONOTONIC time of the chord's
// last key press in nanoseconds (a BigInt, on process.hrtime.bigint()'s clock)
// once the chord is released.
export function startKeyboard() {
  const keys = lineChild([PYTHON, path.join(apps, 'xtest_keys.py')], 'xtest_keys');
  return {
    async press(chord) {
      return BigInt((await keys.ask(`key ${chord}`)).pressed);
    },
    stop: () => keys.stop(),
  };
}

// A person's second keyboard (tests/x11/apps/second_keyboard.py): keys sent
// as a physical keyboard's, not through the XTEST keyboard that xdotool's
// keys and the program's share. `ask(line)` sends one of its commands
// ("tap Caps_Lock", "down Shift_L") and answers once it is done.
export function startSecondKeyboard() {
  return lineChild([PYTHON, path.join(apps, 'second_keyboard.py')], 'second_keyboard');
}

// The X clipboard's text as another client (xclip) reads it, or null.
export async function clipboardText() {
  try {
    return (await run('/usr/bin/xclip', ['-o', '-selection', 'clipboard'], { env: process.env, timeout: 5000 })).stdout;
  } catch {
    return null;
  }
}

// The desktop panel's notification area (tests/x11/apps/tray_panel.py).
// Any item that registers while a command is answered (the browser's own
// background icon registers some time after the program's) is not taken
// for the answer.
export function trayPanel() {
  return lineChild([PYTHON, path.join(apps, 'tray_panel.py')], 'tray panel',
    { unasked: (v) => v.registered !== undefined });
}

// A child with its standard output read as lines of JSON, one per command.
// `unasked(value)` tells a line the child writes on its own (an event) from
// the answer to a command: `ask` passes over those.
export function lineChild(argv, name, { unasked = () => false } = {}) {
  const child = spawn(argv[0], argv.slice(1), { stdio: ['pipe', 'pipe', 'pipe'], env: process.env });
  let stderr = '';
  child.stderr.on('data', (d) => { stderr = (stderr + d).slice(-4000); });
  const lines = createInterface({ input: child.stdout });
  const queue = [];
  const waiting = [];
  lines.on('line', (line) => {
    const value = JSON.parse(line);
    const w = waiting.shift();
    if (w) w.resolve(value);
    else queue.push(value);
  });
  const ended = new Promise((resolve) => child.once('exit', () => {
    for (const w of waiting.splice(0)) w.reject(new Error(`${name} ended: ${stderr.trim()}`));
    resolve();
  }));
  const next = () => new Promise((resolve, reject) => {
    if (queue.length) resolve(queue.shift());
    else if (child.exitCode !== null || child.signalCode !== null) reject(new Error(`${name} ended: ${stderr.trim()}`));
    else waiting.push({ resolve, reject });
  });
  return {
    child,
    next,
    async ask(line) {
      child.stdin.write(`${line}\n`);
      let value = await next();
      while (unasked(value)) value = await next();
      if (value.error) throw new Error(`${name}: ${value.error}`);
      return value;
    },
    async stop() {
      child.stdin.end();
      child.kill('SIGTERM');
      await ended;
    },
  };
}

// An editor application (GTK 3 or Tk) with its own report of its fields.
// `state()` answers {focus, entry|view|text: {text, start, end}}.
async function startEditor(script, title) {
  const editor = lineChild([PYTHON, path.join(apps, script), title], title);
  let timer;
  const ready = await Promise.race([editor.next(), new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`${title} did not take the focus in time`)), 30000);
  })]).finally(() => clearTimeout(timer));
  if (!ready.ready) throw new Error(`${title}: ${JSON.stringify(ready)}`);
  editor.title = title;
  editor.window = await windowNamed(`^${title}$`);
  editor.state = () => editor.ask('state');
  editor.set = async (field, text) => editor.ask(`set ${field} ${JSON.stringify(text)}`);
  editor.select = async (field, a, b = a) => editor.ask(`select ${field} ${a} ${b}`);
  editor.activate = () => activate(editor.window);
  // Types `fence` (a key the person types next, at the caret) and waits
  // until `field` holds it: the X server keeps the keys' order, so whatever
  // reached the application before is in the field by then. Answers the
  // field with the fence taken out.
  editor.fenced = async (field, fence = '|') => {
    await type(fence);
    const f = await editor.until(field, (got) => got.text.includes(fence));
    return { ...f, text: f.text.replace(fence, '') };
  };
  // Waits until `field` holds `text` (the application's own report).
  editor.until = async (field, probe, timeout = 20000) => until(async () => {
    const f = (await editor.state())[field];
    return (typeof probe === 'string' ? f.text === probe : probe(f)) ? f : null;
  }, { timeout, every: 50 }).catch(async (e) => {
    throw new Error(`${title} ${field}: ${JSON.stringify((await editor.state())[field])} (${e.message})`);
  });
  return editor;
}

export const startGtkEditor = (title = 'TwkGtkEditor') => startEditor('editor_gtk.py', title);
export const startTkEditor = (title = 'TwkTkEditor') => startEditor('editor_tk.py', title);

// How a Chromium is started: with its pages' accessibility forced on, or as a
// person starts it. The other switches (these, playwright's own, those of
// Debian's launcher) turn none on, and a Chromium started without the switch
// puts no field of its pages on the accessibility bus, even with the
// desktop's accessibility on (as in these sessions): the program then takes
// the clipboard road (the fix file checks the road in the program's log).
export const CHROMIUM_FORCED = 'forced';
export const CHROMIUM_AS_STARTED = 'as a person starts it';

// A Chromium window (another Chromium than the program's) showing a page with
// a text area and an editable block, driven through DevTools for reading what
// the page holds. `accessibility` is CHROMIUM_FORCED (the page's fields on the
// desktop's accessibility bus) or CHROMIUM_AS_STARTED.
export async function startChromiumPage(title = 'TwkChromiumPage', { accessibility = CHROMIUM_FORCED } = {}) {
  if (![CHROMIUM_FORCED, CHROMIUM_AS_STARTED].includes(accessibility)) {
    throw new Error(`startChromiumPage: accessibility ${JSON.stringify(accessibility)}`);
  }
  const browser = await chromium.launch({
    executablePath: process.env.TWK_CHROMIUM || '/usr/bin/chromium',
    headless: false,
    args: [...(accessibility === CHROMIUM_FORCED ? ['--force-renderer-accessibility'] : []), '--disable-gpu',
      '--no-first-run', '--disable-sync', '--disable-background-networking', '--disable-component-update',
      '--window-size=640,480', '--window-position=700,80'],
    env: process.env,
  });
  const page = await browser.newPage();
  await page.setContent(`<!doctype html><title>${title}</title>
    <textarea id="area" rows="8" cols="60"></textarea>
    <div id="rich" contenteditable="true" style="min-height:4em;border:1px solid #888"></div>
    <script>window.keysSeen = 0; addEventListener('keydown', () => { window.keysSeen += 1; }, true);</script>`);
  const window = await windowNamed(`^${title}`);
  // A Chromium started through DevTools takes no key until it has been
  // clicked once (as a person clicks into a page before typing), and on a
  // busy machine a click can come before the window takes it. Whether the
  // page takes keys is asked of the page: a lone Shift pressed now reaches
  // it, or the page's empty lower part is clicked and it is asked again.
  let clicked = false;
  const keysSeen = () => page.evaluate(() => window.keysSeen);
  const takesKeys = async () => {
    const seen = await keysSeen();
    await press('shift');
    return until(async () => (await keysSeen()) > seen, { timeout: 2000, every: 25 }).then(() => true, () => false);
  };
  const field = (id) => page.evaluate((which) => {
    const el = document.getElementById(which);
    if (which === 'area') return { text: el.value, start: el.selectionStart, end: el.selectionEnd };
    const sel = getSelection();
    let start = -1;
    let end = -1;
    if (sel.rangeCount && el.contains(sel.anchorNode)) {
      const r = document.createRange();
      r.selectNodeContents(el);
      r.setEnd(sel.getRangeAt(0).startContainer, sel.getRangeAt(0).startOffset);
      start = r.toString().length;
      end = start + sel.toString().length;
    }
    // An editable block keeps a space before an edit visible as a
    // no-break space: a person sees a space.
    return { text: el.innerText.replace(/\n$/, '').replace(/\u00a0/g, ' '), start, end };
  }, id);
  return {
    browser,
    page,
    window,
    title,
    async activate() {
      await activate(window);
      await until(async () => {
        if (clicked && await takesKeys()) return true;
        await x('/usr/bin/xdotool', ['mousemove', '--window', String(window), '320', '420', 'click', '1']);
        clicked = true;
        return false;
      }, { timeout: 30000, every: 50 });
    },
    field,
    async set(id, text) {
      await page.evaluate(([which, t]) => {
        const el = document.getElementById(which);
        if (which === 'area') el.value = t;
        else el.textContent = t;
      }, [id, text]);
    },
    async select(id, a, b = a) {
      await page.evaluate(([which, s, e]) => {
        const el = document.getElementById(which);
        el.focus();
        if (which === 'area') {
          el.setSelectionRange(s, e);
          return;
        }
        const text = el.firstChild;
        const r = document.createRange();
        r.setStart(text, s);
        r.setEnd(text, e);
        getSelection().removeAllRanges();
        getSelection().addRange(r);
      }, [id, a, b]);
      return field(id);
    },
    async until(id, probe, timeout = 20000) {
      return until(async () => {
        const f = await field(id);
        return (typeof probe === 'string' ? f.text === probe : probe(f)) ? f : null;
      }, { timeout, every: 50 }).catch(async (e) => {
        throw new Error(`${title} ${id}: ${JSON.stringify(await field(id))} (${e.message})`);
      });
    },
    stop: () => browser.close(),
  };
}

// An xterm running a recorder of every byte the terminal receives;
// `xterm` are more of xterm's own arguments (its resources: -xrm ...), and
// `banner` a line shown first (not received: text to select untyped).
export async function startTerminal(title = 'TwkTerminal', { xterm = [], banner } = {}) {
  const dir = await mkdtemp(path.join(tmpdir(), 'twk-term-'));
  const file = path.join(dir, 'received');
  const child = spawn('/usr/bin/xterm', [...xterm, '-T', title, '-geometry', '80x20+40+480', '-e', PYTHON,
    path.join(apps, 'term_record.py'), file, ...(banner ? [banner] : [])], { stdio: 'ignore', env: process.env });
  const ended = new Promise((resolve) => child.once('exit', resolve));
  const window = await windowNamed(`^${title}$`);
  const received = async () => readFile(file).catch(() => Buffer.alloc(0));
  // The recorder has opened its file once the terminal runs it.
  await until(async () => (await readFile(file).then(() => true).catch(() => false)), { timeout: 20000 });
  return {
    window,
    title,
    activate: () => activate(window),
    received,
    // What the terminal received before a key typed now (itself left out):
    // the X server and the terminal keep the keys' order, so every key sent
    // to the terminal before this call is in.
    async fenced(fence = '.') {
      const from = (await received()).length;
      await activate(window);
      await type(fence);
      const got = await until(async () => {
        const bytes = await received();
        return bytes.length > from && bytes.at(-1) === fence.charCodeAt(0) ? bytes : null;
      }, { timeout: 20000, every: 50 });
      return got.subarray(0, got.length - fence.length);
    },
    // Ends once the terminal has (killed where it does not end on its
    // own within 10 s): its window, at the place the next terminal takes,
    // is gone by then.
    async stop() {
      child.kill('SIGTERM');
      let timer;
      const late = new Promise((resolve) => { timer = setTimeout(resolve, 10000, 'late'); });
      if ((await Promise.race([ended, late])) === 'late') {
        console.warn(`warning: ${title} did not end within 10 s of SIGTERM`);
        child.kill('SIGKILL');
        await ended;
      }
      clearTimeout(timer);
      await rm(dir, { recursive: true, force: true });
    },
  };
}

// `body(app)` with an application of its own (`start()` answers it),
// stopped after whatever the body does.
export async function withApp(start, body) {
  const app = await start();
  try {
    return await body(app);
  } finally {
    await app.stop();
  }
}

// A reply of the loopback peer: `body` as JSON, with 200.
export const json = (body) => ({ status: 200, headers: { 'Content-Type': 'application/json' }, body });

// The AI service answering every request of an action with `result`.
export const processRoute = (result, creditsRemaining = 41) => ({
  method: 'POST', path: '/api/process', always: true, replies: [json(JSON.stringify({ result, creditsRemaining }))],
});

// What the own service answers a signed-in person's program at start (the
// account, the synced lists), so no error notification covers the desktop.
export const ACCOUNT_ROUTES = [
  { method: 'GET', path: '/api/credits', always: true,
    replies: [json('{"credits":500,"credits_total":1000,"email":"ana@example.test"}')] },
  { method: 'GET', path: '/api/modes', always: true, replies: [json('{"modes":[]}')] },
  { method: 'GET', path: '/api/shortcuts', always: true, replies: [json('{"shortcuts":[]}')] },
  { method: 'GET', path: '/api/workflows', always: true, replies: [json('{"workflows":[]}')] },
  { method: 'GET', path: '/api/sync', always: true, replies: [json('{"modes":"1","shortcuts":"1","workflows":"1"}')] },
  { method: 'POST', path: '/api/events', always: true, replies: [json('{}')] },
];

// The program on the X11 desktop, signed in, with the loopback peer as its AI
// service and the control channel (on this desktop: state, window, invoke,
// sign_in, bind_shortcut, browser). `peerScripts` as in startPeer; the
// account routes are added. It answers once the start has settled as a
// person's first start does: the welcome tour shown, then closed, and the
// windows it builds by itself at start built and put away. With
// `escapeTour` a person's Escape closes it, and `road.tourEscape` says
// whether it did (when not, the program closes it, and a case that needs a
// person's keys in the program's own windows fails on
// `road.assertKeysReachProgram()`, while the file's other cases run); the
// files that do not need those keys have the program close it at once, with
// no wait for a key that may not come. `road`: the object to fill in and
// answer (useRoad's, named before the program starts).
export async function startProgram(peerScripts, extraArgs = [], { road = roadOf(), escapeTour = false } = {}) {
  road.stop = async () => {
    road.control?.end();
    try {
      return await road.app?.stop();
    } finally {
      await road.peer?.stop();
      if (road.config) await rm(road.config, { recursive: true, force: true });
    }
  };
  try {
    road.peer = await startPeer([...peerScripts, ...ACCOUNT_ROUTES], { cors: true });
    // The program writes the desktop's lasting settings (its autostart
    // entry) under XDG_CONFIG_HOME: a folder of the test's own, never the
    // machine's.
    road.config = await mkdtemp(path.join(tmpdir(), 'twk-day-config-'));
    road.app = await startApp(['--desktop=x11', '--browser-windows', `--ai-origin=${road.peer.origin}`,
      `--connect-src=${road.peer.origin}`, ...extraArgs], { env: { ...process.env, XDG_CONFIG_HOME: road.config } });
    road.control = await openControl(road.app);
    await road.control.signIn('e2e-token');
    const tour = await until(async () => {
      const w = await road.control.window('onboarding');
      return w.exists && w.visible && w.native ? w : null;
    }, { timeout: 60000, every: 100 });
    // The tour's window as the program shows it (a check of what comes on
    // the screen tells it from windows nobody asked for).
    road.tour = tour;
    let closed = false;
    if (escapeTour) {
      await activate(tour.native);
      await press('Escape');
      closed = await until(async () => !(await road.control.window('onboarding')).visible,
        { timeout: 30000, every: 50 }).catch(() => false);
      road.tourEscape = closed ? 'closed' : 'the welcome tour did not close on a person\'s Escape in 30 s';
    }
    if (!closed) {
      await road.control.invoke('test_close_window', { label: 'onboarding' });
      await until(async () => !(await road.control.window('onboarding')).visible, { timeout: 20000, every: 50 });
    }
    // Some seconds into its start the program builds its clipboard panel,
    // shows it hidden and parks it: a window of ours mapping while a person
    // types may take the keys, so the road begins once it is parked.
    await until(async () => (await road.app.log().catch(() => '')).includes('[window] clipboard prewarmed and parked'),
      { timeout: 60000, every: 100 });
    // The main page hands the account's shortcut list over once it has read
    // it, and the program registers its shortcuts anew (a second run after
    // the one at start, which ends with the show-app shortcut): a shortcut a
    // file binds before that would be replaced by the account's list.
    await until(async () => (await road.peer.requests()).some((r) => r.path === '/api/shortcuts')
      && ((await road.app.log().catch(() => '')).match(/\[hotkey\] registered \S+ -> Open Tarnwick/g) ?? []).length >= 2,
    { timeout: 60000, every: 100 });
  } catch (err) {
    const log = await road.app?.log().catch(() => '');
    await road.stop().catch(() => {});
    err.message += `\n${(log || '').split('\n').slice(-30).join('\n')}`;
    throw err;
  }
  road.started = true;
  return road;
}

// A road's object before its program starts: `invoke(command, args)` (a
// command as the program's pages send it) and `withLog(promise, lines)`
// (a failure's message with the program's log tail) reach the program once
// it runs, so a file may take them at its top.
function roadOf() {
  const road = {};
  road.invoke = async (command, args = {}) => road.control.invoke(command, args);
  road.withLog = async (promise, lines = 40) => promise.catch(async (e) => {
    throw new Error(`${e.message}\n${await logTail(road, lines)}`);
  });
  // Waits until the program is idle and its guards after the last action
  // are over, by its own clock: no action runs, no run on a thread of its
  // own (a typed trigger's, a quick action's paste, the launcher's, an
  // undo) is under way, and `sinceMs` have passed since the last action started or
  // its delivery ended. The program refuses a new action for a second after
  // that (the busy rule), and ignores the undo shortcut for half a second:
  // a case that presses a shortcut after earlier work waits for this first,
  // and a case ends on it (with `sinceMs` 0) once its work has ended.
  road.untilIdle = async ({ sinceMs = 1000, timeout = 30000 } = {}) => {
    let seen = null;
    await road.withLog(until(async () => {
      seen = await road.control.state();
      return !seen.actionRunning && seen.runsRunning === 0 && seen.sinceActionMs >= sinceMs;
    }, { timeout, every: 50 }).catch((e) => {
      throw new Error(`the program is not idle ${sinceMs} ms after its last action: ${JSON.stringify(seen)} (${e.message})`);
    }));
  };
  // The length of the program's log now, and a wait for a line matching
  // `pattern` written after that: the end of work a case started that only
  // the log tells.
  road.logLength = async () => (await road.app.log().catch(() => '')).length;
  road.untilLogged = async (pattern, from, { timeout = 20000 } = {}) => road.withLog(until(async () => {
    const m = (await road.app.log().catch(() => '')).slice(from).match(pattern);
    return m ? m[0] : null;
  }, { timeout, every: 50 }).catch((e) => {
    throw new Error(`the log has no ${pattern} (${e.message})`);
  }));
  // For a case that needs a person's keys in the program's own windows:
  // they reached the welcome tour (the file's start asked with
  // `escapeTour`).
  road.assertKeysReachProgram = () => {
    assert.equal(road.tourEscape, 'closed', 'a person\'s keys reach the program\'s own windows');
  };
  return road;
}

// For a day file: one program (startProgram with `peerScripts`) for all its
// tests, and the applications it shares (`apps`: a name and its start
// function, e.g. { gtk: startGtkEditor }), started once before the first
// test; `setup(road)` runs between the two; `escapeTour` as in startProgram.
// After the last test the applications end and the program must quit
// cleanly. Answers { road, ...apps }, objects that are filled in before the
// first test, so a file names them at its top. A file's own `before` hooks
// do not wait for them (the runner starts a file's hooks together): what an
// application needs before the tests goes into its start function. Outside
// a session nothing starts.
export function useRoad(peerScripts = [], { setup, apps = {}, args = [], escapeTour = false } = {}) {
  const road = roadOf();
  const shared = Object.fromEntries(Object.keys(apps).map((name) => [name, {}]));
  before(async () => {
    if (sessionMissing()) return;
    // A key typed through XTEST is held for as long as the typing client
    // takes between its press and its release: on a busy machine that now
    // and then passes the server's auto-repeat delay, and a key typed once
    // arrives several times. A person holds a key for a moment; the road
    // types with the server's auto-repeat off.
    await x('/usr/bin/xset', ['r', 'off']);
    pictureTaker();
    await startProgram(peerScripts, args, { road, escapeTour });
    await setup?.(road);
    for (const [name, start] of Object.entries(apps)) Object.assign(shared[name], await start());
  });
  after(async () => {
    try {
      for (const app of Object.values(shared).reverse()) await app.stop?.();
      await camera?.stop();
    } finally {
      if (road.started) assert.equal(await road.stop(), 0, 'the program quits cleanly');
    }
  });
  return { road, ...shared };
}

// The program's log, for a failure's message.
export async function logTail(road, lines = 40) {
  const log = await road.app.log().catch(() => '');
  return log.split('\n').slice(-lines).join('\n');
}

// Moves the mouse pointer to (x, y) on the screen, as a person's hand does
// (XTEST, from another client), and waits until the server has it there.
export async function pointerTo(px, py) {
  await until(async () => {
    await x('/usr/bin/xdotool', ['mousemove', String(px), String(py)]);
    const out = await x('/usr/bin/xdotool', ['getmouselocation', '--shell']);
    return /X=(\d+)/.exec(out)?.[1] === String(px) && /Y=(\d+)/.exec(out)?.[1] === String(py);
  }, { timeout: 10000, every: 50 });
}

// Waits until the X server shows the program's window `label` where the
// program placed it (the window manager, or the browser taking a window kept
// ready, may show it first elsewhere or at another size: what counts is
// where it stays); answers its place on the screen.
export async function untilPlaced(road, label, { timeout = 10000 } = {}) {
  let model = null;
  let seen = null;
  return until(async () => {
    model = await road.control.window(label);
    seen = model.native ? await screenGeometry(model.native) : null;
    const near = (a, b) => Math.abs(a - b) <= 2;
    return seen && near(seen.x, model.x) && near(seen.y, model.y) && near(seen.width, model.width)
      && near(seen.height, model.height) ? seen : null;
  }, { timeout, every: 50 }).catch((e) => {
    throw new Error(`${label} is not where the program placed it: on the screen ${JSON.stringify(seen)}, `
      + `the program's ${JSON.stringify(model)} (${e.message})`);
  });
}

// Where a window stands on the screen, as the X server has it (the window's
// absolute position and size), or null when it is not mapped.
export async function screenGeometry(id) {
  const out = await x('/usr/bin/xwininfo', ['-id', String(id)]).catch(() => '');
  const num = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(out)?.[1]);
  if (!/Map State: IsViewable/.test(out)) return null;
  return { x: num('Absolute upper-left X'), y: num('Absolute upper-left Y'), width: num('Width'), height: num('Height') };
}

// The screen's size in pixels.
export async function screenSize() {
  const out = await x('/usr/bin/xdpyinfo', []);
  const m = /dimensions:\s+(\d+)x(\d+) pixels/.exec(out);
  return { width: Number(m[1]), height: Number(m[2]) };
}

// The whole display as a person sees it, to
// tests/e2e/.artifacts/x11-day/NAME.png; answers the file. A picture is a
// help for a person looking at a failure, never a result: one that cannot
// be taken is a warning.
export async function screenshot(name) {
  const dir = path.resolve(here, '../../e2e/.artifacts/x11-day');
  await mkdir(dir, { recursive: true });
  const file = path.join(dir, `${name}.png`);
  await run(PYTHON, [path.join(apps, 'screenshot.py'), file], { env: process.env, timeout: 30000 })
    .catch((e) => console.warn(`screenshot ${name}: ${e.message}`));
  return file;
}

// The OCR tool on one thread, as the program runs it: its threads would
// otherwise spin on every core, and on a busy machine one reading then takes
// many times as long (beyond its bound).
const OCR_ENV = { ...process.env, OMP_THREAD_LIMIT: '1' };

// The words a region of the screen shows, as an OCR tool reads them from
// the pixels (what a person sees, whatever the window is made of), on one
// line with single spaces; the region is enlarged first, for small type.
// Light words on a coloured ground (a primary button's label) are not read.
export async function wordsOnScreen(region, scale = 3) {
  const dir = await mkdtemp(path.join(tmpdir(), 'twk-words-'));
  try {
    const file = path.join(dir, 'region.png');
    await run(PYTHON, [path.join(apps, 'screenshot.py'), file, String(region.x), String(region.y),
      String(region.width), String(region.height), String(scale)], { env: process.env, timeout: 30000 });
    const out = await run('/usr/bin/tesseract', [file, '-', '--psm', '6'], { env: OCR_ENV, timeout: 30000 });
    return out.stdout.replace(/\s+/g, ' ').trim();
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

// The running picture taker (tests/x11/apps/screenshot.py --serve): started
// with a file's road, so that its start is not paid while a window of a
// moment shows; it ends with the road.
let camera = null;
function pictureTaker() {
  camera ??= lineChild([PYTHON, path.join(apps, 'screenshot.py'), '--serve'], 'screenshot.py');
  return camera;
}

// What a window of a moment (a notification, which closes itself after a few
// seconds) showed on the screen: its region is pictured again and again from
// when the X server shows it until it goes (at most `timeout`), and the
// pictures are read afterwards, the newest first, until `probe(words)`
// holds; answers those words. Reading takes longer than such a window stays
// on a busy machine, picturing does not.
export async function wordsWhileShown(id, probe, { timeout = 20000, readings = 8, scale = 3 } = {}) {
  const dir = await mkdtemp(path.join(tmpdir(), 'twk-shown-'));
  const camera = pictureTaker();
  try {
    await until(() => screenGeometry(id), { timeout: 15000, every: 50 }).catch((e) => {
      throw new Error(`window ${id} never came on the screen (${e.message})`);
    });
    const pictures = [];
    const end = Date.now() + timeout;
    for (let g = await screenGeometry(id); g && Date.now() < end; g = await screenGeometry(id)) {
      const file = path.join(dir, `${pictures.length}.png`);
      const taken = await camera.ask(`${file} ${g.x} ${g.y} ${g.width} ${g.height} ${scale}`).then(() => true, () => false);
      if (taken) pictures.push(file);
    }
    const read = [];
    for (const file of pictures.slice(-readings).reverse()) {
      const out = await run('/usr/bin/tesseract', [file, '-', '--psm', '6'], { env: OCR_ENV, timeout: 30000 });
      const words = out.stdout.replace(/\s+/g, ' ').trim();
      if (probe(words)) return words;
      read.push(words);
    }
    throw new Error(`window ${id} showed none of it in ${pictures.length} pictures; the newest read ${JSON.stringify(read)}`);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}

// Where on the screen the region shows the label `word` (also light on a
// coloured button): its centre in screen pixels, or null. For a person's
// click on a button they read.
export async function wordPlace(region, word) {
  const out = await run(PYTHON, [path.join(apps, 'find_label.py'), String(region.x), String(region.y),
    String(region.width), String(region.height), word], { env: OCR_ENV, timeout: 60000 });
  const place = JSON.parse(out.stdout);
  return place.x === null ? null : place;
}
