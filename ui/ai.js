// The AI provider window (ai.html): a compact editor of the own provider
// key. It keeps nothing between openings: every load reads the back end's
// configuration, and every change is saved and read back.
import '/assets/no-context-menu.js';
import { t, initLanguage } from '/assets/i18n.js';
import { currentWindow } from '/assets/backend.js';
import {
  USE_SAVED, OLLAMA_URL, CUSTOM_MODEL_PLACEHOLDER, byok, readConfig, trimmedOrNull, failureText,
} from '/assets/byok.js';

const PASTE_SAVE_MS = 50;
const DEFAULTS = Object.freeze({ provider: 'openrouter' });
// The usual opening letters of an OpenAI key, shown while no key is saved.
const KEY_PLACEHOLDER = 'sk-…';

const $ = (id) => document.getElementById(id);
let config = readConfig(null, DEFAULTS);
let ownKey = false;
let listed = new Set();

function provider() {
  return $('aiw-provider').value || 'openrouter';
}

function model() {
  return $('aiw-custom-model').value.trim() || $('aiw-model').value || '';
}

async function readBack() {
  try {
    config = readConfig(await byok.config(), DEFAULTS);
  } catch (_) {
    config = readConfig(null, DEFAULTS);
  }
}

// Fills the model select for the provider; `chosen` is selected when the
// list has it, else it goes into the custom model field.
async function fillModels(id, chosen) {
  let models = [];
  try {
    const reply = await byok.models(id);
    if (Array.isArray(reply)) models = reply.filter((m) => m && typeof m.id === 'string');
  } catch (_) { /* no list */ }
  const select = $('aiw-model');
  select.replaceChildren(...models.map((m) => new Option(typeof m.label === 'string' ? m.label : m.id, m.id)));
  listed = new Set(models.map((m) => m.id));
  if (chosen && listed.has(chosen)) select.value = chosen;
  else if (chosen) $('aiw-custom-model').value = chosen;
}

function showUrl() {
  for (const el of document.querySelectorAll('.aiw-url-part')) el.hidden = provider() !== 'custom';
}

function draw() {
  $('aiw-card-credits').setAttribute('aria-pressed', ownKey ? 'false' : 'true');
  $('aiw-card-key').setAttribute('aria-pressed', ownKey ? 'true' : 'false');
  $('aiw-key-line').textContent = config.has_key
    ? `${config.provider} · ${config.model || '-'} · ${t('provider.card.keySaved')}`
    : t('provider.card.ownKey.sub');
  for (const id of ['aiw-provider', 'aiw-model', 'aiw-baseurl', 'aiw-custom-model', 'aiw-key', 'aiw-test']) $(id).disabled = !ownKey;
  $('aiw-when').classList.toggle('is-disabled', !ownKey);
  if (!ownKey) showResult('', null);
  const status = $('aiw-key-status');
  status.textContent = config.has_key ? `✓ ${t('provider.card.keySaved')}` : '';
  status.className = config.has_key ? 'aiw-key-status is-ok' : 'aiw-key-status';
  $('aiw-clear').hidden = !config.has_key;
  const key = $('aiw-key');
  key.placeholder = config.has_key && config.masked_key ? config.masked_key : KEY_PLACEHOLDER;
}

function showResult(text, ok) {
  const box = $('aiw-result');
  box.textContent = text;
  box.className = ok === null ? 'aiw-result' : `aiw-result ${ok ? 'is-ok' : 'is-error'}`;
}

async function save() {
  try {
    await byok.save({
      provider: provider(), model: model(), apiKey: trimmedOrNull($('aiw-key').value), baseUrl: trimmedOrNull($('aiw-baseurl').value),
    });
  } catch (_) { /* the read below shows what the back end holds */ }
  await readBack();
  $('aiw-key').value = '';
  draw();
}

async function onProviderChange() {
  showUrl();
  await fillModels(provider(), null);
  await save();
}

async function choose(on) {
  ownKey = on;
  draw();
  try {
    await byok.setEnabled(on);
  } catch (_) { /* the next read shows the back end's state */ }
  if (on && !config.has_key) $('aiw-key').focus();
}

async function test() {
  const button = $('aiw-test');
  button.disabled = true;
  showResult('…', null);
  const typed = $('aiw-key').value.trim();
  try {
    const reply = await byok.test({
      provider: provider(), apiKey: typed || (config.has_key ? USE_SAVED : ''), model: model(), baseUrl: trimmedOrNull($('aiw-baseurl').value),
    });
    showResult(`✓ ${String(reply ?? '')}`, true);
  } catch (err) {
    showResult(failureText(err, t('provider.test.failed')), false);
  } finally {
    button.disabled = !ownKey;
  }
}

async function clear() {
  try {
    await byok.clear();
  } catch (_) { /* the read below shows the back end's state */ }
  await readBack();
  $('aiw-key').value = '';
  showResult('', null);
  draw();
}

function closeWindow() {
  currentWindow.close().catch(() => {});
}

function wire() {
  $('aiw-provider').addEventListener('change', onProviderChange);
  $('aiw-model').addEventListener('change', save);
  $('aiw-custom-model').addEventListener('change', save);
  $('aiw-baseurl').addEventListener('change', save);
  $('aiw-key').addEventListener('change', save);
  $('aiw-key').addEventListener('paste', () => setTimeout(save, PASTE_SAVE_MS));
  $('aiw-card-credits').addEventListener('click', () => choose(false));
  $('aiw-card-key').addEventListener('click', () => choose(true));
  $('aiw-test').addEventListener('click', test);
  $('aiw-clear').addEventListener('click', clear);
  $('aiw-close').addEventListener('click', closeWindow);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      closeWindow();
    }
  });
}

async function load() {
  document.body.classList.add('windows');
  await initLanguage();
  performance.mark('twk-ai-texts');
  $('aiw-baseurl').placeholder = OLLAMA_URL;
  $('aiw-custom-model').placeholder = CUSTOM_MODEL_PLACEHOLDER;
  await readBack();
  ownKey = config.enabled && config.has_key;
  const select = $('aiw-provider');
  select.value = config.provider;
  if (select.value !== config.provider) select.value = 'openrouter';
  if (config.base_url) $('aiw-baseurl').value = config.base_url;
  await fillModels(provider(), config.model);
  showUrl();
  draw();
  document.title = t('provider.title');
  performance.mark('twk-ai-drawn');
}

// Texts built at run time follow a change of the interface language.
new MutationObserver(() => { initLanguage().then(draw, () => {}); })
  .observe(document.documentElement, { attributes: true, attributeFilter: ['lang'] });

wire();
load();
