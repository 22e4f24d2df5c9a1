// The shared workflows module against a stand-in host (the page's /host.js
// is mapped to one that answers from `globalThis.hostReplies` and records
// every call) and a page storage held in memory.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { register } from 'node:module';

const HOST = `export async function invoke(cmd, args = {}) {
  globalThis.hostCalls.push([cmd, args]);
  const reply = globalThis.hostReplies[cmd];
  if (reply instanceof Error) throw reply.message;
  return typeof reply === 'function' ? reply(args) : reply;
}`;
register(`data:text/javascript,${encodeURIComponent(`
  export async function resolve(specifier, context, next) {
    if (specifier === '/host.js') return { url: ${JSON.stringify(`data:text/javascript,${encodeURIComponent(HOST)}`)}, shortCircuit: true };
    return next(specifier, context);
  }`)}`);

const {
  loadWorkflows, fetchWorkflows, runWorkflow, pushRunHistory, readRunHistory, stepLabels, isUserWorkflow, RUN_HISTORY_LIMIT,
  descriptionLine,
} = await import('../../ui/assets/workflows.js');

class MemoryStorage {
  constructor() { this.map = new Map(); }
  getItem(k) { return this.map.has(k) ? this.map.get(k) : null; }
  setItem(k, v) { this.map.set(k, String(v)); }
  removeItem(k) { this.map.delete(k); }
}

const LIST = [{ id: 'meeting_notes', name: 'Meeting Notes', steps: [] }];

beforeEach(() => {
  globalThis.localStorage = new MemoryStorage();
  globalThis.hostCalls = [];
  globalThis.hostReplies = {};
});

test('the list: a reply is cached; a failure or a reply that is no list falls back to the cache, then []', async () => {
  assert.deepEqual(await loadWorkflows(), []);
  hostReplies.get_workflows = LIST;
  assert.deepEqual(await loadWorkflows(), LIST);
  assert.equal(localStorage.getItem('cached-workflows'), JSON.stringify(LIST));
  hostReplies.get_workflows = new Error('gone');
  assert.deepEqual(await loadWorkflows(), LIST);
  hostReplies.get_workflows = { not: 'a list' };
  assert.deepEqual(await loadWorkflows(), LIST);
  localStorage.setItem('cached-workflows', '{broken');
  assert.deepEqual(await loadWorkflows(), []);
});

test('the service list is asked for with force, and never fails', async () => {
  hostReplies.fetch_workflows = ({ force }) => (force ? [...LIST, { id: 'user_x' }] : LIST);
  assert.deepEqual(await fetchWorkflows(), LIST);
  assert.deepEqual((await fetchWorkflows(true)).map((w) => w.id), ['meeting_notes', 'user_x']);
  assert.deepEqual(hostCalls.map(([c, a]) => [c, a.force]), [['fetch_workflows', false], ['fetch_workflows', true]]);
  hostReplies.fetch_workflows = new Error('offline');
  hostReplies.get_workflows = new Error('also gone');
  assert.deepEqual((await fetchWorkflows(true)).map((w) => w.id), ['meeting_notes', 'user_x'], 'the cached copy');
});

test('a run sends the id without "wf_" and the text trimmed, or null when blank', async () => {
  hostReplies.execute_workflow = null;
  const cases = [
    [['wf_meeting_notes', '  notes  '], { workflowId: 'meeting_notes', text: 'notes' }],
    [['email_responder', ' \n '], { workflowId: 'email_responder', text: null }],
    [['wf_wf_x', undefined], { workflowId: 'wf_x', text: null }],
    [['user_a', 'a\nb'], { workflowId: 'user_a', text: 'a\nb' }],
  ];
  for (const [args] of cases) await runWorkflow(...args);
  assert.deepEqual(hostCalls, cases.map(([, want]) => ['execute_workflow', want]));
  hostReplies.execute_workflow = new Error('No text captured');
  await assert.rejects(runWorkflow('x', ''), (err) => err === 'No text captured');
});

test('the run history keeps the newest twenty, each with its own id and time', async () => {
  localStorage.setItem('workflow-run-history', 'not json');
  for (let i = 1; i <= 21; i += 1) pushRunHistory({ workflow_id: `w${i}`, step_count: i });
  const history = readRunHistory();
  assert.equal(history.length, RUN_HISTORY_LIMIT);
  assert.equal(history[0].workflow_id, 'w21');
  assert.equal(history.at(-1).workflow_id, 'w2', 'the first entry was pushed out');
  assert.match(history[0].id, /^\d+-[0-9a-z]{6}$/);
  assert.equal(typeof history[0].at, 'number');
  assert.equal(new Set(history.map((h) => h.id)).size, RUN_HISTORY_LIMIT);
});

test('step labels and the user\'s own workflows', () => {
  assert.deepEqual(stepLabels({ steps: [{ output_label: ' Summary ', mode: 'summarize' }, { output_label: '', mode: 'fix' },
    { output_label: '  ', mode: ' ' }, null] }), ['Summary', 'fix']);
  assert.deepEqual(stepLabels({}), []);
  assert.equal(isUserWorkflow({ id: 'user_1' }), true);
  assert.equal(isUserWorkflow({ id: 'meeting_notes' }), false);
  assert.equal(isUserWorkflow(null), false);
});

test('the description line: the step count in the language\'s digits, then the labels', () => {
  const t = (key) => ({ 'launcher.step': 'step', 'launcher.steps': 'steps' })[key];
  const wf = { steps: [{ output_label: 'Summary' }, { mode: 'fix', output_label: '' }] };
  assert.equal(descriptionLine(wf, t, 'en'), '2 steps · Summary › fix');
  assert.equal(descriptionLine({ steps: [{ output_label: ' ' }] }, t, 'en'), '1 step');
  assert.equal(descriptionLine({}, t, 'en'), '0 steps');
  assert.equal(descriptionLine({ steps: Array(1200).fill({ mode: 'x' }) }, t, 'en').slice(0, 11), '1,200 steps');
  assert.equal(descriptionLine(wf, t, 'ar-EG').startsWith('٢ steps'), true);
});
