// The own-key editor of the provider panel: where answers come from
// (credits or the user's own key), the provider, model, endpoint and custom
// model id, and the key itself, pasted, tested and cleared. Every value is
// read back from the back end after each change; the key never stays in the
// page once saved (the field then shows the back end's masked form).
import { t } from '/assets/i18n.js';
import { makeSwitch } from '/assets/a11y.js';
import {
  PROVIDERS, USE_SAVED, OLLAMA_URL, CUSTOM_MODEL_PLACEHOLDER, BUILT_IN_MODELS, providerLabel, byok, readConfig,
  trimmedOrNull, keyShapeOk, endpointOk, failureText, readModelCache, writeModelCache, cleanModels,
} from '/assets/byok.js';
import { ModelCombo } from '/assets/model-combobox.js';
import { on, EVENTS, notify } from '../api.js';
import { showToast } from '../toast.js';
import { onPanelShown, onLanguageChanged } from './shell.js';
import { UNLIMITED_FROM } from './account.js';

const PASTE_SAVE_MS = 50;
const NO_KEY_HIDE_MS = 4000;
const RESULT_HIDE_MS = 5000;
const CARD_NAMES = Object.freeze({
  openai: ['OpenAI', 'provider.card.openai.tag'],
  anthropic: ['provider.card.anthropic.title', 'provider.card.anthropic.tag'],
  gemini: ['provider.card.gemini.title', 'provider.card.gemini.tag'],
  openrouter: ['OpenRouter', 'provider.card.openrouter.tag'],
  custom: ['provider.card.custom.name', 'provider.card.custom.tag'],
});

const $ = (id) => document.getElementById(id);
const ui = {};
let masked = null;          // the masked form of the saved key, when one is saved
let keyReady = false;       // a key is saved (or the custom endpoint needs none)
let saving = false;
let lastFill = null;        // what the model list was last filled with
let fetching = false;       // the live OpenRouter list is on its way
let credits = null;         // the header's balance, once known
let resultTimer = 0;
let combo = null;

// ---- Building ----

function el(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

// An element whose text follows the language: `key` is set now and again
// on every language change.
function tx(tag, className, key, attr) {
  const e = el(tag, className);
  if (attr) {
    e.dataset[`i18n${attr[0].toUpperCase()}${attr.slice(1)}`] = key;
    e.setAttribute(attr, t(key));
  } else {
    e.dataset.i18n = key;
    e.textContent = t(key);
  }
  return e;
}

function button(className, key) {
  const b = tx('button', className, key);
  b.type = 'button';
  return b;
}

function field(labelKey, input, hintKey, extra) {
  const row = el('div', 'byok-field');
  const label = tx('label', 'byok-label', labelKey);
  label.htmlFor = input.id;
  if (extra) label.append(' ', extra);
  row.append(label);
  if (hintKey) {
    const hint = tx('p', 'byok-hint', hintKey);
    hint.id = `${input.id}-hint`;
    input.setAttribute('aria-describedby', hint.id);
    row.append(hint);
  }
  return row;
}

function sourceCard(id, titleKey) {
  const card = el('button', 'pp-source-card');
  card.type = 'button';
  card.id = id;
  card.setAttribute('aria-pressed', 'false');
  const head = el('span', 'pp-source-head');
  head.append(tx('span', 'pp-source-title', titleKey), tx('span', 'pp-source-tag', 'provider.card.active'));
  const line = el('span', 'pp-source-line');
  line.dir = 'auto';
  card.append(head, line);
  return card;
}

function providerCard(id) {
  const [name, tag] = CARD_NAMES[id];
  const card = el('button', 'byok-provider-card');
  card.type = 'button';
  card.dataset.provider = id;
  card.setAttribute('role', 'radio');
  card.setAttribute('aria-checked', 'false');
  const title = name.includes('.') ? tx('span', 'byok-provider-name', name) : el('span', 'byok-provider-name', name);
  card.append(title, tx('span', 'byok-provider-tag', tag));
  return card;
}

function build(host) {
  const section = el('div', 'byok-section');
  section.id = 'byok-section';
  section.append(tx('p', 'pp-subtitle', 'provider.subtitle'));

  // Where answers come from.
  ui.credits = sourceCard('pp-card-credits', 'provider.card.credits');
  ui.ownKey = sourceCard('pp-card-key', 'provider.card.ownKey');
  const cards = el('div', 'pp-source-cards');
  cards.append(ui.credits, ui.ownKey);
  section.append(tx('div', 'byok-group-label', 'provider.where'), cards);

  // The mode row.
  const active = el('div', 'settings-row byok-active-row');
  active.id = 'byok-active-row';
  const text = el('div', 'row-text');
  ui.modeStatus = el('div', 'pp-mode-status');
  ui.modeStatus.id = 'byok-mode-status';
  text.append(tx('div', 'row-title', 'provider.useMyKey'), tx('div', 'row-desc', 'provider.useMyKey.desc'), ui.modeStatus);
  ui.toggle = el('div', 'byok-switch');
  ui.toggle.id = 'toggle-byok-active';
  ui.toggle.setAttribute('aria-labelledby', 'byok-active-title');
  text.firstChild.id = 'byok-active-title';
  makeSwitch(ui.toggle);
  active.append(text, ui.toggle);
  section.append(tx('div', 'byok-group-label', 'provider.whenUsingKey'), active);

  // The provider grid, driving the hidden provider select.
  ui.provider = el('select');
  ui.provider.id = 'byok-provider';
  ui.provider.hidden = true;
  for (const id of PROVIDERS) ui.provider.append(new Option(providerLabel(id), id));
  ui.grid = el('div', 'byok-provider-grid');
  ui.grid.id = 'byok-provider-grid';
  ui.grid.setAttribute('role', 'radiogroup');
  ui.grid.dataset.i18nAriaLabel = 'provider.grid.aria';
  ui.grid.setAttribute('aria-label', t('provider.grid.aria'));
  ui.grid.append(...PROVIDERS.map(providerCard));
  const providerBlock = el('div', 'byok-block');
  providerBlock.append(tx('div', 'byok-label', 'provider.providerLabel'), tx('p', 'byok-hint', 'provider.providerHint'), ui.grid, ui.provider);
  section.append(providerBlock);

  // The configuration of the chosen provider.
  const config = el('div', 'byok-block byok-config');
  const head = el('h3', 'byok-config-head');
  ui.configProvider = el('span', 'byok-config-provider');
  ui.configProvider.id = 'byok-config-provider';
  head.append(tx('span', '', 'provider.config'), el('span', 'byok-dot', ' · '), ui.configProvider);
  config.append(head);

  ui.model = el('select');
  ui.model.id = 'byok-model';
  ui.model.hidden = true;
  ui.search = el('input', 'byok-input');
  ui.search.id = 'byok-model-search';
  ui.search.type = 'text';
  ui.search.dataset.i18nPlaceholder = 'provider.model.searchPlaceholder';
  ui.search.placeholder = t('provider.model.searchPlaceholder');
  ui.list = el('div', 'model-combo-list');
  ui.list.id = 'byok-model-list';
  ui.combo = el('div', 'model-combo');
  ui.combo.id = 'byok-model-combo';
  ui.combo.append(ui.search, ui.list);
  const modelField = field('provider.model', ui.search, 'provider.model.hint');
  modelField.append(ui.combo, ui.model);
  config.append(modelField);

  ui.baseUrl = el('input', 'byok-input');
  ui.baseUrl.id = 'byok-base-url';
  ui.baseUrl.type = 'url';
  ui.baseUrl.placeholder = OLLAMA_URL;
  ui.baseUrl.spellcheck = false;
  ui.baseUrl.dir = 'ltr';
  ui.ollama = button('btn btn-quiet byok-use-ollama', 'provider.useOllama');
  ui.ollama.id = 'byok-use-ollama';
  ui.baseUrlError = tx('p', 'byok-field-error', 'provider.endpointUrl.invalid');
  ui.baseUrlError.hidden = true;
  ui.baseUrlRow = field('provider.endpointUrl', ui.baseUrl, 'provider.endpointUrl.hint');
  ui.baseUrlRow.id = 'byok-base-url-row';
  const urlLine = el('div', 'byok-line');
  urlLine.append(ui.baseUrl, ui.ollama);
  ui.baseUrlRow.append(urlLine, ui.baseUrlError);
  config.append(ui.baseUrlRow);

  ui.customModel = el('input', 'byok-input');
  ui.customModel.id = 'byok-custom-model';
  ui.customModel.type = 'text';
  ui.customModel.placeholder = CUSTOM_MODEL_PLACEHOLDER;
  ui.customModel.spellcheck = false;
  ui.customModel.dir = 'ltr';
  const customField = field('provider.customModel', ui.customModel, 'provider.customModel.hint',
    tx('span', 'byok-optional', 'common.optional'));
  customField.append(ui.customModel);
  config.append(customField);

  ui.key = el('input', 'byok-input byok-key');
  ui.key.id = 'byok-api-key';
  ui.key.type = 'password';
  ui.key.autocomplete = 'off';
  ui.key.spellcheck = false;
  ui.key.dir = 'ltr';
  ui.keyStatus = el('span', 'byok-key-status');
  ui.keyStatus.id = 'byok-key-status';
  ui.keyStatus.setAttribute('role', 'status');
  ui.test = button('btn byok-test-key', 'provider.testConnection');
  ui.test.id = 'byok-test-key';
  ui.clear = button('btn btn-quiet byok-clear-key', 'provider.clearKey');
  ui.clear.id = 'byok-clear-key';
  ui.result = el('div', 'byok-test-result');
  ui.result.id = 'byok-test-result';
  ui.result.dir = 'auto';  // the back end's text, in its own direction
  ui.result.setAttribute('role', 'status');
  ui.result.dir = 'auto';
  ui.result.hidden = true;
  const keyField = field('provider.apiKey', ui.key, 'provider.apiKey.where');
  const keyActions = el('div', 'byok-line byok-key-actions');
  keyActions.append(ui.keyStatus, el('span', 'byok-spacer'), ui.clear, ui.test);
  keyField.append(ui.key, keyActions, ui.result);
  config.append(keyField);
  section.append(config);

  host.replaceChildren(section);
  combo = new ModelCombo({ combo: ui.combo, input: ui.search, list: ui.list, select: ui.model, emptyText: () => t('provider.noMatchingModel') });
}

// ---- Values ----

function provider() {
  return ui.provider.value || 'openai';
}

function effectiveModel() {
  return ui.customModel.value.trim() || ui.model.value;
}

function baseUrlArg() {
  return trimmedOrNull(ui.baseUrl.value);
}

async function saveSettings(apiKey = null) {
  await byok.save({ provider: provider(), model: effectiveModel(), apiKey, baseUrl: baseUrlArg() });
}

function saveQuietly() {
  saveSettings(null).catch((err) => console.error('[byok] save failed:', failureText(err, '')));
}

// ---- Drawing ----

function markProvider(id) {
  for (const card of ui.grid.querySelectorAll('.byok-provider-card')) {
    const on = card.dataset.provider === id;
    card.classList.toggle('active', on);
    card.setAttribute('aria-checked', on ? 'true' : 'false');
    card.tabIndex = on ? 0 : -1;
  }
  ui.configProvider.textContent = providerLabel(id);
}

function showEndpointRow(id) {
  ui.baseUrlRow.hidden = id !== 'custom';
}

function keyPlaceholderFor(id) {
  return t(id === 'custom' ? 'provider.apiKey.customPlaceholder' : 'provider.apiKey.enterPlaceholder');
}

function creditsShown() {
  if (credits === null) return null;
  return credits >= UNLIMITED_FROM ? '∞' : Math.trunc(credits).toLocaleString('en-US');
}

function switchOn() {
  return ui.toggle.classList.contains('active');
}

function drawMode() {
  const on = switchOn() && keyReady;
  const balance = creditsShown();
  ui.modeStatus.className = on ? 'pp-mode-status on' : 'pp-mode-status on credits';
  ui.modeStatus.textContent = on ? t('provider.usingOwnKey')
    : (balance === null ? t('provider.usingCredits') : `${t('provider.usingCredits')} · ${t('provider.creditsLeft', { n: balance })}`);
  drawCards();
}

function drawCards() {
  const on = switchOn();
  for (const [card, pressed] of [[ui.credits, !on], [ui.ownKey, on]]) {
    card.classList.toggle('is-on', pressed);
    card.setAttribute('aria-pressed', pressed ? 'true' : 'false');
  }
  const balance = creditsShown();
  ui.credits.querySelector('.pp-source-line').textContent = balance === null ? t('provider.card.credits.sub') : t('provider.creditsLeft', { n: balance });
  const parts = [providerLabel(provider()), effectiveModel(), t(masked !== null ? 'provider.card.keySaved' : 'provider.card.noKey')];
  ui.ownKey.querySelector('.pp-source-line').textContent = parts.filter((p) => p !== '').join(' · ');
  ui.ownKey.classList.toggle('is-disabled', masked === null);
  ui.test.classList.toggle('is-quiet', masked === null);
}

function modelList(id) {
  if (id === 'openrouter') return readModelCache() ?? BUILT_IN_MODELS.openrouter;
  return BUILT_IN_MODELS[id] ?? [];
}

// Fills the model select for the provider with `chosen` selected (none:
// the list's first); a chosen model the list lacks comes first, marked.
function fillModels(id, chosen) {
  const list = modelList(id);
  const stamp = { list, chosen, id };
  if (lastFill && lastFill.list === list && lastFill.chosen === chosen && lastFill.id === id && ui.model.options.length > 0) return;
  lastFill = stamp;
  const options = [];
  if (chosen && !list.some((m) => m.id === chosen)) options.push(new Option(t('provider.modelCustom', { name: chosen }), chosen));
  for (const m of list) options.push(new Option(m.label, m.id));
  if (id === 'custom' && options.length === 0) options.push(new Option(t('provider.enterModelId'), ''));
  ui.model.replaceChildren(...options);
  if (chosen && options.some((o) => o.value === chosen)) ui.model.value = chosen;
  else ui.model.selectedIndex = 0;
  combo.reload();
  drawCards();
  if (id === 'openrouter' && readModelCache() === null) fetchOpenRouter();
}

async function fetchOpenRouter() {
  if (fetching) return;
  fetching = true;
  try {
    const models = cleanModels(await byok.fetchOpenRouter());
    // A reply that arrives after the user moved to another provider is dropped.
    if (models.length > 0 && provider() === 'openrouter') {
      writeModelCache(models);
      fillModels('openrouter', ui.model.value || null);
    }
  } catch (err) {
    console.error('[byok] OpenRouter models:', failureText(err, ''));
  } finally {
    fetching = false;
  }
}

function showSavedKey() {
  ui.key.type = 'text';
  ui.key.value = masked;
  ui.key.classList.add('has-saved-key');
}

function drawKey(config) {
  if (config.has_key) {
    masked = config.masked_key;
    // A field with the focus never gets the masked key: an edit of it
    // would be saved as the key. It comes back when the field is left.
    if (document.activeElement !== ui.key) showSavedKey();
    ui.key.placeholder = t('provider.apiKey.replacePlaceholder');
    ui.keyStatus.textContent = t('provider.keySavedStatus');
    ui.keyStatus.className = 'byok-key-status is-ok';
  } else {
    forgetKey();
  }
}

function forgetKey() {
  masked = null;
  // A key being typed stays (a configuration read late must not take it
  // away): it is saved when the field is left.
  if (document.activeElement !== ui.key) {
    ui.key.type = 'password';
    ui.key.value = '';
  }
  ui.key.classList.remove('has-saved-key');
  ui.key.placeholder = t('provider.apiKey.placeholder');
  ui.keyStatus.textContent = '';
  ui.keyStatus.className = 'byok-key-status';
}

export async function loadConfig() {
  let config;
  try {
    config = readConfig(await byok.config());
  } catch (err) {
    console.error('[byok] configuration unread:', failureText(err, ''));
    return;
  }
  ui.provider.value = PROVIDERS.includes(config.provider) ? config.provider : 'openai';
  markProvider(provider());
  // A field the person is typing in keeps what they typed.
  if (document.activeElement !== ui.baseUrl) {
    ui.baseUrl.value = config.base_url ?? '';
    ui.baseUrlError.hidden = true;
  }
  showEndpointRow(provider());
  fillModels(provider(), config.model || null);
  drawKey(config);
  keyReady = config.has_key || (provider() === 'custom' && config.base_url !== null);
  ui.toggle.classList.toggle('active', config.enabled);
  ui.toggle.classList.toggle('disabled', !keyReady);
  drawMode();
}

// ---- Actions ----

async function onProviderChange() {
  const id = provider();
  markProvider(id);
  showEndpointRow(id);
  ui.key.placeholder = keyPlaceholderFor(id);
  fillModels(id, null);
  try {
    await saveSettings(null);
  } catch (err) {
    console.error('[byok] save failed:', failureText(err, ''));
  }
  await loadConfig();
}

async function onSwitch() {
  let ready = false;
  try {
    const c = readConfig(await byok.config());
    ready = c.has_key || (c.provider === 'custom' && c.base_url !== null);
  } catch (_) { /* counts as no key */ }
  if (!ready) {
    showToast({ type: 'info', title: t('toast.addKeyFirst.title'), message: t('toast.addKeyFirst') });
    return;
  }
  const want = !switchOn();
  ui.toggle.classList.toggle('active', want);
  drawMode();
  try {
    await byok.setEnabled(want);
  } catch (err) {
    console.error('[byok] switch failed:', failureText(err, ''));
    ui.toggle.classList.toggle('active', !want);
    drawMode();
  }
}

// What the user typed or pasted into the key field: nothing while it shows
// the saved key's masked form.
function typedKey() {
  return ui.key.classList.contains('has-saved-key') ? '' : ui.key.value.trim();
}

async function saveKey() {
  const text = typedKey();
  if (text === '' || text === masked || saving) return;
  if (!keyShapeOk(text)) {
    ui.keyStatus.textContent = t('provider.couldntSaveKey');
    ui.keyStatus.className = 'byok-key-status is-error';
    showToast({ type: 'error', title: t('toast.couldntSaveKey'), message: t('provider.apiKey.invalid') });
    return;
  }
  saving = true;
  ui.keyStatus.textContent = t('ui.saving');
  ui.keyStatus.className = 'byok-key-status';
  try {
    await saveSettings(text);
    ui.key.value = '';
    await loadConfig();
  } catch (err) {
    console.error('[byok] key not saved:', failureText(err, ''));
    ui.keyStatus.textContent = t('provider.couldntSaveKey');
    ui.keyStatus.className = 'byok-key-status is-error';
    showToast({ type: 'error', title: t('toast.couldntSaveKey') });
  } finally {
    saving = false;
  }
}

function showResult(text, ok, hideAfter) {
  clearTimeout(resultTimer);
  ui.result.textContent = text;
  ui.result.className = `byok-test-result ${ok === null ? 'is-busy' : (ok ? 'is-ok' : 'is-error')}`;
  ui.result.hidden = false;
  if (hideAfter) resultTimer = setTimeout(() => { ui.result.hidden = true; }, hideAfter);
}

async function runTest(typed) {
  const text = (typed ?? ui.key.value).trim();
  const fresh = text !== '' && text !== masked;
  if (!fresh && masked === null && provider() !== 'custom') {
    showResult(t('provider.test.noKey'), false, NO_KEY_HIDE_MS);
    ui.key.focus();
    return;
  }
  ui.test.disabled = true;
  showResult(t('ui.testing'), null, 0);
  try {
    const reply = await byok.test({ provider: provider(), apiKey: fresh ? text : USE_SAVED, model: effectiveModel(), baseUrl: baseUrlArg() });
    showResult(typeof reply === 'string' && reply !== '' ? reply : t('provider.testConnection'), true, RESULT_HIDE_MS);
  } catch (err) {
    showResult(failureText(err, t('provider.test.failed')), false, RESULT_HIDE_MS);
  } finally {
    ui.test.disabled = false;
  }
}

async function clearKey() {
  try {
    await byok.clear();
  } catch (err) {
    // The key is still stored: the panel stays as it is and says why.
    showToast({ type: 'error', title: t('toast.couldntClearKey'), message: failureText(err, '') });
    return;
  }
  forgetKey();
  showToast({ type: 'info', title: t('toast.apiKeyCleared') });
  await loadConfig();
}

function useOllama() {
  ui.baseUrl.value = OLLAMA_URL;
  ui.baseUrlError.hidden = true;
  saveQuietly();
  showToast({ type: 'info', title: t('toast.pointedAtOllama'), message: t('toast.pointedAtOllama.msg'), duration: 4000 });
}

function onBaseUrlChange() {
  const ok = endpointOk(ui.baseUrl.value);
  ui.baseUrlError.hidden = ok;
  ui.baseUrl.setAttribute('aria-invalid', ok ? 'false' : 'true');
  // An address the clients would refuse is not stored: it would turn
  // own-key mode on with an endpoint that can never answer.
  if (ok) saveQuietly();
}

function wire() {
  ui.grid.addEventListener('click', (e) => {
    const card = e.target instanceof Element ? e.target.closest('.byok-provider-card') : null;
    if (!card || card.dataset.provider === provider()) return;
    ui.provider.value = card.dataset.provider;
    ui.provider.dispatchEvent(new Event('change'));
  });
  ui.grid.addEventListener('keydown', (e) => {
    const step = { ArrowRight: 1, ArrowDown: 1, ArrowLeft: -1, ArrowUp: -1 }[e.key];
    if (!step) return;
    e.preventDefault();
    const rtl = document.documentElement.dir === 'rtl' && (e.key === 'ArrowRight' || e.key === 'ArrowLeft');
    const at = PROVIDERS.indexOf(provider());
    const next = PROVIDERS[(at + (rtl ? -step : step) + PROVIDERS.length) % PROVIDERS.length];
    ui.grid.querySelector(`[data-provider="${next}"]`)?.focus();
    ui.provider.value = next;
    ui.provider.dispatchEvent(new Event('change'));
  });
  ui.provider.addEventListener('change', onProviderChange);
  ui.model.addEventListener('change', () => {
    drawCards();
    saveQuietly();
  });
  ui.customModel.addEventListener('input', drawCards);
  ui.customModel.addEventListener('change', saveQuietly);
  ui.baseUrl.addEventListener('change', onBaseUrlChange);
  ui.ollama.addEventListener('click', useOllama);
  ui.toggle.addEventListener('click', onSwitch);
  ui.credits.addEventListener('click', () => { if (switchOn()) ui.toggle.click(); });
  ui.ownKey.addEventListener('click', () => {
    if (masked === null && !keyReady) ui.key.focus();
    else if (!switchOn()) ui.toggle.click();
  });

  ui.key.addEventListener('focus', () => {
    if (!ui.key.classList.contains('has-saved-key')) return;
    ui.key.value = '';
    ui.key.type = 'password';
    ui.key.classList.remove('has-saved-key');
  });
  // Leaving a field that holds nothing the user typed saves nothing.
  ui.key.addEventListener('blur', () => {
    if (typedKey() !== '') saveKey();
    else if (masked !== null) showSavedKey();
  });
  ui.key.addEventListener('paste', () => setTimeout(saveKey, PASTE_SAVE_MS));
  ui.key.addEventListener('change', () => {
    const text = typedKey();
    if (text !== '' && text !== masked && !ui.test.disabled) runTest(text);
  });
  ui.key.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') ui.key.blur();
  });
  ui.test.addEventListener('click', () => runTest());
  ui.clear.addEventListener('click', clearKey);
}

function relabel() {
  for (const node of $('byok-section').querySelectorAll('[data-i18n]')) node.textContent = t(node.dataset.i18n);
  ui.search.placeholder = t('provider.model.searchPlaceholder');
  ui.grid.setAttribute('aria-label', t('provider.grid.aria'));
  ui.key.placeholder = masked !== null ? t('provider.apiKey.replacePlaceholder') : t('provider.apiKey.placeholder');
  ui.configProvider.textContent = providerLabel(provider());
  if (masked !== null && ui.keyStatus.classList.contains('is-ok')) ui.keyStatus.textContent = t('provider.keySavedStatus');
  drawMode();
  lastFill = null;
  fillModels(provider(), ui.model.value || null);
}

export function mountByokEditor() {
  const host = $('provider-content');
  if (!host) return;
  build(host);
  wire();
  onLanguageChanged(relabel);
  onPanelShown('provider', () => {
    loadConfig();
    setTimeout(drawCards, PASTE_SAVE_MS);
  });
  // Another window or the back end itself (a saved key or endpoint turns
  // own-key mode on) changed what answers come from: show what it uses.
  on(EVENTS.byokConfigChanged, () => loadConfig());
  on(EVENTS.creditsUpdate, (p) => {
    if (typeof p.credits === 'number' && Number.isFinite(p.credits)) {
      credits = p.credits;
      drawMode();
    }
  });
  loadConfig();
}
