// The analytics client with a stand-in page storage, clock and network:
// inert without a key, one batch per interval, no timer while nothing waits,
// the queue kept across a failing or silent service and capped, and the
// caller never failing.
import { test, beforeEach, afterEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { createAnalytics, QUEUE_KEY, BATCH_MS, MAX_QUEUED } from '../../ui/assets/analytics.js';

let store;
let posts;
let answer;

beforeEach(() => {
  store = new Map();
  globalThis.localStorage = {
    getItem: (k) => (store.has(k) ? store.get(k) : null),
    setItem: (k, v) => { store.set(k, String(v)); },
    removeItem: (k) => { store.delete(k); },
  };
  posts = [];
  answer = () => Promise.resolve({ ok: true, status: 200 });
  globalThis.fetch = (url, init) => {
    posts.push({ url, body: JSON.parse(init.body) });
    return answer();
  };
  mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
});

afterEach(() => {
  mock.timers.reset();
  delete globalThis.localStorage;
  delete globalThis.fetch;
});

const queued = () => JSON.parse(store.get(QUEUE_KEY) ?? '[]');
const settle = () => new Promise((r) => setImmediate(r));

async function tick() {
  mock.timers.tick(BATCH_MS);
  await settle();
  await settle();
}

test('without a key nothing is stored or sent, and every call returns', async () => {
  const a = createAnalytics();
  for (const config of [{}, { key: '', endpoint: 'http://x/batch/' }, { key: 'phc_x', endpoint: '' }]) {
    assert.equal(a.init(config), false);
  }
  a.capture('app_launched', { launch_type: 'cold' });
  a.identify('user-1', 'a@example.com');
  a.reset();
  await tick();
  assert.equal(store.size, 0);
  assert.deepEqual(posts, []);
});

test('events go out in one batch per interval with the registered properties and the identity', async () => {
  const a = createAnalytics();
  assert.equal(a.init({ key: 'phc_k', endpoint: 'http://127.0.0.1:1/batch/', properties: { app_version: '0.0.0', platform: 'desktop' } }), true);
  a.capture('app_launched', { launch_type: 'warm' });
  a.register({ app_version: '1.7.6' });
  a.identify('user-1', 'a@example.com');
  a.capture('tour_started', { kind: 'spotlight' });
  assert.deepEqual(posts, [], 'nothing before the interval');
  await tick();
  assert.equal(posts.length, 1);
  const { api_key: key, batch } = posts[0].body;
  assert.equal(key, 'phc_k');
  assert.deepEqual(batch.map((e) => e.event), ['app_launched', '$identify', 'tour_started']);
  assert.equal(batch[0].properties.app_version, '0.0.0');
  assert.equal(batch[2].properties.app_version, '1.7.6');
  assert.equal(batch[2].distinct_id, 'user-1');
  assert.notEqual(batch[0].distinct_id, 'user-1', 'events before the identity stay anonymous');
  assert.deepEqual(queued(), [], 'sent events leave the queue');
  await tick();
  assert.equal(posts.length, 1, 'an empty queue sends nothing');
});

test('an idle client keeps no timer: one runs only while events wait, and a queue left earlier goes out', async () => {
  // Every timer the client starts, counted through the stand-in clock.
  const timeouts = mock.method(globalThis, 'setTimeout');
  const intervals = mock.method(globalThis, 'setInterval');
  const timers = () => timeouts.mock.callCount() + intervals.mock.callCount();
  try {
    const a = createAnalytics();
    a.init({ key: 'phc_k', endpoint: 'http://127.0.0.1:1/batch/' });
    await tick();
    assert.equal(timers(), 0, 'nothing waits: no timer');
    a.capture('app_launched');
    a.capture('tour_started');
    assert.equal(timers(), 1, 'one timer for the waiting events');
    await tick();
    assert.equal(posts.length, 1);
    await tick();
    await tick();
    assert.equal(timers(), 1, 'the queue sent, the timer is not started again');
    assert.equal(posts.length, 1);

    // Events an earlier page left in the queue go out without a new event.
    store.set(QUEUE_KEY, JSON.stringify([{ uuid: 'u1', event: 'logout', distinct_id: 'x', properties: {} }]));
    createAnalytics().init({ key: 'phc_k', endpoint: 'http://127.0.0.1:1/batch/' });
    assert.equal(timers(), 2);
    await tick();
    assert.equal(posts.length, 2);
    assert.deepEqual(posts[1].body.batch.map((e) => e.event), ['logout']);
  } finally {
    timeouts.mock.restore();
    intervals.mock.restore();
  }
});

test('a failing or silent service keeps the events for the next batch; a refused batch is dropped', async () => {
  const cases = [
    { name: '500', reply: () => Promise.resolve({ ok: false, status: 500 }), kept: true },
    { name: 'network error', reply: () => Promise.reject(new TypeError('Failed to fetch')), kept: true },
    { name: 'never answers', reply: () => new Promise(() => {}), kept: true },
    { name: '400', reply: () => Promise.resolve({ ok: false, status: 400 }), kept: false },
  ];
  for (const c of cases) {
    store.clear();
    posts = [];
    mock.timers.reset();
    mock.timers.enable({ apis: ['setTimeout', 'setInterval'] });
    const a = createAnalytics();
    a.init({ key: 'phc_k', endpoint: 'http://127.0.0.1:1/batch/' });
    answer = c.reply;
    a.capture('logout');
    await tick();
    assert.equal(posts.length, 1, c.name);
    assert.equal(queued().length, c.kept ? 1 : 0, c.name);
    await tick();
    // A request still waiting holds back the next one.
    assert.equal(posts.length, c.name === 'never answers' ? 1 : (c.kept ? 2 : 1), c.name);
  }
});

test('the queue is capped, the oldest events going first, and a full storage fails no caller', () => {
  const a = createAnalytics();
  a.init({ key: 'phc_k', endpoint: 'http://127.0.0.1:1/batch/' });
  for (let i = 0; i < MAX_QUEUED + 20; i += 1) a.capture('settings_changed', { n: i });
  const q = queued();
  assert.equal(q.length, MAX_QUEUED);
  assert.equal(q[0].properties.n, 20);
  globalThis.localStorage.setItem = () => { throw new Error('QuotaExceededError'); };
  assert.doesNotThrow(() => a.capture('logout'));
  assert.doesNotThrow(() => a.identify('u', null));
});
