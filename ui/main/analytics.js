// The main window's product analytics: the client's set-up once per run,
// the properties of every event, the identity, and the per-run success
// bookkeeping. Only this window reports. Every call is safe before the
// set-up and without a project key (then nothing is sent or stored).
import { invoke } from '/assets/backend.js';
import { createAnalytics } from '/assets/analytics.js';
import { osName } from '/assets/platform.js';
import * as storage from './storage.js';

const client = createAnalytics();
const pending = [];   // calls made before the set-up finished
let settled = false;
let knownVersion = null;

function later(fn) {
  if (settled) fn();
  else pending.push(fn);
}

export function track(event, properties = {}) {
  later(() => client.capture(event, properties));
}

export function identify(userId, email) {
  later(() => client.identify(userId, email));
}

// The user of a sign-in token: its payload's `sub`, with its `email`.
export function identifyToken(token) {
  try {
    const part = String(token).split('.')[1] ?? '';
    const payload = JSON.parse(atob(part.replace(/-/g, '+').replace(/_/g, '/').padEnd(Math.ceil(part.length / 4) * 4, '=')));
    if (typeof payload?.sub === 'string' && payload.sub !== '') identify(payload.sub, payload.email ?? null);
  } catch (_) { /* a token without a readable payload stays anonymous */ }
}

// The first start's time, kept for the first success's report.
export function recordInstallTime() {
  if (!storage.has('installTs')) storage.write('installTs', Date.now());
}

// Sends what is queued now, for at most `ms`; resolves either way.
export function flushEvents(ms) {
  if (!settled) return Promise.resolve();
  return Promise.race([client.flush().catch(() => {}), new Promise((r) => setTimeout(r, ms))]);
}

export function reset() {
  later(() => client.reset());
}

// The running version, once the host has told it.
export function setVersion(version) {
  knownVersion = version;
  if (settled) client.register({ app_version: version });
}

export function markSuccess() {
  storage.write('sessionHadSuccess', '1');
}

// Start-of-run events: the launch, then what the previous run achieved.
// `launchedBefore` is read before the readiness routine stores it.
function startEvents(launchedBefore) {
  client.capture('app_launched', { launch_type: launchedBefore ? 'warm' : 'cold' });
  const had = storage.read('sessionHadSuccess') === '1';
  const n = Number.parseInt(storage.read('sessionsWithoutSuccess') ?? '0', 10);
  const count = Number.isFinite(n) && n > 0 ? n : 0;
  if (launchedBefore) {
    if (had) {
      if (count > 0) client.capture('recovered_after_failed_sessions', { sessions: count });
      if (!storage.write('sessionsWithoutSuccess', '0')) return;
    } else {
      if (!storage.write('sessionsWithoutSuccess', String(count + 1))) return;
      client.capture('session_without_success', {
        consecutive: count + 1,
        ever_succeeded: storage.read('firstTransformTracked') === '1',
      });
    }
  }
  storage.write('sessionHadSuccess', '0');
}

// Set up once, after the first paint. `launchedBefore` must be read at
// start, before the page marks the launch.
export async function setUpAnalytics(launchedBefore) {
  let config = null;
  try {
    config = await invoke('get_analytics_config');
  } catch (_) { /* no configuration: inert */ }
  client.init({
    key: config?.key,
    endpoint: config?.endpoint,
    properties: { app_version: knownVersion ?? '0.0.0', os: osName(), platform: 'desktop' },
  });
  settled = true;
  // The bookkeeping runs also without a key; the events then go nowhere.
  startEvents(launchedBefore);
  for (const fn of pending.splice(0)) fn();
}
