// The workflow-results page's run apart from its page: what one run's
// events make of the title, the step indicator, the timeline rows and the
// results, the Markdown text of the results and the export's file name. No
// DOM and no texts here (the page words and draws what this keeps), so each
// rule is tested on its own.
//
// Rows: {label, status ('queued' | 'running' | 'done' | 'failed'), text,
// rev}; `rev` grows with every change of the row, so the page redraws only
// the rows that changed. Results: {label, text, step_index}, sorted by
// step_index, at most one per index.

export const STATUS = Object.freeze({ QUEUED: 'queued', RUNNING: 'running', DONE: 'done', FAILED: 'failed' });

// Indicator kinds; the page words them.
export const INDICATOR = Object.freeze({ NONE: '', STEP: 'step', CANCELLING: 'cancelling', STOPPED: 'stopped' });

// The Cancel button: hidden (no run going on), shown, or pressed.
export const CANCEL = Object.freeze({ HIDDEN: 'hidden', SHOWN: 'shown', PRESSED: 'pressed' });

const EXPORT_NAME_MAX = 60;

const text = (v) => (typeof v === 'string' ? v : v == null ? '' : String(v));
const count = (v) => (Number.isSafeInteger(v) && v >= 0 ? v : null);

// A step result read from an event: null when its index is not a whole
// number.
function readResult(r) {
  if (r === null || typeof r !== 'object') return null;
  const index = count(r.step_index);
  if (index === null) return null;
  return { label: text(r.label), text: text(r.text), step_index: index };
}

function sortedResults(list) {
  const byIndex = new Map();
  for (const item of Array.isArray(list) ? list : []) {
    const r = readResult(item);
    if (r) byIndex.set(r.step_index, r);
  }
  return [...byIndex.values()].sort((a, b) => a.step_index - b.step_index);
}

// Banners that say the same thing but for a closing full stop (the
// runner's "Workflow cancelled." and the flow's "Workflow cancelled") are
// one banner.
const bannerKey = (message) => message.trim().replace(/\.$/, '');

export class RunModel {
  constructor() {
    this.workflowId = '';
    this.name = '';
    this.partial = false;
    this.begun = false;        // a workflow-started came (the title is the name)
    this.sourceText = '';
    this.meta = null;          // {steps, chars} once a run started
    this.preview = null;       // the source preview, once a run started
    this.loading = true;       // "Running workflow…" until the first step finishes
    this.indicator = { kind: INDICATOR.NONE, step: 0, total: 0 };
    this.cancel = CANCEL.HIDDEN;
    this.showExport = false;
    this.banners = [];
    this.rows = [];
    this.results = [];
    this.reruns = new Set();   // step indexes whose re-run is under way
    this.revs = 0;
    this.generation = 0;       // grows with every workflow-started
  }

  get running() {
    return this.cancel !== CANCEL.HIDDEN;
  }

  touch(row) {
    this.revs += 1;
    row.rev = this.revs;
  }

  setRow(i, changes) {
    const row = this.rows[i];
    let changed = false;
    for (const [k, v] of Object.entries(changes)) {
      if (row[k] !== v) {
        row[k] = v;
        changed = true;
      }
    }
    if (changed) this.touch(row);
  }

  addRow(label, status) {
    const row = { label, status, text: '', rev: 0 };
    this.touch(row);
    this.rows.push(row);
  }

  // Rows up to `n` exist; new ones are queued, labelled "Step n" (null
  // label: the page words it) unless `labelAt` names the label of one.
  ensureRows(n, labelAt = () => null) {
    while (this.rows.length < n) this.addRow(labelAt(this.rows.length), STATUS.QUEUED);
  }

  // --- events ---------------------------------------------------------------

  started(p) {
    const labels = Array.isArray(p?.steps) ? p.steps.map(text) : [];
    const total = count(p?.total_steps) ?? labels.length;
    this.generation += 1;
    this.workflowId = text(p?.workflow_id);
    this.name = text(p?.workflow_name);
    this.partial = false;
    this.begun = true;
    this.meta = { steps: total, chars: count(p?.source_chars) ?? 0 };
    this.sourceText = text(p?.source_text);
    this.preview = text(p?.source_preview);
    this.showExport = false;
    this.cancel = CANCEL.SHOWN;
    this.results = [];
    this.reruns.clear();
    this.loading = false;
    // A new run never shows the failures of the one before.
    this.banners = [];
    this.rows = [];
    labels.forEach((label, i) => this.addRow(label, i === 0 ? STATUS.RUNNING : STATUS.QUEUED));
    this.indicator = total > 0 ? { kind: INDICATOR.STEP, step: 1, total } : { kind: INDICATOR.NONE, step: 0, total: 0 };
  }

  progress(p) {
    const step = count(p?.step);
    const total = count(p?.total);
    if (step === null || step < 1) return;
    const label = text(p?.label);
    // Every appended row carries the event's label ("Step n" without one).
    this.ensureRows(Math.max(total ?? 0, step), () => label || null);
    for (let i = 0; i < step - 1; i += 1) {
      if (this.rows[i].status !== STATUS.DONE) this.setRow(i, { status: STATUS.DONE });
    }
    if (this.rows[step - 1].status !== STATUS.DONE) {
      this.setRow(step - 1, label ? { status: STATUS.RUNNING, label } : { status: STATUS.RUNNING });
    }
    this.indicator = { kind: INDICATOR.STEP, step, total: total ?? this.rows.length };
  }

  // A finished step, of the run or of a re-run (run id 0). A re-run event
  // counts only for a re-run this page started: another page's, or one
  // that ended after a new run began, names a row of another run.
  stepComplete(p) {
    const r = readResult(p);
    if (!r) return false;
    const rerun = p.run_id === 0;
    if (rerun && !this.reruns.has(r.step_index)) return false;
    this.loading = false;
    this.ensureRows(r.step_index + 1);
    this.setRow(r.step_index, { status: STATUS.DONE, label: r.label, text: r.text });
    const next = this.rows[r.step_index + 1];
    if (!rerun && next && next.status === STATUS.QUEUED) this.setRow(r.step_index + 1, { status: STATUS.RUNNING });
    this.results = sortedResults([...this.results.filter((x) => x.step_index !== r.step_index), r]);
    this.showExport = true;
    return true;
  }

  // The run's end with its results; answers the run-history entry of a run
  // that finished whole (null for a partial one).
  finished(run, partial, message = '', failedStep = null) {
    this.workflowId = text(run?.workflow_id);
    this.name = text(run?.workflow_name);
    this.partial = partial;
    this.indicator = { kind: partial ? INDICATOR.STOPPED : INDICATOR.NONE, step: 0, total: 0 };
    this.loading = false;
    this.cancel = CANCEL.HIDDEN;
    this.results = sortedResults(run?.steps);
    const last = Math.max(this.results.length ? this.results[this.results.length - 1].step_index : -1,
      this.rows.length - 1);
    const byIndex = new Map(this.results.map((r) => [r.step_index, r]));
    for (let i = 0; i <= last; i += 1) {
      const r = byIndex.get(i);
      if (r) {
        if (i >= this.rows.length) this.ensureRows(i + 1);
        this.setRow(i, { status: STATUS.DONE, label: r.label, text: r.text });
      } else if (i >= this.rows.length) {
        this.addRow(null, partial ? STATUS.FAILED : STATUS.QUEUED);
      }
    }
    const failed = count(failedStep);
    if (partial && failed !== null && failed >= 1 && failed <= this.rows.length) {
      this.setRow(failed - 1, { status: STATUS.FAILED });
    }
    // Nothing runs once the run has ended.
    this.rows.forEach((row, i) => {
      if (row.status === STATUS.RUNNING) this.setRow(i, { status: partial ? STATUS.FAILED : STATUS.QUEUED });
    });
    if (message) this.addBanner(message);
    this.showExport = true;
    if (partial) return null;
    return {
      workflow_id: this.workflowId,
      workflow_name: this.name,
      step_count: this.results.length,
      source_chars: this.sourceText.length,
    };
  }

  result(p) {
    return this.finished(p, false);
  }

  partialError(p) {
    this.cancel = CANCEL.HIDDEN;
    const steps = Array.isArray(p?.steps) ? p.steps : [];
    if (steps.length > 0) {
      this.finished({ workflow_id: this.workflowId, workflow_name: this.name, steps }, true, text(p?.message),
        p?.failed_step);
    } else {
      this.errorBanner(text(p?.message));
    }
  }

  error(p) {
    this.cancel = CANCEL.HIDDEN;
    this.errorBanner(text(p?.message));
  }

  // Cancel pressed (here or elsewhere) while this page shows a run.
  cancelled() {
    if (!this.running) return false;
    this.cancel = CANCEL.PRESSED;
    this.indicator = { kind: INDICATOR.CANCELLING, step: 0, total: 0 };
    return true;
  }

  errorBanner(message) {
    this.loading = false;
    if (message) this.addBanner(message);
    const at = this.rows.findIndex((row) => row.status === STATUS.RUNNING);
    if (at >= 0) this.setRow(at, { status: STATUS.FAILED });
    // The run has ended: the indicator no longer says which step runs.
    if (this.indicator.kind !== INDICATOR.NONE) this.indicator = { kind: INDICATOR.STOPPED, step: 0, total: 0 };
  }

  addBanner(message) {
    const key = bannerKey(message);
    if (this.banners.some((b) => bannerKey(b) === key)) return;
    this.banners.push(message);
  }

  // --- re-runs ---------------------------------------------------------------

  // The arguments of `rerun_workflow_step` for the step at `index`.
  rerunArgs(index) {
    return {
      workflowId: this.workflowId,
      stepIndex: index,
      originalText: this.sourceText === '' ? null : this.sourceText,
      priorOutputs: this.results.filter((r) => r.step_index < index),
    };
  }

  // The reply of a re-run: the step's new text in its result and its row.
  rerunDone(index, reply) {
    const value = text(reply?.text);
    const r = this.results.find((x) => x.step_index === index);
    if (r) r.text = value;
    if (this.rows[index]) this.setRow(index, { text: value });
  }

  // The text Copy puts on the clipboard for the step at `index`.
  stepText(index) {
    const r = this.results.find((x) => x.step_index === index);
    if (r) return r.text;
    return this.rows[index]?.text ?? '';
  }

  markdown() {
    return markdownText(this.name, this.results);
  }
}

// "# Name", then "## label", the text, each followed by an empty line.
export function markdownText(name, results) {
  const lines = [`# ${name}`, ''];
  for (const r of results) lines.push(`## ${r.label}`, '', r.text, '');
  return lines.join('\n');
}

// The file name the export asks for: every run of characters other than
// ASCII letters, digits, "_" and "-" becomes one "_", cut to 60 characters.
export function exportFileName(name) {
  const cleaned = text(name || 'workflow').replace(/[^A-Za-z0-9_-]+/g, '_').slice(0, EXPORT_NAME_MAX);
  return cleaned || 'workflow';
}

// The folder of a saved file: the path without its last component.
export function folderOf(path) {
  const p = text(path);
  const cut = Math.max(p.lastIndexOf('/'), p.lastIndexOf('\\'));
  return cut > 0 ? p.slice(0, cut) : p;
}
