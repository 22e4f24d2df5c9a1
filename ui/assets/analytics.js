// A small product-analytics client: events wait in a page-storage queue
// (capped, oldest dropped first) and go out in one batched POST per 10 s to
// the ingestion endpoint. The batch timer runs only while events wait: an
// idle page keeps no timer. Nothing here ever fails its caller; without a
// project key the client is inert and stores nothing.
export const QUEUE_KEY = 'twk-analytics-queue';
export const ID_KEY = 'twk-analytics-id';
export const BATCH_MS = 10_000;
export const MAX_QUEUED = 500;
export const MAX_BATCH = 100;
const SEND_TIMEOUT_MS = 8000;

function readJson(key, fallback) {
  try {
    const v = JSON.parse(localStorage.getItem(key) ?? 'null');
    return v ?? fallback;
  } catch (_) {
    return fallback;
  }
}

function writeJson(key, value) {
  try {
    localStorage.setItem(key, JSON.stringify(value));
  } catch (_) { /* storage full or off: the events are lost, the page is not */ }
}

function newId() {
  try {
    return crypto.randomUUID();
  } catch (_) {
    return `${Date.now().toString(36)}-${Math.random().toString(36).slice(2)}`;
  }
}

export function createAnalytics() {
  let config = null;      // { key, endpoint } once set up
  let props = {};
  let timer = null;       // the next batch, only while events wait
  let inFlight = null;    // the batch being sent, until it settles

  const identity = () => {
    const stored = readJson(ID_KEY, null);
    if (stored && typeof stored.anonymousId === 'string') return stored;
    const fresh = { anonymousId: newId(), userId: null, email: null };
    writeJson(ID_KEY, fresh);
    return fresh;
  };

  const waiting = () => {
    const queue = readJson(QUEUE_KEY, []);
    return Array.isArray(queue) && queue.length > 0;
  };

  // One batch an interval after the first event waits. A request still out
  // holds the next batch back until it settles (it times out), and what it
  // leaves (a failed batch, more than one batch) gets the next interval.
  function schedule() {
    if (!config || timer !== null) return;
    timer = setTimeout(() => {
      (inFlight ?? flush()).finally(() => {
        timer = null;
        if (waiting()) schedule();
      });
    }, BATCH_MS);
  }

  // A flush asked while one is out waits for it and sends what is left,
  // so the caller's events go out with the next batch.
  async function flush() {
    if (!config) return;
    if (inFlight) {
      await inFlight;
      return flush();
    }
    const queue = readJson(QUEUE_KEY, []);
    if (!Array.isArray(queue) || queue.length === 0) return;
    const batch = queue.slice(0, MAX_BATCH);
    let done;
    inFlight = new Promise((r) => { done = r; });
    try {
      const res = await fetch(config.endpoint, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ api_key: config.key, batch }),
        signal: AbortSignal.timeout(SEND_TIMEOUT_MS),
      });
      // A refusal of the batch itself (4xx) will not change on a retry.
      if (res.ok || (res.status >= 400 && res.status < 500)) {
        const now = readJson(QUEUE_KEY, []);
        const sent = new Set(batch.map((e) => e.uuid));
        writeJson(QUEUE_KEY, Array.isArray(now) ? now.filter((e) => !sent.has(e.uuid)) : []);
      }
    } catch (_) { /* kept for the next batch */ } finally {
      inFlight = null;
      done();
    }
  }

  return {
    // `key` empty or absent: the client stays inert.
    init({ key, endpoint, properties = {} } = {}) {
      if (typeof key !== 'string' || key === '' || typeof endpoint !== 'string' || endpoint === '') return false;
      config = { key, endpoint };
      props = { ...properties };
      identity();
      // Events left by an earlier session go out with the first batch.
      if (waiting()) schedule();
      return true;
    },
    get enabled() { return config !== null; },
    register(more) {
      props = { ...props, ...more };
    },
    capture(event, properties = {}) {
      if (!config) return;
      try {
        const who = identity();
        const queue = readJson(QUEUE_KEY, []);
        const list = Array.isArray(queue) ? queue : [];
        list.push({
          uuid: newId(),
          event: String(event),
          distinct_id: who.userId ?? who.anonymousId,
          timestamp: new Date().toISOString(),
          properties: { ...props, ...properties },
        });
        writeJson(QUEUE_KEY, list.slice(-MAX_QUEUED));
        schedule();
      } catch (_) { /* never the caller's problem */ }
    },
    identify(userId, email) {
      if (!config || !userId) return;
      const who = identity();
      writeJson(ID_KEY, { ...who, userId: String(userId), email: email ?? null });
      this.capture('$identify', { $anon_distinct_id: who.anonymousId, $set: { email: email ?? null } });
    },
    reset() {
      if (!config) return;
      writeJson(ID_KEY, { anonymousId: newId(), userId: null, email: null });
    },
    flush,
  };
}
