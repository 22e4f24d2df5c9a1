// A DevTools performance trace of a person's session at rest: what the
// browser's processes run while nothing happens, counted by task and by the
// place that posted it. Run by rest_trace.sh, which gives the program's
// browser a debugging port (the program itself only speaks over its pipe).
//
// Usage: node bench/app/rest_trace.mjs PORT [seconds] [out.json]
import { writeFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import WebSocket from 'ws';

const port = Number(process.argv[2]);
const seconds = Number(process.argv[3] ?? 10);
const out = process.argv[4];

// The trace goes over the browser's own endpoint alone: attaching to the
// pages (as a test driver does) would change what they do, their focus
// among it.
const version = await (await fetch(`http://127.0.0.1:${port}/json/version`)).json();
const socket = new WebSocket(version.webSocketDebuggerUrl);
await new Promise((resolve, reject) => { socket.onopen = resolve; socket.onerror = reject; });
const events = [];
let next = 1;
let complete;
const done = new Promise((resolve) => { complete = resolve; });
socket.onmessage = (m) => {
  const msg = JSON.parse(m.data);
  if (msg.method === 'Tracing.dataCollected') events.push(...msg.params.value);
  if (msg.method === 'Tracing.tracingComplete') complete();
};
const send = (method, params = {}) => socket.send(JSON.stringify({ id: next++, method, params }));
send('Tracing.start', {
  transferMode: 'ReportEvents',
  traceConfig: {
    includedCategories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline',
      'disabled-by-default-devtools.timeline.frame', 'blink', 'cc', 'viz', 'gpu', 'v8.execute',
      'scheduler', 'renderer.scheduler', 'ipc', 'mojom', 'input', 'benchmark', 'loading'],
  },
});
await new Promise((r) => setTimeout(r, seconds * 1000));
send('Tracing.end');
await done;
socket.close();
if (out) writeFileSync(out, JSON.stringify(events));

const names = new Map();  // pid/tid -> name
for (const e of events) {
  if (e.ph === 'M' && e.name === 'process_name') names.set(`p${e.pid}`, e.args.name);
  if (e.ph === 'M' && e.name === 'thread_name') names.set(`t${e.pid}/${e.tid}`, e.args.name);
}
const counts = new Map();
for (const e of events) {
  if (e.ph === 'M') continue;
  if (e.ph !== 'X' && e.ph !== 'B' && e.ph !== 'I' && e.ph !== 'i' && e.ph !== 'n') continue;
  let where = '';
  const a = e.args ?? {};
  const task = a.src_func ? `${a.src_file ?? ''}:${a.src_func}` : (a.data?.type ?? a.data?.functionName ?? '');
  if (task) where = ` [${task}]`;
  const key = `${names.get(`p${e.pid}`) ?? e.pid} / ${names.get(`t${e.pid}/${e.tid}`) ?? e.tid}: ${e.name}${where}`;
  const c = counts.get(key) ?? { n: 0, us: 0 };
  c.n += 1;
  c.us += e.dur ?? 0;
  counts.set(key, c);
}
const rows = [...counts].sort((a, b) => b[1].n - a[1].n).slice(0, 80);
console.log(`trace of ${seconds} s at rest: ${events.length} events`);
for (const [key, c] of rows) {
  console.log(`${(c.n / seconds).toFixed(1).padStart(7)}/s ${(c.us / 1000).toFixed(1).padStart(8)} ms  ${key}`);
}
const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
// Where each page's focus is: a focused text field blinks its caret, and
// each blink is a frame.
for (const context of browser.contexts()) {
  for (const page of context.pages()) {
    const focus = await page.evaluate(() => {
      const a = document.activeElement;
      return a ? `${a.tagName.toLowerCase()}#${a.id}.${a.className} visible=${document.visibilityState} hasFocus=${document.hasFocus()}` : null;
    }).catch((e) => `unreadable: ${e.message}`);
    console.log(`focus in ${new URL(page.url()).pathname}: ${focus}`);
  }
}
await browser.close().catch(() => {});
