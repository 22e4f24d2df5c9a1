// The app-context commands answer a real page through the bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBridgePage } from './harness.mjs';

const { call } = useBridgePage();

test('detect_code_context tells code from prose and names the language', async () => {
  assert.deepEqual(await call('detect_code_context', { text: 'def run(self):\n    import os\n    return os.name' }),
    { ok: { is_code: true, language: 'Python' } });
  assert.deepEqual(await call('detect_code_context', { text: 'See you on Monday.' }),
    { ok: { is_code: false, language: 'Unknown' } });
  assert.deepEqual(await call('detect_code_context', { text: '' }), { ok: { is_code: false, language: 'Unknown' } });
  assert.equal((await call('detect_code_context', {})).err,
    'invalid args `text` for command `detect_code_context`: command detect_code_context missing required key text');
});

test('get_context_actions answers suggestions with their five fields', async () => {
  const reply = await call('get_context_actions', {});
  assert.ok(Array.isArray(reply.ok), JSON.stringify(reply));
  assert.ok(reply.ok.length > 0);
  for (const action of reply.ok) {
    assert.deepEqual(Object.keys(action), ['id', 'name', 'description', 'icon', 'mode']);
  }
  assert.ok(reply.ok.some((a) => a.id === 'fix'));
});

test('get_app_context answers the application, the offered text and the page actions', async () => {
  const reply = await call('get_app_context', {});
  assert.ok(reply.ok, JSON.stringify(reply));
  const ctx = reply.ok;
  assert.deepEqual(Object.keys(ctx).sort(),
    ['actions', 'app_category', 'app_name', 'detected_text', 'has_selection', 'text_preview']);
  assert.ok(['Messaging', 'Email', 'IDE', 'Browser', 'Social', 'Document', 'Terminal', 'Other'].includes(ctx.app_category));
  assert.equal(typeof ctx.has_selection, 'boolean');
  for (const action of ctx.actions) {
    assert.equal(action.category, 'Suggested');
    assert.equal(action.shortcut, '');
    assert.equal(typeof action.label, 'string');
    assert.equal(action.mode, undefined);
  }
});
