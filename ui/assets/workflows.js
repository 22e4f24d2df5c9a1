// The workflow list the pages share: loaded from the back end and kept
// under `cached-workflows`, so a page still lists the last known workflows
// when the back end cannot answer.
import { invoke } from '/host.js';

const CACHE_KEY = 'cached-workflows';

function cached() {
  try {
    const list = JSON.parse(localStorage.getItem(CACHE_KEY) ?? '[]');
    return Array.isArray(list) ? list : [];
  } catch (_) {
    return [];
  }
}

// The workflow list; never fails (the cached copy, else an empty list).
export async function loadWorkflows() {
  try {
    const list = await invoke('get_workflows');
    if (!Array.isArray(list)) return cached();
    try {
      localStorage.setItem(CACHE_KEY, JSON.stringify(list));
    } catch (_) { /* the older copy stays */ }
    return list;
  } catch (_) {
    return cached();
  }
}

// The id `execute_workflow` takes: without a leading "wf_".
export function workflowCallId(id) {
  const s = String(id ?? '');
  return s.startsWith('wf_') ? s.slice(3) : s;
}
