// Whether a page kept busy in one window delays another window's page: the
// main window's page runs a 2-second loop (in a task of its own, and inside
// a DevTools call) while the clipboard panel's page measures, in the same
// run, the lateness of a 20 ms timer and the round trip of a back-end call
// made every 20 ms; the same with nothing busy is the anchor, and with the
// same loop in a process of no window the part that is only the
// processors' share. Also which renderer process each window's page lives
// in.
// Run by busy_page.sh, which gives the program's browser a debugging port
// (the program itself only speaks over its pipe).
//
// Usage: node bench/app/busy_page.mjs PORT [rounds] [shown|parked]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import WebSocket from 'ws';

const port = Number(process.argv[2]);
const rounds = Number(process.argv[3] ?? 3);
const BUSY_MS = 2000;
const LEAD_MS = 250;  // measured before the busy loop starts, and after it ends
const SPAN_MS = BUSY_MS + 2 * LEAD_MS;
const PERIOD_MS = 20;
const SLOW_MS = 30;

const loadavg = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');
const loadStart = loadavg();

const version = await (await fetch(`http://127.0.0.1:${port}/json/version`)).json();
const socket = new WebSocket(version.webSocketDebuggerUrl, { perMessageDeflate: false });
await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
let next = 1;
const pending = new Map();
socket.onmessage = (m) => {
  const msg = JSON.parse(m.data);
  if (msg.id !== undefined && pending.has(msg.id)) {
    const p = pending.get(msg.id);
    pending.delete(msg.id);
    if (msg.error) p.reject(new Error(`${p.method}: ${msg.error.message}`));
    else p.resolve(msg.result);
  }
};
const send = (method, params = {}, sessionId = undefined) => new Promise((resolve, reject) => {
  const id = next++;
  pending.set(id, { resolve, reject, method });
  socket.send(JSON.stringify(sessionId ? { id, method, params, sessionId } : { id, method, params }));
});
const evaluate = async (sessionId, expression) => {
  const r = await send('Runtime.evaluate', { expression, awaitPromise: true, returnByValue: true }, sessionId);
  if (r.exceptionDetails) throw new Error(r.exceptionDetails.exception?.description ?? r.exceptionDetails.text);
  return r.result.value;
};

async function rendererTimes() {
  const info = await send('SystemInfo.getProcessInfo');
  return new Map(info.processInfo.filter((p) => p.type === 'renderer').map((p) => [p.id, p.cpuTime]));
}

const { targetInfos } = await send('Target.getTargets');
const pages = targetInfos.filter((t) => t.type === 'page');
const attach = async (t) => (await send('Target.attachToTarget', { targetId: t.targetId, flatten: true })).sessionId;
for (const t of pages) t.session = await attach(t);
const pathOf = (t) => (t.url.startsWith('http') ? new URL(t.url).pathname : t.url.slice(0, 60));

// Which renderer process runs each page: the browser names no page's
// process, so each page in turn spins for a moment, and the renderer whose
// processor time grows most by it is the page's (on a loaded machine the
// spin gets less than its wall time, so the growth is compared with the
// other renderers', not with the spin).
const SPIN_MS = 600;
for (const t of pages) {
  const before = await rendererTimes();
  await evaluate(t.session, `(() => { const t = performance.now(); while (performance.now() - t < ${SPIN_MS}) {} })()`);
  const after = await rendererTimes();
  const grown = [...after].map(([pid, s]) => [pid, s - (before.get(pid) ?? 0)]).sort((x, y) => y[1] - x[1]);
  const clear = grown.length && grown[0][1] >= 0.05 && (grown.length < 2 || grown[0][1] > 3 * grown[1][1]);
  t.pid = clear ? grown[0][0] : '?';
}
console.log(`load average at start: ${loadStart}`);
const renderers = [...(await rendererTimes()).keys()];
console.log(`renderer processes: ${renderers.join(', ')}; windows' pages by renderer:`);
for (const t of pages) console.log(`  renderer ${String(t.pid).padStart(7)}  ${pathOf(t)}  (title "${t.title.slice(0, 40)}")`);
for (const pid of renderers.filter((r) => !pages.some((t) => t.pid === r))) console.log(`  renderer ${String(pid).padStart(7)}  (no page of ours: the browser's spare renderer)`);
for (const t of targetInfos.filter((x) => x.type !== 'page')) console.log(`  (not a page: ${t.type} ${t.url.slice(0, 60)})`);

const main = pages.find((t) => pathOf(t) === '/index.html' || pathOf(t) === '/');
const panel = pages.find((t) => pathOf(t) === '/clipboard.html');
if (!main || !panel) {
  console.log(`missing page: main ${main ? 'found' : 'not found'}, clipboard panel ${panel ? 'found' : 'not found'}`);
  process.exit(1);
}
console.log(`main window and clipboard panel ${main.pid === panel.pid ? 'SHARE' : 'do not share'} a renderer (${main.pid}, ${panel.pid})`);
const mainSession = main.session;
const panelSession = panel.session;

// A hidden page's timers are slowed down by the browser, so the panel must
// be shown. The shortcut press (busy_page.sh) is a person's way; if the
// page is still hidden, the main page sends the command the launcher's
// clipboard entry sends.
const visibility = () => evaluate(panelSession, 'document.visibilityState');
let shownBy = 'the shortcut';
if (process.argv[4] !== 'parked' && (await visibility()) !== 'visible') {
  shownBy = 'the show_clipboard_panel command from the main page';
  await evaluate(mainSession, `window.__TWK__.invoke('show_clipboard_panel')`);
  for (let i = 0; i < 100 && (await visibility()) !== 'visible'; i++) await new Promise((r) => setTimeout(r, 100));
  await new Promise((r) => setTimeout(r, 1000));
}
console.log(`clipboard panel's page: ${await visibility()} (${process.argv[4] === 'parked' ? 'left parked' : `shown by ${shownBy}`})`);

// The same loop in a process of no window (on the same processors, as it
// inherits this one's): what a busy page costs the others through the
// processors alone.
// The process is started ahead and runs its loop when told to.
const startBusyProcess = () => {
  const child = spawn(process.execPath, ['-e',
    `process.stdin.once('data', () => {
       const a = performance.timeOrigin + performance.now(); const t = performance.now();
       while (performance.now() - t < ${BUSY_MS}) {}
       console.log(JSON.stringify([a, performance.timeOrigin + performance.now()]));
       process.exit(0);
     });`]);
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const done = new Promise((resolve) => child.on('close', () => resolve(JSON.parse(out))));
  return { go: () => { child.stdin.write('go\n'); return done; } };
};

// Runs in the panel's page for SPAN_MS: every timer tick's lateness over its
// period, and every call's round trip, each with the wall-clock time it
// began (the page's time origin plus its clock, comparable across pages).
const probe = `(async () => {
  // The global form of the page module's interface (the built pages have
  // no separate /assets/backend.js; the page's sources, served as they are,
  // do).
  const invoke = window.__TWK__?.invoke ?? (await import('/assets/backend.js')).invoke;
  const wall = (t) => performance.timeOrigin + t;
  const timer = [];
  const calls = [];
  const start = performance.now();
  let last = start;
  const tick = setInterval(() => {
    const t = performance.now();
    timer.push([wall(last), t - last - ${PERIOD_MS}]);
    last = t;
  }, ${PERIOD_MS});
  const outstanding = new Set();
  const caller = setInterval(() => {
    const t0 = performance.now();
    const p = invoke('get_clipboard_history').then(
      () => { calls.push([wall(t0), performance.now() - t0]); },
      (e) => { calls.push([wall(t0), -1, String(e)]); });
    outstanding.add(p);
    p.finally(() => outstanding.delete(p));
  }, ${PERIOD_MS});
  await new Promise((r) => setTimeout(r, ${SPAN_MS}));
  clearInterval(tick);
  clearInterval(caller);
  await Promise.all([...outstanding]);
  return { start: wall(start), end: wall(performance.now()), visibility: document.visibilityState, timer, calls };
})()`;

// The main page's loop, as a task of the page's own (what a page's script
// does), and inside the DevTools call itself (the page's DevTools session
// then answers nothing else until the loop ends).
const loop = `const a = performance.timeOrigin + performance.now();
  const t = performance.now();
  while (performance.now() - t < ${BUSY_MS}) {}`;
const busyTask = `new Promise((done) => setTimeout(() => {
  ${loop}
  done([a, performance.timeOrigin + performance.now()]);
}, 0))`;
const busyEvaluate = `(() => {
  ${loop}
  return [a, performance.timeOrigin + performance.now()];
})()`;

const p99 = (values) => {
  const s = [...values].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.ceil(0.99 * s.length) - 1)] : NaN;
};
// Count, worst, 99th percentile, and when the worst began (wall clock).
const stats = (pairs) => {
  const v = pairs.map((p) => p[1]);
  const worst = pairs.reduce((w, p) => (p[1] > w[1] ? p : w), [0, -Infinity]);
  return { n: v.length, max: worst[1], p99: p99(v), at: worst[0] };
};

// The anchor, the main window's page busy in its own task and in a
// DevTools call, and a process of no window busy.
const KINDS = ['idle', 'busy page', 'busy in eval', 'busy process'];
const rows = [];
for (let round = 1; round <= rounds; round++) {
  for (const kind of KINDS) {
    const spinner = kind === 'busy process' ? startBusyProcess() : null;
    if (spinner) await new Promise((r) => setTimeout(r, 1500));
    const before = await rendererTimes();
    const measured = evaluate(panelSession, probe);
    let busyRun = null;
    if (kind !== 'idle') {
      await new Promise((r) => setTimeout(r, LEAD_MS));
      // Not awaited here: the reply comes when the loop ends.
      busyRun = spinner ? spinner.go() : evaluate(mainSession, kind === 'busy page' ? busyTask : busyEvaluate);
    }
    const m = await measured;
    const b = busyRun ? await busyRun : null;
    const after = await rendererTimes();
    const failed = m.calls.filter((c) => c[1] < 0);
    const row = { round, kind, visibility: m.visibility, timer: stats(m.timer),
      calls: stats(m.calls.filter((c) => c[1] >= 0)), failed: failed.length,
      cpu: [...after].map(([pid, t]) => `${pid}:+${((t - (before.get(pid) ?? 0)) * 1000).toFixed(0)}ms`).join(' ') };
    row.worstAt = `worst tick began ${(row.timer.at - m.start).toFixed(0)} ms, worst call ${(row.calls.at - m.start).toFixed(0)} ms into the probe`;
    if (b) {
      row.busy = `${spinner ? 'process\'s' : 'main page\'s'} loop ${(b[0] - m.start).toFixed(0)}..${(b[1] - m.start).toFixed(0)} ms into the probe `
        + `(${(b[1] - b[0]).toFixed(0)} ms); probe ${(m.end - m.start).toFixed(0)} ms`;
    }
    if (failed.length) row.error = failed[0][2];
    // Each call slower than the goal, by when it began.
    const slow = m.calls.filter((c) => c[1] > SLOW_MS);
    if (slow.length) row.slow = slow.map((c) => `${(c[0] - m.start).toFixed(0)}:${c[1].toFixed(0)}`).join(' ');
    rows.push(row);
  }
}

const f = (x) => x.toFixed(1).padStart(7);
console.log(`\npanel page visibility: ${[...new Set(rows.map((r) => r.visibility))].join(', ')}`);
console.log('round  kind          timer n   max ms   p99 ms | calls n   max ms   p99 ms | renderer processor time');
for (const r of rows) {
  console.log(`${String(r.round).padStart(5)}  ${r.kind.padEnd(12)} ${String(r.timer.n).padStart(7)} ${f(r.timer.max)}  ${f(r.timer.p99)} |`
    + ` ${String(r.calls.n).padStart(7)} ${f(r.calls.max)}  ${f(r.calls.p99)} | ${r.cpu}`);
  console.log(`       ${r.worstAt}${r.busy ? `; ${r.busy}` : ''}`);
  if (r.slow) console.log(`       calls over ${SLOW_MS} ms (began at ms into the probe: took ms): ${r.slow}`);
  if (r.failed) console.log(`       ${r.failed} calls failed: ${r.error}`);
}
const worst = (kind, key, stat) => Math.max(...rows.filter((r) => r.kind === kind).map((r) => r[key][stat]));
console.log('\nworst over the rounds     timer max  timer p99  call max  call p99 (ms)');
for (const kind of KINDS) {
  console.log(`${kind.padEnd(24)} ${f(worst(kind, 'timer', 'max'))}    ${f(worst(kind, 'timer', 'p99'))}  ${f(worst(kind, 'calls', 'max'))}  ${f(worst(kind, 'calls', 'p99'))}`);
}
const delay = (kind) => Math.max(worst(kind, 'timer', 'max'), worst(kind, 'calls', 'max')).toFixed(1);
console.log(`beside a ${BUSY_MS / 1000} s busy page, the other window's worst delay: ${delay('busy page')} ms `
  + `(goal: at most 50 ms); the loop run in a DevTools call: ${delay('busy in eval')} ms; `
  + `in a process of no window: ${delay('busy process')} ms; nothing busy: ${delay('idle')} ms`);
console.log(`load average at end: ${loadavg()}`);

for (const t of pages) await send('Target.detachFromTarget', { sessionId: t.session }).catch(() => {});
socket.close();
