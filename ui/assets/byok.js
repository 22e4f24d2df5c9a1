// What the two own-key editors share (the provider panel of the main window
// and the AI provider window): the commands, the configuration as the pages
// read it, the built-in model lists, the provider names, the local Ollama
// address, the checks on a typed key and endpoint, and the page copy of the
// live OpenRouter model list.
import { invoke } from '/assets/backend.js';
import { t } from '/assets/i18n.js';

export const PROVIDERS = Object.freeze(['openai', 'anthropic', 'gemini', 'openrouter', 'custom']);
// The test's key argument that names the key stored for the provider.
export const USE_SAVED = '__use_saved__';
// Local Ollama's OpenAI-compatible endpoint.
export const OLLAMA_URL = 'http://127.0.0.1:11434/v1';
export const CUSTOM_MODEL_PLACEHOLDER = 'anthropic/claude-3.5-sonnet';

export const BUILT_IN_MODELS = Object.freeze({
  openai: [
    { id: 'gpt-5.4-nano', label: 'GPT-5.4 Nano (cheapest)' },
    { id: 'gpt-5.4-mini', label: 'GPT-5.4 Mini (fast)' },
    { id: 'gpt-5.4', label: 'GPT-5.4 (flagship)' },
  ],
  anthropic: [
    { id: 'claude-haiku-4-5', label: 'Claude Haiku 4.5 (fastest)' },
    { id: 'claude-sonnet-4-6', label: 'Claude Sonnet 4.6 (balanced)' },
    { id: 'claude-opus-4-6', label: 'Claude Opus 4.6 (most powerful)' },
  ],
  gemini: [
    { id: 'gemini-3.1-flash-lite', label: 'Gemini 3.1 Flash-Lite (cheapest)' },
    { id: 'gemini-3.6-flash', label: 'Gemini 3.6 Flash (fast)' },
    { id: 'gemini-3.5-flash', label: 'Gemini 3.5 Flash (most capable)' },
  ],
  openrouter: [
    { id: 'openai/gpt-4.1-mini', label: 'GPT-4.1 Mini (fast, cheap)' },
    { id: 'openai/gpt-4o', label: 'GPT-4o' },
    { id: 'anthropic/claude-3.5-sonnet', label: 'Claude 3.5 Sonnet' },
    { id: 'google/gemini-2.0-flash-001', label: 'Gemini 2.0 Flash' },
    { id: 'meta-llama/llama-3.3-70b-instruct', label: 'Llama 3.3 70B' },
    { id: 'deepseek/deepseek-chat', label: 'DeepSeek Chat' },
  ],
  custom: [],
});

// The provider's name for headings: brand names as they are, the two that
// carry words through the tables; any other value shows itself.
export function providerLabel(id) {
  switch (id) {
    case 'openai': return 'OpenAI';
    case 'anthropic': return t('provider.label.anthropic');
    case 'gemini': return t('provider.label.gemini');
    case 'openrouter': return 'OpenRouter';
    case 'custom': return t('provider.label.custom');
    default: return String(id ?? '');
  }
}

// ---- Commands ----

export const byok = Object.freeze({
  config: () => invoke('get_byok_config'),
  models: (provider) => invoke('get_byok_models', { provider }),
  save: ({ provider, model, apiKey = null, baseUrl = null }) => invoke('save_byok_config', { provider, model, apiKey, baseUrl }),
  setEnabled: (enabled) => invoke('set_byok_enabled', { enabled }),
  test: ({ provider, apiKey, model, baseUrl = null }) => invoke('test_byok_key', { provider, apiKey, model, baseUrl }),
  clear: () => invoke('clear_byok_key'),
  fetchOpenRouter: () => invoke('fetch_openrouter_models'),
});

// The configuration with every field of its type; `fallback` fills what
// the reply lacks.
export function readConfig(raw, fallback = {}) {
  const c = raw !== null && typeof raw === 'object' ? raw : {};
  const text = (v, d) => (typeof v === 'string' ? v : d);
  return {
    provider: text(c.provider, fallback.provider ?? 'openai'),
    model: text(c.model, ''),
    base_url: typeof c.base_url === 'string' && c.base_url.trim() !== '' ? c.base_url : null,
    enabled: c.enabled === true,
    has_key: c.has_key === true,
    masked_key: text(c.masked_key, ''),
  };
}

// The trimmed text, or null when nothing is left.
export function trimmedOrNull(text) {
  const s = String(text ?? '').trim();
  return s === '' ? null : s;
}

// A key as it can go into a request header: one line, no spaces or
// control characters inside (surrounding white space is trimmed first).
export function keyShapeOk(key) {
  return !/[\s\u0000-\u001f\u007f-\u009f]/.test(key);
}

// An endpoint the clients will call: http or https, with a host.
export function endpointOk(text) {
  const s = String(text ?? '').trim();
  if (s === '') return true;
  try {
    const u = new URL(s);
    return (u.protocol === 'http:' || u.protocol === 'https:') && u.hostname !== '';
  } catch (_) {
    return false;
  }
}

// A failed command's text: as the back end sent it, else the fallback.
export function failureText(err, fallback) {
  if (typeof err === 'string' && err.trim() !== '') return err;
  if (err instanceof Error && err.message) return err.message;
  if (err && typeof err.message === 'string' && err.message.trim() !== '') return err.message;
  return fallback;
}

// ---- The live OpenRouter list ----

const CACHE_KEY = 'twk-openrouter-models';
export const MODEL_CACHE_MS = 86400000;

// Entries with a text id and label, others dropped.
export function cleanModels(list) {
  if (!Array.isArray(list)) return [];
  return list.filter((m) => m && typeof m.id === 'string' && typeof m.label === 'string')
    .map((m) => ({ id: m.id, label: m.label }));
}

// The cached list when it is at most a day old and holds entries, else null.
export function readModelCache(now = Date.now()) {
  let v;
  try {
    v = JSON.parse(localStorage.getItem(CACHE_KEY) ?? 'null');
  } catch (_) {
    return null;
  }
  if (!v || typeof v !== 'object' || typeof v.at !== 'number' || !Array.isArray(v.models)) return null;
  if (now - v.at > MODEL_CACHE_MS) return null;
  const models = cleanModels(v.models);
  return models.length > 0 ? models : null;
}

export function writeModelCache(models, now = Date.now()) {
  try {
    localStorage.setItem(CACHE_KEY, JSON.stringify({ at: now, models: cleanModels(models) }));
  } catch (_) { /* the next opening fetches again */ }
}
