// The workflow list the pages share: loaded from the back end and kept
// under `cached-workflows`, so a page still lists the last known workflows
// when the back end cannot answer; the start of a run; and the history of
// finished runs under `workflow-run-history`.
import { invoke } from '/host.js';

const CACHE_KEY = 'cached-workflows';
const HISTORY_KEY = 'workflow-run-history';
export const RUN_HISTORY_LIMIT = 20;

function readList(key) {
  try {
    const list = JSON.parse(localStorage.getItem(key) ?? '[]');
    return Array.isArray(list) ? list : [];
  } catch (_) {
    return [];
  }
}

function store(key, list) {
  try {
    localStorage.setItem(key, JSON.stringify(list));
  } catch (_) { /* the older copy stays */ }
}

// A reply that is a list is the new list (and the new cached copy).
function accept(list) {
  if (!Array.isArray(list)) return null;
  store(CACHE_KEY, list);
  return list;
}

// The workflow list; never fails (the cached copy, else an empty list).
export async function loadWorkflows() {
  try {
    return accept(await invoke('get_workflows')) ?? readList(CACHE_KEY);
  } catch (_) {
    return readList(CACHE_KEY);
  }
}

// The list with the user's own workflows pulled from the service (at most
// every few minutes unless forced); never fails (what `loadWorkflows` gives).
export async function fetchWorkflows(force = false) {
  try {
    const list = accept(await invoke('fetch_workflows', { force: Boolean(force) }));
    if (list) return list;
  } catch (_) { /* the local list below */ }
  return loadWorkflows();
}

// The id `execute_workflow` takes: without a leading "wf_".
export function workflowCallId(id) {
  const s = String(id ?? '');
  return s.startsWith('wf_') ? s.slice(3) : s;
}

// Runs a workflow over the text (trimmed; a blank text makes the back end
// capture the selection). Ends when the run has ended; rejects with the
// flow's error text.
export function runWorkflow(id, text) {
  const trimmed = typeof text === 'string' ? text.trim() : '';
  return invoke('execute_workflow', { workflowId: workflowCallId(id), text: trimmed === '' ? null : trimmed });
}

// A workflow the user made (on the service's dashboard) rather than one
// that comes with the program.
export function isUserWorkflow(wf) {
  return String(wf?.id ?? '').startsWith('user_');
}

// The labels of its steps: each step's output label, else its mode,
// trimmed; blank ones left out.
export function stepLabels(wf) {
  const steps = Array.isArray(wf?.steps) ? wf.steps : [];
  const labels = [];
  for (const step of steps) {
    const label = String(step?.output_label || step?.mode || '').trim();
    if (label) labels.push(label);
  }
  return labels;
}

// Numbers in a language's digits and grouping; one formatter per language
// (making one costs more than drawing a whole list).
const formats = new Map();
export function formatNumber(n, lang) {
  let format = formats.get(lang);
  if (!format) {
    try {
      format = new Intl.NumberFormat(lang).format;
    } catch (_) {
      format = String;
    }
    formats.set(lang, format);
  }
  return format(n);
}

// "3 steps", with the page's `t` and language.
export function stepsText(n, t, lang) {
  return `${formatNumber(n, lang)} ${t(n === 1 ? 'launcher.step' : 'launcher.steps')}`;
}

// A workflow's description line: "3 steps · Summary › Action Items › …".
export function descriptionLine(wf, t, lang) {
  const count = stepsText(Array.isArray(wf?.steps) ? wf.steps.length : 0, t, lang);
  const labels = stepLabels(wf);
  return labels.length ? `${count} · ${labels.join(' › ')}` : count;
}

function randomSuffix() {
  const chars = '0123456789abcdefghijklmnopqrstuvwxyz';
  let out = '';
  for (let i = 0; i < 6; i += 1) out += chars[Math.floor(Math.random() * chars.length)];
  return out;
}

// The finished runs, newest first.
export function readRunHistory() {
  return readList(HISTORY_KEY);
}

// Puts a finished run at the head of the history (with its own `id` and
// `at`) and keeps the newest twenty; answers the entry as stored.
export function pushRunHistory(entry) {
  const now = Date.now();
  const stored = { ...entry, id: `${now}-${randomSuffix()}`, at: now };
  store(HISTORY_KEY, [stored, ...readRunHistory()].slice(0, RUN_HISTORY_LIMIT));
  return stored;
}
