// The workflow-results page's run rules apart from its page: what each run
// event makes of the rows, results, indicator, banners and buttons, the
// Markdown text and the export's file name.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  RunModel, INDICATOR, CANCEL, markdownText, exportFileName, folderOf,
} from '../../ui/workflow-results-model.js';

const rows = (m) => m.rows.map((r) => [r.label, r.status, r.text]);
const started = (m, labels, extra = {}) => m.started({
  run_id: 7, workflow_id: 'meeting_notes', workflow_name: 'Meeting Notes', total_steps: labels.length,
  source_chars: 11, source_preview: 'hello world', source_text: 'hello world', steps: labels, ...extra,
});
const done = (m, i, label, text, runId = 7) => m.stepComplete({ run_id: runId, step_index: i, label, text });

test('a run fills in step by step and finishes whole, with its history entry', () => {
  const m = new RunModel();
  assert.equal(m.loading, true);
  started(m, ['A', 'B', 'C']);
  assert.deepEqual(rows(m), [['A', 'running', ''], ['B', 'queued', ''], ['C', 'queued', '']]);
  assert.deepEqual(m.indicator, { kind: INDICATOR.STEP, step: 1, total: 3 });
  assert.equal(m.cancel, CANCEL.SHOWN);
  assert.equal(m.showExport, false);
  assert.deepEqual(m.meta, { steps: 3, chars: 11 });

  done(m, 0, 'A', 'one');
  assert.deepEqual(rows(m), [['A', 'done', 'one'], ['B', 'running', ''], ['C', 'queued', '']]);
  assert.equal(m.showExport, true);
  m.progress({ run_id: 7, step: 2, total: 3, label: 'B' });
  assert.deepEqual(m.indicator, { kind: INDICATOR.STEP, step: 2, total: 3 });
  done(m, 1, 'B', 'two');
  m.progress({ run_id: 7, step: 3, total: 3, label: 'C' });
  done(m, 2, 'C', 'three');

  const entry = m.result({ workflow_id: 'meeting_notes', workflow_name: 'Meeting Notes', steps: [
    { label: 'C', text: 'three', step_index: 2 }, { label: 'A', text: 'one', step_index: 0 },
    { label: 'B', text: 'two', step_index: 1 }] });
  assert.deepEqual(entry, { workflow_id: 'meeting_notes', workflow_name: 'Meeting Notes', step_count: 3, source_chars: 11 });
  assert.deepEqual(m.results.map((r) => r.step_index), [0, 1, 2]);
  assert.deepEqual(rows(m).map((r) => r[1]), ['done', 'done', 'done']);
  assert.equal(m.cancel, CANCEL.HIDDEN);
  assert.equal(m.indicator.kind, INDICATOR.NONE);
  assert.equal(m.partial, false);
  assert.equal(m.markdown(), '# Meeting Notes\n\n## A\n\none\n\n## B\n\ntwo\n\n## C\n\nthree\n');
});

test('the third of four steps fails after two results: partial, stopped, row 3 failed, row 4 queued', () => {
  const m = new RunModel();
  started(m, ['A', 'B', 'C', 'D']);
  done(m, 0, 'A', 'one');
  done(m, 1, 'B', 'two');
  m.progress({ step: 3, total: 4, label: 'C' });
  m.partialError({ message: 'Step 3 failed: Rate limited', failed_step: 3,
    steps: [{ label: 'A', text: 'one', step_index: 0 }, { label: 'B', text: 'two', step_index: 1 }] });
  assert.equal(m.partial, true);
  assert.equal(m.indicator.kind, INDICATOR.STOPPED);
  assert.deepEqual(rows(m).map((r) => r[1]), ['done', 'done', 'failed', 'queued']);
  assert.deepEqual(m.banners, ['Step 3 failed: Rate limited']);
  assert.equal(m.cancel, CANCEL.HIDDEN);
  assert.equal(m.showExport, true);
  // The finished run's history entry is not written for a partial one.
  assert.equal(m.finished({ workflow_id: 'x', workflow_name: 'x', steps: [] }, true), null);
});

test('a cancel during the first step: one banner, the running row failed, the indicator stopped', () => {
  const m = new RunModel();
  started(m, ['A', 'B']);
  assert.equal(m.cancelled(), true);
  assert.equal(m.cancel, CANCEL.PRESSED);
  assert.equal(m.indicator.kind, INDICATOR.CANCELLING);
  m.partialError({ message: 'Workflow cancelled.', failed_step: 1, steps: [] });
  m.error({ message: 'Workflow cancelled' });
  assert.deepEqual(m.banners, ['Workflow cancelled.']);
  assert.deepEqual(rows(m).map((r) => r[1]), ['failed', 'queued']);
  assert.equal(m.indicator.kind, INDICATOR.STOPPED);
  assert.equal(m.cancel, CANCEL.HIDDEN);
  // A cancel of no run of this page changes nothing.
  assert.equal(m.cancelled(), false);
  assert.equal(m.indicator.kind, INDICATOR.STOPPED);
});

test('a failed run, then a new run in the same window: no banner of the earlier run stays', () => {
  const m = new RunModel();
  started(m, ['A']);
  m.error({ message: 'Step 1 failed: No credits' });
  assert.deepEqual(m.banners, ['Step 1 failed: No credits']);
  started(m, ['X', 'Y'], { source_text: '', source_chars: 60001 });
  assert.deepEqual(m.banners, []);
  assert.deepEqual(rows(m), [['X', 'running', ''], ['Y', 'queued', '']]);
  assert.equal(m.results.length, 0);
  assert.equal(m.rerunArgs(1).originalText, null);
});

test('events that run ahead of the rows add rows; an error before any start shows only its banner', () => {
  const m = new RunModel();
  // Every appended row carries the event's label.
  m.progress({ step: 3, total: 4, label: 'Third' });
  assert.deepEqual(rows(m), [['Third', 'done', ''], ['Third', 'done', ''], ['Third', 'running', ''], ['Third', 'queued', '']]);
  m.stepComplete({ run_id: 3, step_index: 5, label: 'Sixth', text: 'six' });
  assert.equal(m.rows.length, 6);
  assert.deepEqual(rows(m)[5], ['Sixth', 'done', 'six']);

  const early = new RunModel();
  early.error({ message: 'Not logged in' });
  assert.deepEqual(early.banners, ['Not logged in']);
  assert.equal(early.loading, false);
  assert.equal(early.indicator.kind, INDICATOR.NONE);
  assert.deepEqual(early.rows, []);
});

test('a re-run sends the earlier results and changes its own step only', () => {
  const m = new RunModel();
  started(m, ['A', 'B', 'C']);
  done(m, 0, 'A', 'one');
  done(m, 1, 'B', 'two');
  done(m, 2, 'C', 'three');
  m.result({ workflow_id: 'meeting_notes', workflow_name: 'Meeting Notes', steps: m.results });
  assert.deepEqual(m.rerunArgs(1), {
    workflowId: 'meeting_notes', stepIndex: 1, originalText: 'hello world',
    priorOutputs: [{ label: 'A', text: 'one', step_index: 0 }],
  });
  const revs = m.rows.map((r) => r.rev);

  // A re-run event this page did not ask for names another run's row.
  assert.equal(done(m, 1, 'B', 'stray', 0), false);
  assert.equal(m.rows[1].text, 'two');

  m.reruns.add(1);
  assert.equal(done(m, 1, 'B', 'two, again', 0), true);
  m.rerunDone(1, { label: 'B', text: 'two, again', step_index: 1 });
  m.reruns.delete(1);
  assert.deepEqual(rows(m), [['A', 'done', 'one'], ['B', 'done', 'two, again'], ['C', 'done', 'three']]);
  assert.equal(m.results[1].text, 'two, again');
  assert.equal(m.stepText(1), 'two, again');
  assert.deepEqual(m.rows.map((r, i) => r.rev !== revs[i]), [false, true, false]);
});

test('step texts and labels are kept as they came, markup included', () => {
  const m = new RunModel();
  started(m, ['<b>L</b>']);
  done(m, 0, '<b>L</b>', '<img src=x onerror=window.__x=1>');
  assert.equal(m.rows[0].text, '<img src=x onerror=window.__x=1>');
  assert.equal(markdownText('<i>', m.results), '# <i>\n\n## <b>L</b>\n\n<img src=x onerror=window.__x=1>\n');
});

test('the export file name keeps ASCII letters, digits, "_" and "-", at most 60 characters', () => {
  const cases = [
    ['Meeting Notes Pipeline', 'Meeting_Notes_Pipeline'],
    ['Translate & Polish', 'Translate_Polish'],
    ['', 'workflow'],
    ['🌐🌐', '_'],
    ['Ünïcödé', '_n_c_d_'],
    ['../../etc/passwd', '_etc_passwd'],
    ['a/b\\c:d', 'a_b_c_d'],
    ['rep\u0000ort\n\u202Egnp.md', 'rep_ort_gnp_md'],
    ['x'.repeat(300), 'x'.repeat(60)],
    ['é'.repeat(150), '_'],
    [null, 'workflow'],
  ];
  for (const [name, want] of cases) assert.equal(exportFileName(name), want, JSON.stringify(name));
});

test('the folder of a saved path', () => {
  assert.equal(folderOf('/home/u/Downloads/Notes.md'), '/home/u/Downloads');
  assert.equal(folderOf('C:\\Users\\u\\Downloads\\Notes.md'), 'C:\\Users\\u\\Downloads');
  assert.equal(folderOf('Notes.md'), 'Notes.md');
});
