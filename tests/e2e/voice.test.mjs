// The voice commands answered through the bridge from a real page, and a
// dictation delivered into an application of the simulated desktop.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { useBridgePage, openControl } from './harness.mjs';

const page = useBridgePage();
let control = null;
after(() => control?.end());

test('prepare_macos_voice has nothing to prepare', async () => {
  assert.deepEqual(await page.call('prepare_macos_voice', {}), { ok: { hint: '', status: 'authorized' } });
});

test('a blank transcript is ignored, a missing one refused', async () => {
  assert.deepEqual(await page.call('voice_to_text_complete', { transcript: ' \n\t ', mode: 'paste' }), { ok: null });
  assert.match((await page.call('voice_to_text_complete', { mode: 'paste' })).err, /transcript/);
});

test('a raw dictation lands in the application in front', async () => {
  control = await openControl(page.app);
  await control.launch('notepad', { text: '', name: 'editor' });
  assert.deepEqual(await page.call('voice_to_text_complete', { transcript: 'Dictated by voice.', mode: 'paste' }),
    { ok: null }, 'the reply comes at once');
  let text = '';
  for (let i = 0; i < 60 && text !== 'Dictated by voice.'; i++) {
    await new Promise((r) => setTimeout(r, 100));
    text = (await control.field('editor')).text;
  }
  assert.equal(text, 'Dictated by voice.');
  assert.equal(await control.clipboard(), 'Dictated by voice.', 'the clipboard keeps the dictation');
});
