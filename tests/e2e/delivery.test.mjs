// The delivery commands answered through the bridge from a real page: the
// paste prompt's, the result window's and the clipboard commands, with their
// replies and errors, against the running back end on the simulated desktop.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBridgePage } from './harness.mjs';

const { call } = useBridgePage();

test('paste prompt without a pending paste', async () => {
  assert.deepEqual(await call('get_paste_prompt_data', {}), { ok: { pasteShortcut: 'Ctrl+V', preview: '' } });
  assert.deepEqual(await call('retry_pending_paste', {}), { err: 'Nothing to paste' });
  assert.deepEqual(await call('copy_pending_paste', {}), { err: 'Nothing to copy' });
  assert.deepEqual(await call('dismiss_paste_prompt', {}), { ok: null });
  const placed = await call('reset_paste_prompt_position', {});
  assert.equal(typeof placed.ok.x, 'number');
  assert.equal(typeof placed.ok.y, 'number');
});

test('clipboard commands', async () => {
  assert.deepEqual(await call('copy_result', { text: '   ' }), { err: 'Nothing to copy.' });
  assert.deepEqual(await call('copy_result', { text: 'plain', html: '  ' }), { ok: null });
  assert.deepEqual(await call('copy_result', { text: 'plain', html: '<b>plain</b>' }), { ok: null });
  assert.deepEqual(await call('write_and_paste', { text: 'entry' }), { ok: null });
  assert.match((await call('write_and_paste', {})).err, /missing required key text/);
});

test('result window commands and the review switch', async () => {
  assert.deepEqual(await call('set_review_before_insert', { enabled: true }), { ok: null });
  assert.match((await call('set_review_before_insert', { enabled: 'yes' })).err, /invalid args `enabled`/);
  assert.deepEqual(await call('close_ai_result_window', {}), { ok: null });
  // Nothing in front to paste into: the answer stays on the clipboard and the
  // insert does not fail.
  assert.deepEqual(await call('apply_ai_result', { result: 'An answer' }), { ok: null });
});
