// The program's windows as real Chromium app windows on a private X11
// display (Xvfb with openbox): what the window model says is what the
// screen shows, and what a person or the window manager does to a window
// reaches the model. Without Xvfb and its tools the file fails, unless it
// is asked to skip (TWK_SKIP_X11=1).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtemp, mkdir, readFile, writeFile, readdir } from 'node:fs/promises';
import { spawn, execFile } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { promisify } from 'node:util';
import { startApp, openControl } from './harness.mjs';
import { startDisplay, x11Missing } from './x11.mjs';

const missing = x11Missing();
const skip = process.env.TWK_SKIP_X11 === '1' ? 'asked to skip (TWK_SKIP_X11=1)' : false;
const s = {};

before(async () => {
  if (skip) return;
  if (missing) throw new Error(`no X11 display for the page tests: ${missing}`);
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

// Resident memory over the processes: the sum of their resident sets
// (shared pages counted in each) and of their proportional sets.
async function memoryKiB(pids) {
  let rss = 0;
  let pss = 0;
  for (const pid of pids) {
    const rollup = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8').catch(() => '');
    rss += Number(/^Rss:\s+(\d+) kB/m.exec(rollup)?.[1] || 0);
    pss += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] || 0);
  }
  return { rss, pss };
}

async function mainNative() {
  return until(async () => (await win('main')).native, 'the main window on screen');
}

const logLines = async () => (await s.app.log()).split('\n');
// The main window's page has started: it sends its behaviour switches
// (hide-on-blur off by default) before it decides whether to show the
// window (a fresh profile is signed out: it shows its sign-in). A case
// waits for this before it sets what the page sets at its start, or shows
// the window itself.
const mainPageStarted = () => until(async () => (await logLines()).some((l) => l.includes('[ui] [reveal-gate]')),
  'the main page started', 30000);

test('the main window is built hidden; its page shows it at its saved place', { skip }, async () => {
  const id = await mainNative();
  // The saved geometry is restored a moment after the start (whatever the
  // page does, it has not shown the window before).
  await until(async () => (await logLines()).some((l) => /\[window\] main (restored|kept|was too small)/.test(l)),
    'the main window repaired');
  assert.ok((await logLines()).some((l) => l.endsWith('[window] main restored to its saved geometry 700x560')));
  await mainPageStarted();
  // Built hidden: nothing showed it before its page had started.
  const lines = await logLines();
  const booted = lines.findIndex((l) => l.endsWith('[window] main frontend booted'));
  const shown = lines.findIndex((l) => l.endsWith('[window] show main'));
  assert.ok(booted >= 0 && shown > booted, lines.filter((l) => l.includes('[window]')).join('\n'));
  // The signed-out page shows the window where it was saved, at the size of
  // its sign-in (its own height; the saved size lasts until the page sets
  // it), and the screen agrees with the model.
  const at = async () => {
    const model = await win('main');
    const screen = await s.x.info(id);
    return { model: [model.visible, model.x, model.y, model.width, model.height],
      screen: [screen.mapped, screen.x, screen.y, screen.width, screen.height] };
  };
  let seen;
  await until(async () => {
    seen = await at();
    return seen.model[0] && seen.model[4] === 480 && JSON.stringify(seen.model) === JSON.stringify(seen.screen);
  }, 'the main window shown by its page').catch((e) => assert.fail(`${e.message}: ${JSON.stringify(seen)}`));
  assert.deepEqual(seen.model.slice(1, 3), [100, 80]);

  await s.control.invoke('open_settings_window');
  await until(async () => (await s.x.info(id)).mapped, 'the main window mapped');
  assert.deepEqual(await at(), seen, 'shown again as it was');
  assert.match(await s.x.prop(id, 'WM_CLASS'), /launch_main\.html/);
  // The page's address (with the window's secret) is not the window's name.
  await until(async () => (await win('main')).pageFinished, 'the main page loaded');
  assert.doesNotMatch(await s.x.prop(id, 'WM_NAME', '_NET_WM_NAME'), /twk=/);
});

test('blur hides the main window after its short wait', { skip }, async () => {
  const id = await mainNative();
  // After the page's own setting (off) at its start.
  await mainPageStarted();
  await s.control.invoke('set_main_window_behavior', { hideOnBlur: true, alwaysOnTop: false, notifyOnTray: false });
  // Every opening so far is over: each focuses the window again twice, a
  // moment apart, and then says so. An earlier one (the page's own at its
  // start) may still be on its way, and would take the focus back from the
  // other program below.
  const openingsOver = async () => {
    const lines = await logLines();
    const count = (end) => lines.filter((l) => l.endsWith(end)).length;
    return count('[window] main focused again after its opening') === count('[window] show main');
  };
  await s.control.invoke('open_settings_window');
  // And so is the suppression of hide-on-blur it set (a focus the window
  // gains ends it early).
  await until(async () => (await win('main')).focused && (await s.x.info(id)).mapped && await openingsOver()
    && (await s.control.state()).mainHideSuppressedMs === 0, 'the main window opened and focused');
  // Another program's window takes the focus.
  const other = spawn('/usr/bin/xlogo', [], { env: s.x.env, stdio: 'ignore' });
  try {
    // The window manager gives it the focus as it comes, and nothing of ours
    // takes it back (on a busy machine the main page's focusing, still
    // asking the browser to activate the window, once did).
    await until(async () => !(await win('main')).focused, 'the blur reported');
    await until(async () => !(await win('main')).visible && !(await s.x.info(id)).mapped, 'the main window hidden');
    assert.equal((await win('main')).exists, true);
  } finally {
    other.kill();
  }
});

test('the close button hides the main window, and a show brings it back', { skip }, async () => {
  await s.control.invoke('open_settings_window');
  const id = await mainNative();
  await until(async () => (await s.x.info(id)).mapped, 'the main window mapped');
  await s.x.close(id);
  await until(async () => !(await win('main')).visible, 'the main window hidden');
  const state = await win('main');
  assert.equal(state.exists, true, 'kept, not destroyed');
  assert.match(await s.app.log(), /\[window\] hide main notify=true/);
  await s.control.invoke('open_settings_window');
  const again = await until(async () => {
    const w = await win('main');
    return w.visible && w.native ? w.native : null;
  }, 'the main window open again');
  await until(async () => (await s.x.info(again)).mapped, 'mapped again');
});

test('a move on screen, made as soon as a show maps the window, reaches the model and is saved', { skip },
  async () => {
  // Shown again at its place, and moved at once: the program gives its
  // bounds again at the map, and the person's move must not be taken for
  // an older report and put back. Shown again: once its page has booted
  // and made its start-up decision (signed out, it shows the window once
  // more, which would come in the middle of the move).
  await until(async () => (await s.app.log()).includes('[ui] [reveal-gate]'), 'the main page booted');
  await s.control.invoke('hide_main_window_to_tray', { notify: false });
  await until(async () => !(await win('main')).visible, 'the main window hidden');
  await s.control.invoke('open_settings_window');
  const id = await mainNative();
  await until(async () => (await s.x.info(id)).mapped, 'the main window mapped');
  // Sized as well: the signed-out page keeps the window smaller than the
  // least size the saved geometry takes.
  await s.x.place(id, 300, 200, 700, 560);
  let model = null;
  await until(async () => {
    model = await win('main');
    return model.x === 300 && model.y === 200 && model.height === 560;
  }, 'the move in the model').catch(async (e) => {
    // What the model kept and where the window stands, with the program's
    // last words about it.
    const log = (await s.app.log()).split('\n').filter((l) => l.includes('[window]')).slice(-15).join('\n');
    throw new Error(`${e.message}: the model ${JSON.stringify(model)}, on the screen `
      + `${JSON.stringify(await s.x.info(id).catch(() => null))}\n${log}`);
  });
  // The geometry is written when the window goes to the tray.
  await s.control.invoke('hide_main_window_to_tray', { notify: false });
  await s.x.close(id).catch(() => {});
  await until(async () => {
    const saved = JSON.parse(await readFile(path.join(s.app.dataDir, 'main-window.json'), 'utf8'));
    return saved.x === 300 && saved.y === 200;
  }, 'the saved move');
});

// The top-level windows' titles as the window manager lists them, read
// every few milliseconds while `during` runs: {id, class, title, polls}
// once each, `polls` the number of readings that saw it, and `standing`:
// the longest time in milliseconds the title stood on its window, from the
// first reading that saw it to the first that saw the window named
// otherwise or gone (Infinity: still there at the last reading).
async function titlesDuring(during) {
  const readings = [];
  let running = true;
  const poll = (async () => {
    while (running) {
      const out = await new Promise((resolve) => {
        execFile('/usr/bin/wmctrl', ['-l', '-x'], { env: s.x.env }, (_e, stdout) => resolve(stdout || ''));
      });
      const windows = new Map();
      for (const line of out.split('\n').filter(Boolean)) {
        const [id, , cls, , ...title] = line.split(/\s+/);
        windows.set(Number(id), { class: cls, title: title.join(' ') });
      }
      readings.push({ at: Date.now(), windows });
      await new Promise((r) => setTimeout(r, 15));
    }
  })();
  try {
    await during();
  } finally {
    running = false;
    await poll;
  }
  const seen = new Map();
  const streaks = new Map();  // window id -> {key, since}: the title standing now
  for (const { at, windows } of readings) {
    for (const [id, streak] of streaks) {
      const now = windows.get(id);
      if (now && `${id}\n${now.class}\n${now.title}` === streak.key) continue;
      const t = seen.get(streak.key);
      t.standing = Math.max(t.standing, at - streak.since);
      streaks.delete(id);
    }
    for (const [id, w] of windows) {
      const key = `${id}\n${w.class}\n${w.title}`;
      const t = seen.get(key) ?? { id, class: w.class, title: w.title, polls: 0, standing: 0 };
      t.polls += 1;
      seen.set(key, t);
      if (!streaks.has(id)) streaks.set(id, { key, since: at });
    }
  }
  for (const streak of streaks.values()) seen.get(streak.key).standing = Infinity;
  return [...seen.values()];
}

// The browser names a new window after its launch file and then its page's
// address while they load; the program puts its own name back as each
// comes. That is a blink, a reading or two of the list, and on a loaded
// machine a few: a title stands at most this long.
const BLINK_MS = 1000;

test('opening a pop-up by its command or its shortcut shows the pop-up, never the main window', { skip }, async () => {
  await s.control.signIn('x11-token');
  const id = await mainNative();
  await s.control.invoke('hide_main_window_to_tray', { notify: false });
  await until(async () => !(await s.x.info(id)).mapped, 'the main window withdrawn');
  // Every map of the main window from here on.
  const watcher = spawn('/usr/bin/xev', ['-display', s.x.display, '-id', String(id), '-event', 'structure'],
    { stdio: ['ignore', 'pipe', 'ignore'] });
  let events = '';
  watcher.stdout.on('data', (d) => { events += d; });
  await s.control.bindShortcut('Ctrl+Alt+Q', 'actions');
  await s.control.launch('notepad', { text: 'a note to fix', name: 'editor' });
  const openings = [
    ['the launcher', 'palette', () => s.control.invoke('show_launcher')],
    ['the clipboard panel', 'clipboard', () => s.control.invoke('show_clipboard_panel')],
    ['quick actions with a text', 'actions', () => s.control.invoke('show_actions_popup_with_text', { text: 'a note' })],
    ['the quick-actions shortcut', 'actions', async () => {
      await s.control.focus('editor');
      await s.control.select('editor', 'a note to fix');
      assert.deepEqual(await s.control.press('Ctrl+Alt+Q'), { registered: true });
    }],
  ];
  const natives = [];  // [label, its window on the display] of each opening
  const titles = await titlesDuring(async () => {
    for (let round = 0; round < 3; round += 1) {
      for (const [what, label, open] of openings) {
        await open();
        await until(async () => {
          const w = await win(label);
          return w.visible && w.native && (await s.x.info(w.native)).mapped;
        }, `${what} on screen (round ${round + 1})`).catch(async (e) => {
          const lines = (await s.app.log()).split('\n').filter((l) => /\[window\]/.test(l)).slice(-15);
          throw new Error(`${e.message}; main ${JSON.stringify(await win('main'))}\n${lines.join('\n')}`);
        });
        natives.push([label, (await win(label)).native]);
        assert.doesNotMatch(events, /MapNotify/, `the main window was mapped opening ${what}`);
        await s.control.invoke('test_close_window', { label });
        await until(async () => !(await win(label)).exists, `${what} closed`);
      }
    }
  });
  watcher.kill();
  assert.doesNotMatch(events, /MapNotify/);
  assert.equal((await win('main')).visible, false);
  // No window's title showed the browser profile's files or a page's
  // address for longer than a blink.
  const leaked = titles.filter((t) => t.title.includes(s.app.dataRoot) || /file:|\.html|127\.0\.0\.1/.test(t.title));
  console.log(`# titles of a page address or launch file seen: ${leaked.length}, standing at most `
    + `${Math.max(0, ...leaked.map((t) => t.standing))} ms over at most ${Math.max(0, ...leaked.map((t) => t.polls))} readings`);
  assert.deepEqual(leaked.filter((t) => t.standing > BLINK_MS), [], JSON.stringify(titles));
  // A window's secret was never a title, not even for one reading.
  assert.deepEqual(titles.filter((t) => /twk=/.test(t.title)), []);
  // A pop-up's window (a launch of its own or the window kept ready)
  // carries the pop-up's own name: its page's title or the ready window's
  // never for longer than a blink. (A pop-up closed within one reading is
  // not seen at all.)
  for (const label of new Set(natives.map(([l]) => l))) {
    const ids = new Set(natives.filter(([l]) => l === label).map(([, id]) => id));
    const seenOn = titles.filter((t) => ids.has(t.id));
    assert.ok(seenOn.some((t) => t.title === 'Tarnwick AI'), `${label}: ${JSON.stringify(titles)}`);
    assert.deepEqual(seenOn.filter((t) => t.title !== 'Tarnwick AI' && t.standing > BLINK_MS), [], label);
  }
});

test('always-on-top and skip-taskbar are hints on the X11 window', { skip }, async () => {
  await s.control.invoke('open_settings_window');
  const id = await mainNative();
  await s.control.invoke('set_main_window_behavior', { hideOnBlur: false, alwaysOnTop: true, notifyOnTray: false });
  await until(async () => /_NET_WM_STATE_ABOVE/.test(await s.x.prop(id, '_NET_WM_STATE')), 'above');
  await s.control.invoke('set_main_window_behavior', { hideOnBlur: false, alwaysOnTop: false, notifyOnTray: false });
  await until(async () => !/_NET_WM_STATE_ABOVE/.test(await s.x.prop(id, '_NET_WM_STATE')), 'not above');

  // The clipboard panel stays on top and out of the taskbar.
  await s.control.invoke('show_clipboard_panel');
  const panel = await until(async () => (await win('clipboard')).native, 'the clipboard panel on screen');
  await until(async () => {
    const state = await s.x.prop(panel, '_NET_WM_STATE');
    return /_NET_WM_STATE_ABOVE/.test(state) && /_NET_WM_STATE_SKIP_TASKBAR/.test(state);
  }, 'the panel hints');
  assert.match(await s.x.prop(panel, '_MOTIF_WM_HINTS'), /0x2, 0x0, 0x0/);
  await s.x.until(async () => (await s.x.info(panel)).mapped, 5000, 'the panel mapped');
  const shot = await s.x.screenshot();
  await mkdir(path.resolve('tests/e2e/.artifacts'), { recursive: true });
  await writeFile(path.resolve('tests/e2e/.artifacts/windows.png'), shot);
});

test('showing a hidden window maps it again quickly (figure printed)', { skip }, async () => {
  const id = await mainNative();
  const times = [];
  for (let i = 0; i < 10; i++) {
    await s.control.invoke('hide_main_window_to_tray', { notify: false });
    await until(async () => !(await s.x.info(id)).mapped, 'withdrawn');
    const before = (await s.control.browser()).showLatencyMs;
    await s.control.invoke('open_settings_window');
    await until(async () => (await s.x.info(id)).mapped, 'mapped');
    const ms = await until(async () => {
      const b = await s.control.browser();
      return b.showLatencyMs !== before || times.length > 0 ? b.showLatencyMs : null;
    }, 'the latency');
    times.push(ms);
  }
  times.sort((a, b) => a - b);
  console.log(`# show of a hidden window to MapNotify: median ${times[5].toFixed(1)} ms, max ${times[9].toFixed(1)} ms`);
  const pids = await browserProcesses(s.app.dataRoot);
  // Main window and three pop-ups open.
  await s.control.invoke('show_typing_popup', { label: 'Working' });
  await s.control.invoke('show_update_window', { version: '9.9.9', notes: 'notes' });
  // Measured once their pages have loaded: two new windows of the browser,
  // which a busy machine may take well over 10 s to open and load.
  let seen = [];
  await until(async () => {
    seen = await Promise.all(['typing', 'update', 'clipboard'].map(win));
    return seen.every((w) => w.native && w.pageFinished);
  }, 'three pop-ups on screen, their pages loaded', 30000).catch((e) => {
    throw new Error(`${e.message}: ${JSON.stringify(seen.map(({ native, pageFinished }) => ({ native, pageFinished })))}`);
  });
  const all = await browserProcesses(s.app.dataRoot);
  const mem = await memoryKiB(all);
  console.log(`# browser memory, main + 3 pop-ups: ${all.length} processes, RSS sum ${(mem.rss / 1024).toFixed(0)} MiB,`
    + ` PSS sum ${(mem.pss / 1024).toFixed(0)} MiB`);
  assert.ok(pids.length > 0);
});

// The browser hides the page of a window that other windows of its own
// cover entirely (the clipboard panel, always on top, left open above):
// the pop-ups of the tests before go first, so that this window is the
// one on top when it is shown.
test('a hidden window\'s page is hidden to itself, so it draws nothing at rest, and shown again it is visible', {
  skip,
}, async () => {
  for (const open of ['clipboard', 'typing', 'update']) {
    if (!(await win(open)).exists) continue;
    await s.control.invoke('test_close_window', { label: open });
    await until(async () => !(await win(open)).exists, `${open} closed`);
  }
  const label = 'paste-prompt';
  const seen = async (state) => (await s.app.log()).split('\n').filter((l) => l.endsWith(`[ui] bridge page ${state}`)).length;
  await s.control.invoke('test_build_window', { label, page: 'test/bridge.html' });
  const id = await until(async () => (await win(label)).native, 'the window on screen', 20000);
  await until(async () => (await s.x.info(id)).mapped && (await seen('visible')) >= 1, 'the page visible', 20000)
    .catch(async (e) => {
      console.log((await s.app.log()).split('\n').filter((l) => /\[window\]|\[ui\]/.test(l)).slice(-25).join('\n'));
      console.log(await s.x.prop(id, '_NET_WM_STATE'), await s.x.prop(id, 'WM_STATE'));
      throw e;
    });
  try {
    const hiddenBefore = await seen('hidden');
    await s.control.invoke('test_call_page', { label, name: 'hideSelf', args: [] });
    await until(async () => !(await s.x.info(id)).mapped, 'the window off the screen');
    // The browser hides the page (no frames, no caret blink, timers slowed)
    // only when it knows: a withdrawn window alone is still shown to it.
    await until(async () => (await seen('hidden')) > hiddenBefore, 'the page told it is hidden').catch(async (e) => {
      console.log((await s.app.log()).split('\n').filter((l) => /\[window\]|\[ui\]/.test(l)).slice(-25).join('\n'));
      console.log(await s.x.prop(id, '_NET_WM_STATE'), await s.x.prop(id, 'WM_STATE'));
      throw e;
    });
    const visibleBefore = await seen('visible');
    await s.control.invoke('test_call_page', { label, name: 'showSelf', args: [] });
    await until(async () => (await s.x.info(id)).mapped, 'the window on the screen again');
    await until(async () => (await seen('visible')) > visibleBefore, 'the page told it is visible again');
  } finally {
    // Not left to the next case, which builds a window of the same label.
    await s.control.invoke('test_close_window', { label });
    await until(async () => !(await win(label)).exists, 'the window closed');
  }
});

// The clipboard panel's road: the person's Escape hides it (the window is
// withdrawn, so its page is hidden), and the next opening shows and focuses
// it again. The person's keys must reach the page each time.
test('a window hidden while it had the keys, shown and focused again, takes the person\'s keys', { skip }, async () => {
  const label = 'paste-prompt';
  const keys = async () => (await s.app.log()).split('\n').filter((l) => l.endsWith('[ui] bridge page key Escape')).length;
  const visible = async () => (await s.app.log()).split('\n').filter((l) => l.endsWith('[ui] bridge page visible')).length;
  const hidden = async () => (await s.app.log()).split('\n').filter((l) => l.endsWith('[ui] bridge page hidden')).length;
  const pressEscape = () => promisify(execFile)('/usr/bin/xdotool', ['key', 'Escape'], { env: s.x.env });
  // The key goes to whatever has the keyboard: pressed until the page sees
  // one, or the wait ends.
  const reaches = (what) => until(async () => {
    const before = await keys();
    await pressEscape();
    await new Promise((r) => setTimeout(r, 150));
    return (await keys()) > before;
  }, what, 5000);
  // The start-up's own windows are settled (the main window shown on a first
  // run, the clipboard panel built in advance and parked, or left alone by
  // the prewarm when an earlier case had it open): none takes the focus
  // meanwhile.
  await until(async () => /clipboard prewarmed and parked|clipboard prewarm left the open panel alone/
    .test(await s.app.log()), 'the start-up settled', 30000);
  const visibleAtStart = await visible();
  // Built as the clipboard panel is built in advance: no focus when shown.
  await s.control.invoke('test_build_window', { label, page: 'test/bridge.html', focused: false });
  const id = await until(async () => (await win(label)).native, 'the window on screen', 20000);
  await until(async () => (await s.x.info(id)).mapped && (await visible()) > visibleAtStart, 'the page visible', 20000);
  await s.control.invoke('test_call_page', { label, name: 'showAndFocusSelf', args: [] });
  await reaches('a key reaching the page at first');
  for (let round = 1; round <= 2; round += 1) {
    const hiddenBefore = await hidden();
    await s.control.invoke('test_call_page', { label, name: 'hideSelf', args: [] });
    await until(async () => !(await s.x.info(id)).mapped && (await hidden()) > hiddenBefore, 'the page hidden');
    await s.control.invoke('test_call_page', { label, name: 'showAndFocusSelf', args: [] });
    await until(async () => (await s.x.info(id)).mapped, 'the window on the screen again');
    await reaches(`a key reaching the page after showing it again (${round})`).catch(async (e) => {
      console.log((await s.app.log()).split('\n').filter((l) => /\[window\]|\[ui\]/.test(l)).slice(-30).join('\n'));
      throw e;
    });
  }
  await s.control.invoke('test_close_window', { label });
  await until(async () => !(await win(label)).exists, 'the window closed');
});

test('thirty windows opened and closed in a row leave nothing behind', { skip }, async () => {
  for (let i = 0; i < 30; i++) {
    const label = `loop-${i}`;
    await s.control.invoke('test_build_window', { label, page: 'test/bridge.html' });
    // Half of them close before their page is even on screen.
    if (i % 2 === 0) await until(async () => (await win(label)).native, `${label} on screen`, 20000);
    await s.control.invoke('test_close_window', { label });
  }
  for (let i = 0; i < 30; i++) assert.equal((await win(`loop-${i}`)).exists, false);
  await until(async () => !(await s.x.clients()).some((c) => /launch_loop-/.test(c)), 'no loop window on screen', 20000);
});

// The browser's own command line: /proc/PID/cmdline, one argument a line.
async function browserArguments(pid) {
  return (await readFile(`/proc/${pid}/cmdline`, 'utf8')).split('\0').filter(Boolean);
}

test('the browser starts with its translation off, and every page says translate="no"', { skip }, async () => {
  const pid = await until(async () => (await s.control.browser()).pid, 'the browser started');
  const argv = await browserArguments(pid);
  assert.ok(argv.includes('--disable-features=Translate,BackForwardCache,AutofillServerCommunication'), argv.join(' '));
  // The launch files the windows open with, and every page served.
  const launch = await readFile(path.join(s.app.dataDir, 'webview', 'launch', 'main.html'), 'utf8');
  assert.match(launch, /<html translate="no">/);
  const pages = (await readdir(path.resolve('ui'))).filter((f) => f.endsWith('.html'));
  assert.ok(pages.length >= 18, pages.join(' '));
  for (const page of pages) {
    const body = await (await fetch(`${s.app.origin}/${page}`)).text();
    assert.match(body, /<html[^>]*\btranslate="no"/, page);
  }
});

test('the saved rendering mode reaches the browser: software by default, the GPU when it was saved', { skip },
  async () => {
    await until(async () => (await s.control.browser()).pid, 'the browser started');
    const software = await browserArguments((await s.control.browser()).pid);
    assert.ok(software.includes('--disable-gpu'), software.join(' '));
    assert.ok(software.includes('--disable-gpu-compositing'), software.join(' '));

    // A start after the blank-window fallback stored the GPU mode.
    const dataRoot = await mkdtemp(path.join(tmpdir(), 'twk-e2e-'));
    await mkdir(path.join(dataRoot, 'tarnwick-ai'), { recursive: true });
    await writeFile(path.join(dataRoot, 'tarnwick-ai', 'render-mode.json'), JSON.stringify({ attempts: 1, mode: 'gpu' }));
    const app = await startApp(['--browser-windows'], { dataRoot, env: s.x.env });
    const control = await openControl(app);
    try {
      const pid = await until(async () => (await control.browser()).pid, 'the second browser started');
      const gpu = await browserArguments(pid);
      assert.ok(!gpu.includes('--disable-gpu'), gpu.join(' '));
      assert.match(await app.log(), /\[render\] starting with GPU acceleration/);
    } finally {
      control.end();
      assert.equal(await app.stop(), 0);
    }
  });

test('a killed browser is noticed: the main window is kept hidden, the others are gone, and it comes back', { skip },
  async () => {
    const { pid } = await s.control.browser();
    assert.ok(pid > 0);
    process.kill(pid, 'SIGKILL');
    await until(async () => /the browser ended unexpectedly/.test(await s.app.log()), 'the crash in the log');
    await until(async () => !(await win('clipboard')).exists, 'the clipboard panel gone');
    const main = await win('main');
    assert.equal(main.exists, true);
    assert.equal(main.visible, false);
    await s.control.invoke('open_settings_window');
    // A pop-up opened while the new browser starts: handed to the browser
    // before it holds the profile, its launch would start a browser of its
    // own, and ours would hand the main window to that one and end.
    await s.control.invoke('test_build_window', { label: 'after-crash', page: 'test/bridge.html' });
    const id = await until(async () => {
      const w = await win('main');
      return w.visible && w.native ? w.native : null;
    }, 'the main window in a new browser', 20000).catch(async (e) => {
      console.log((await s.app.log()).split('\n').filter((l) => /\[window\]/.test(l)).slice(-30).join('\n'));
      console.log(JSON.stringify(await win('main')));
      // The browser's own words (a start that handed over to another, a
      // profile in use) say why a browser started again went away.
      console.log((await readFile(path.join(s.app.dataDir, 'webview', 'browser.log'), 'utf8').catch(() => ''))
        .split('\n').filter((l) => !/dbus/.test(l)).slice(-40).join('\n'));
      throw e;
    });
    await until(async () => (await s.x.info(id)).mapped, 'mapped').catch(async (e) => {
      console.log((await s.app.log()).split('\n').filter((l) => /\[window\]/.test(l)).slice(-30).join('\n'));
      console.log(JSON.stringify(await win('main')), JSON.stringify(await s.x.info(id)));
      throw e;
    });
    assert.notEqual((await s.control.browser()).pid, pid);
    const popUp = await until(async () => (await win('after-crash')).native, 'the pop-up in the new browser', 20000);
    await until(async () => (await s.x.info(popUp)).mapped, 'the pop-up mapped');
    await s.control.invoke('test_close_window', { label: 'after-crash' });
  });

// The browser keeps what it loads (history, the session it would restore,
// its caches): a window's secret must never have been in an address.
test('no window secret is in any file of the browser profile', { skip }, async () => {
  await until(async () => (await win('main')).pageFinished, 'the main page loaded');
  const secret = /[#&]twk=([0-9a-f]+)/.exec(s.app.mainUrl)[1];
  const profile = path.join(s.app.dataDir, 'webview');
  const filesUnder = async (dir) => {
    const out = [];
    for (const e of await readdir(dir, { withFileTypes: true }).catch(() => [])) {
      const p = path.join(dir, e.name);
      if (e.isDirectory()) out.push(...await filesUnder(p));
      else if (e.isFile()) out.push(p);
    }
    return out;
  };
  const leaking = async () => {
    const found = [];
    for (const f of await filesUnder(profile)) {
      const bytes = await readFile(f).catch(() => Buffer.alloc(0));
      if (bytes.includes(secret) || bytes.includes('twk=')) found.push(path.relative(profile, f));
    }
    return found;
  };
  // The history is written some seconds after a visit.
  const history = path.join(profile, 'Default', 'History');
  await until(async () => (await readFile(history).catch(() => Buffer.alloc(0))).includes('127.0.0.1'),
    'the visits in the history', 30000);
  assert.deepEqual(await leaking(), []);
});

test('quitting closes every window and ends the browser', { skip }, async () => {
  const { pid } = await s.control.browser();
  assert.ok(pid > 0);
  s.control.end();
  const code = await s.app.stop();
  const dataRoot = s.app.dataRoot;
  s.app = null;
  assert.equal(code, 0);
  // The program waits for the browser process itself; its helpers (zygote,
  // GPU, renderers) see it gone and end moments later, on a loaded
  // two-core machine up to about a second later.
  await until(async () => (await browserProcesses(dataRoot)).length === 0, 'no browser process is left')
    .catch(async (e) => assert.deepEqual(await browserProcesses(dataRoot), [], e.message));
  assert.deepEqual((await s.x.clients()).filter((c) => /launch_/.test(c)), [], 'no window is left');
});

test('a display that goes away ends the program once, cleanly, and leaves no browser', { skip }, async () => {
  const x = await startDisplay();
  const app = await startApp(['--browser-windows'], { env: x.env });
  const control = await openControl(app);
  const dataRoot = app.dataRoot;
  let log = '';
  try {
    await until(async () => (await control.window('main')).native, 'the main window on screen');
    await x.stop();
    await until(async () => /the X11 display went away: the program ends/.test(log = await app.log()), 'the loss in the log');
  } finally {
    control.end();
  }
  // The program ends by itself, with code 0 and the loss said once.
  assert.equal(await app.stop(), 0);
  assert.equal(log.split('\n').filter((l) => l.includes('the X11 display went away')).length, 1, log);
  await until(async () => (await browserProcesses(dataRoot)).length === 0, 'no browser process left');
});
