// The program's two text roads on the X11 desktop, timed as a person meets
// them, beside the fixed pauses the roads are built with (their anchor):
//
// - fix: the fix shortcut pressed over a selection in a GTK entry, to the
//   answer in the entry (the entry's own report);
// - trigger: the Enter that fires a typed mode trigger ("/fx teh cat") in the
//   same entry, to the answer in the entry.
//
// The loopback peer answers at once. The keys come from another client
// through XTEST, as a person's keyboard: one that is already running
// (tests/x11/apps/xtest_keys.py, pressing a chord as `xdotool key` does, a
// key every 6 ms), and the clock starts at the press of the chord's last key,
// the moment a person's shortcut or Enter goes down. Starting xdotool for
// each chord, as this bench once did, put its process start (50-100 ms on a
// busy machine) on our clock. The entry is asked for its text about every
// 2 ms.
//
// Anchor: the sum of the fixed pauses each road takes before the answer can
// be in the field, as the program's road defines them (for the shortcut: the
// release of its letter, still held when the capture begins, and the pause
// after it; one Delete and its pauses; then the paste's pauses. For the
// trigger: the Backspaces with their pauses, the pause after erasing and the
// paste's pauses),
// and the sum over the whole road, read-back and pauses after the paste
// included. The road actually taken is read from the program's log
// ("[capture] ..." names the capture, "[deliver] ..." a paste).
//
// Run inside the X11 session:
//   TWK_BIN=$PWD/build/tarnwick tests/x11/session.sh node bench/x11/day_settle.mjs [runs]
import { loadavg } from 'node:os';
import { mkdtemp, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { startApp, startPeer, openControl, until } from '../../tests/e2e/harness.mjs';
import {
  ACCOUNT_ROUTES, sessionMissing, startGtkEditor, startKeyboard, activate, press, type,
} from '../../tests/x11/day/desktop.mjs';

const RUNS = Number(process.argv[2] || 7);
const ANSWER = 'the cat';
const BEFORE = 'Intro. ';
const TYPED = '/fx teh cat';

// The fixed pauses of each road, in ms (the program's own constants).
// The shortcut's letter is still down when the capture begins (a person
// holds a key far longer than the program takes to get there; the keyboard
// here holds it 18 ms, as xdotool does), so the road releases it and pauses
// 15 ms.
const HELD_LETTER_RELEASED = 15;
const FIX_BEFORE_ANSWER = HELD_LETTER_RELEASED + 30 + 80 /* modifiers released, Delete */
  + 100 + 30 /* clipboard written, modifiers */;
const FIX_WHOLE = FIX_BEFORE_ANSWER + 100 /* after Ctrl+V */ + 450 /* before the read-back */;
const FIX_IN_PLACE = HELD_LETTER_RELEASED + 30 + 80; // an in-place replace needs only the Delete's pauses
// The Enter that fires the trigger: the field is watched for the line break
// it may have made, up to 200 ms, ending at its first change; a one-line
// entry never changes, so the whole bound is spent. Backspaces: 40 ms, 3 ms
// per key, 30 ms after the last; 60 ms after the erase; the paste: 80 ms
// and 50 ms before Ctrl+V, 120 + 100 ms after.
const ENTER_SETTLE = 200;
const triggerBeforeAnswer = (erased) => ENTER_SETTLE + 40 + 3 * erased + 30 + 60 + 80 + 50;
const triggerWhole = (erased) => triggerBeforeAnswer(erased) + 120 + 100;

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

// The time from the press of a key chord by another client to the entry
// holding `want`.
async function timed(gtk, keyboard, chord, want) {
  const t0 = performance.now();
  const pressed = keyboard.press(chord);
  for (;;) {
    const f = (await gtk.state()).entry;
    if (f.text === want) {
      const at = process.hrtime.bigint();
      return { ms: Number(at - await pressed) / 1e6 };
    }
    if (performance.now() - t0 > 15000) {
      await pressed;
      return { wrong: f.text };
    }
    await new Promise((r) => setTimeout(r, 2));
  }
}

async function main() {
  const missing = sessionMissing();
  if (missing) {
    console.error(`day_settle: ${missing}`);
    process.exit(2);
  }
  const peer = await startPeer([{
    method: 'POST', path: '/api/process', always: true,
    replies: [{ status: 200, headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ result: ANSWER, creditsRemaining: 41 }) }],
  }, ...ACCOUNT_ROUTES], { cors: true });
  const config = await mkdtemp(path.join(tmpdir(), 'twk-bench-day-'));
  const app = await startApp(['--desktop=x11', '--browser-windows', `--ai-origin=${peer.origin}`,
    `--connect-src=${peer.origin}`], { env: { ...process.env, XDG_CONFIG_HOME: config } });
  const control = await openControl(app);
  let gtk;
  let keyboard;
  try {
    await control.signIn('e2e-token');
    // The welcome tour of a first start: closed with Escape when it takes
    // the key; the roads below do not need it closed.
    const tour = await until(async () => {
      const w = await control.window('onboarding');
      return w.exists && w.visible && w.native ? w : null;
    }, { timeout: 60000, every: 100 }).catch(() => null);
    if (tour) {
      await activate(tour.native).catch(() => {});
      await press('Escape');
      await until(async () => !(await control.window('onboarding')).visible, { timeout: 10000, every: 50 })
        .catch(() => console.error('# warning: the welcome tour stayed open'));
    }
    await control.bindShortcut('Ctrl+Alt+F', 'fix');
    const list = await control.invoke('get_triggers');
    await control.invoke('update_triggers', { triggers: [...list, {
      id: 'fx', pattern: '/fx ', action: { AiMode: 'fix' }, scope: 'FollowingText', enabled: true,
      description: 'fx', instant_delimiters: '\n', confirm_suffixes: null,
    }] });
    gtk = await startGtkEditor('TwkBenchEditor');
    keyboard = startKeyboard();
    const idle = async () => {
      await control.until(async () => !(await control.state()).actionRunning, { timeout: 30000 });
      // An action that ended under a second ago makes the next one wait.
      await new Promise((r) => setTimeout(r, 1100));
    };

    const fix = [];
    const wrong = { fix: [], trigger: [] };
    const keep = (list, name, r) => (r.wrong === undefined ? list.push(r.ms) : wrong[name].push(r.wrong));
    for (let i = 0; i < RUNS; ++i) {
      await gtk.set('entry', `${BEFORE}teh cat`);
      await gtk.activate();
      await gtk.select('entry', BEFORE.length, BEFORE.length + 7);
      keep(fix, 'fix', await timed(gtk, keyboard, 'ctrl+alt+f', `${BEFORE}${ANSWER}`));
      await idle();
    }
    const trigger = [];
    for (let i = 0; i < RUNS; ++i) {
      await gtk.set('entry', BEFORE);
      await gtk.activate();
      // Enter at once: a match left pending fires by itself after a pause.
      await type(TYPED, { cps: 200 });
      keep(trigger, 'trigger', await timed(gtk, keyboard, 'Return', `${BEFORE}${ANSWER}`));
      await idle();
    }

    const log = await app.log();
    const captures = [...new Set(log.split('\n').filter((l) => l.includes('[capture]')).map((l) => l.replace(/^\S+ \S+ /, '')))];
    const deliveries = log.split('\n').filter((l) => l.includes('[deliver]')).length;
    const pasted = fix.length > 0 && deliveries >= fix.length;
    const fixBefore = pasted ? FIX_BEFORE_ANSWER : FIX_IN_PLACE;
    const fixWhole = pasted ? FIX_WHOLE : FIX_IN_PLACE;
    const erased = TYPED.length;
    const load = loadavg().map((v) => v.toFixed(1)).join(' ');
    const row = (name, xs, before, whole) => {
      if (!xs.length) {
        console.log(`${name}: no run gave the answer`);
        return;
      }
      const m = median(xs);
      console.log(`${name}: median ${m.toFixed(0)} ms (min ${Math.min(...xs).toFixed(0)}, max ${Math.max(...xs).toFixed(0)}) `
        + `against ${before} ms of pauses before the answer can land (${(m / before).toFixed(2)}x) `
        + `and ${whole} ms over the whole road (${(m / whole).toFixed(2)}x)`);
    };
    console.log(`# ${RUNS} runs each, load average ${load}; captures seen: ${captures.join(' | ') || 'none'}; `
      + `pastes with read-back: ${deliveries}`);
    row('fix shortcut to the answer in a GTK entry', fix, fixBefore, fixWhole);
    row('typed trigger (Enter) to the answer in a GTK entry', trigger, triggerBeforeAnswer(erased), triggerWhole(erased));
    for (const [name, texts] of Object.entries(wrong)) {
      if (texts.length) console.log(`${name}: ${texts.length} of ${RUNS} runs left the entry otherwise: ${JSON.stringify(texts)}`);
    }
    if (wrong.fix.length || wrong.trigger.length) {
      // The program's own account of the runs, for whoever looks into them.
      const road = /\[(capture|deliver|action|ai|trigger|undo)\]|ai-result|paste/;
      console.log(log.split('\n').filter((l) => road.test(l)).map((l) => `#   ${l}`).join('\n'));
    }
  } catch (e) {
    e.message += `\n${(await app.log()).split('\n').filter((l) => !l.includes('[hotkey]')).slice(-25).join('\n')}`;
    throw e;
  } finally {
    await keyboard?.stop();
    await gtk?.stop();
    control.end();
    await app.stop();
    await peer.stop();
    await rm(config, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
