// A DevTools performance trace of a person's session at rest: what the
// browser's processes run while nothing happens, counted by task and by the
// place that posted it. Run by rest_trace.sh, which gives the program's
// browser a debugging port (the program itself only speaks over its pipe).
//
// Usage: node bench/app/rest_trace.mjs PORT [seconds] [out.json]
import { writeFileSync } from 'node:fs';
import { chromium } from 'playwright-core';

const port = Number(process.argv[2]);
const seconds = Number(process.argv[3] ?? 10);
const out = process.argv[4];

const browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`);
const cdp = await browser.newBrowserCDPSession();
const events = [];
cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
const done = new Promise((resolve) => cdp.on('Tracing.tracingComplete', resolve));
await cdp.send('Tracing.start', {
  transferMode: 'ReportEvents',
  traceConfig: {
    includedCategories: ['toplevel', 'devtools.timeline', 'disabled-by-default-devtools.timeline',
      'disabled-by-default-devtools.timeline.frame', 'blink', 'cc', 'viz', 'gpu', 'v8.execute',
      'scheduler', 'renderer.scheduler', 'ipc', 'mojom', 'input', 'benchmark', 'loading'],
  },
});
await new Promise((r) => setTimeout(r, seconds * 1000));
await cdp.send('Tracing.end');
await done;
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
await browser.close().catch(() => {});
