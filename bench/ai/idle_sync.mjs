// Idle cost of a signed-in program with the sync poll running: starts the
// loopback peer (account routes) and the real program against it, signs in
// and starts the sync listener through the bridge, then measures the
// program's CPU time (user + system, from /proc) and the requests it sends
// over a real-time window (default 60 s).
//
//   node bench/ai/idle_sync.mjs [seconds]
//   TWK_BIN=build/tarnwick TWK_PEER_BIN=build/tests/peers/twk_peer
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import WebSocket from 'ws';

const seconds = Number(process.argv[2] || 60);
const bin = process.env.TWK_BIN || path.resolve('build/tarnwick');
const peerBin = process.env.TWK_PEER_BIN || path.join(path.dirname(bin), 'tests', 'peers', 'twk_peer');
const TICKS_PER_SECOND = 100;  // USER_HZ on Linux

function lines(child, onLine) {
  let buffer = '';
  child.stdout.on('data', (d) => {
    buffer += d;
    let nl;
    while ((nl = buffer.indexOf('\n')) >= 0) {
      onLine(buffer.slice(0, nl));
      buffer = buffer.slice(nl + 1);
    }
  });
}

async function cpuTicks(pid) {
  const stat = await readFile(`/proc/${pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return Number(fields[11]) + Number(fields[12]);  // utime + stime
}

async function syncRequests(origin) {
  const all = await (await fetch(`${origin}/__peer/requests`)).json();
  return all.filter((r) => r.path === '/api/sync').length;
}

const peer = spawn(peerBin, ['--account'], { stdio: ['pipe', 'pipe', 'inherit'] });
const peerOrigin = await new Promise((resolve) => lines(peer, (l) => {
  const m = /^listening on (\S+)/.exec(l);
  if (m) resolve(m[1]);
}));

const dataRoot = await mkdtemp(path.join(tmpdir(), 'twk-idle-'));
const app = spawn(bin, ['--test-mode', '--port=0', `--data-root=${dataRoot}`, `--ai-origin=${peerOrigin}`],
  { stdio: ['ignore', 'pipe', 'inherit'] });
const found = await new Promise((resolve) => {
  const seen = {};
  lines(app, (l) => {
    const host = /^TWK_HOST port=(\d+)$/.exec(l);
    if (host) seen.port = Number(host[1]);
    const win = /^TWK_WINDOW main (\S+)$/.exec(l);
    if (win) seen.main = win[1];
    if (seen.port && seen.main) resolve(seen);
  });
});

const secret = /twk=([0-9a-f]+)/.exec(new URL(found.main).hash)[1];
const origin = `http://127.0.0.1:${found.port}`;
const ws = new WebSocket(`ws://127.0.0.1:${found.port}/__twk/bridge?s=${secret}`, { origin });
await new Promise((resolve, reject) => { ws.once('open', resolve); ws.once('error', reject); });
let nextId = 1;
const waiting = new Map();
ws.on('message', (data) => {
  const msg = JSON.parse(String(data));
  if ('id' in msg && waiting.has(msg.id)) {
    waiting.get(msg.id)(msg);
    waiting.delete(msg.id);
  }
});
const call = (cmd, args = {}) => new Promise((resolve) => {
  const id = nextId++;
  waiting.set(id, resolve);
  ws.send(JSON.stringify({ kind: 'call', id, cmd, args }));
});

console.log('set_auth_token', JSON.stringify(await call('set_auth_token', { token: 'bench-token' })));
console.log('start_sync_listener', JSON.stringify(await call('start_sync_listener')));
await new Promise((r) => setTimeout(r, 2000));  // start-up work settles

const ticks0 = await cpuTicks(app.pid);
const polls0 = await syncRequests(peerOrigin);
const t0 = Date.now();
await new Promise((r) => setTimeout(r, seconds * 1000));
const elapsed = (Date.now() - t0) / 1000;
const ticks1 = await cpuTicks(app.pid);
const polls1 = await syncRequests(peerOrigin);

const cpuSeconds = (ticks1 - ticks0) / TICKS_PER_SECOND;
const polls = polls1 - polls0;
console.log(`idle signed in, sync running, ${elapsed.toFixed(1)} s: CPU ${cpuSeconds.toFixed(2)} s ` +
  `(${(100 * cpuSeconds / elapsed).toFixed(3)} % of one core), ${polls} sync polls ` +
  `(${Math.round(polls * 3600 / elapsed)} per hour)`);

ws.close();
app.kill('SIGTERM');
peer.kill('SIGTERM');
await new Promise((r) => app.once('exit', r));
await rm(dataRoot, { recursive: true, force: true });
