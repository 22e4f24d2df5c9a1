// The clipboard history commands answer a real page through the bridge of the
// running program. Its clipboard starts empty, so the history does too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { useBridgePage } from './harness.mjs';

const { call } = useBridgePage();

test('the history commands answer with the list, an unknown id changes nothing', async () => {
  assert.deepEqual(await call('get_clipboard_history', {}), { ok: [] });
  assert.deepEqual(await call('search_clipboard', { query: 'ÉCOLE' }), { ok: [] });
  assert.deepEqual(await call('toggle_clipboard_pin', { id: 12345 }), { ok: [] });
  assert.deepEqual(await call('remove_clipboard_item', { id: 12345 }), { ok: [] });
  assert.deepEqual(await call('clear_clipboard_history', {}), { ok: null });
});

test('the image commands name an entry that is not there', async () => {
  const gone = { err: 'That image is no longer in the history.' };
  assert.deepEqual(await call('copy_clipboard_image', { id: 1 }), gone);
  assert.deepEqual(await call('paste_clipboard_image', { id: 1 }), gone);
  const refused = await call('copy_clipboard_image', { id: 'one' });
  assert.match(refused.err, /^invalid args `id` for command `copy_clipboard_image`/);
});
