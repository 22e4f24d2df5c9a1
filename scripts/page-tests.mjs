// Runs the page tests (tests/e2e/*.test.mjs), two files at a time, and
// runs a file with a failing test once more on its own. Each file starts
// the real program, a browser and the loopback peers and waits on them:
// on a small, busy machine a wait can run out that never does otherwise.
// A file that passes on its second run is named at the end as flaky and
// fails the run all the same: a test passes on its first run or the wait it
// leans on is to be mended (the second run tells a wait that ran out now
// and then from a case that fails each time). A case marked todo counts as
// failed, whether it passed or not: it did not take its road.
//
//   node scripts/page-tests.mjs [--one-at-a-time] [file...]
//     (default: every page test; --one-at-a-time for files that share one
//     display and its keyboard focus, as the X11 desktop's road tests do)
import { run } from 'node:test';
import { tap } from 'node:test/reporters';
import { readdirSync, statSync } from 'node:fs';
import path from 'node:path';

const dir = path.resolve('tests/e2e');
const args = process.argv.slice(2);
const oneAtATime = args.includes('--one-at-a-time');
const named = args.filter((a) => a !== '--one-at-a-time');
// The largest files (by size, which follows their running time closely
// enough) start first: the short ones then fill the end, and the two runs
// finish close together instead of one long file running on alone.
const files = named.length > 0
  ? named.map((f) => path.resolve(f))
  : readdirSync(dir).filter((f) => f.endsWith('.test.mjs')).map((f) => path.join(dir, f))
    .sort((a, b) => statSync(b).size - statSync(a).size || a.localeCompare(b));

// Runs the files and answers the ones with a failure.
function runFiles(list, concurrency) {
  return new Promise((resolve) => {
    const failed = new Set();
    const stream = run({ files: list, concurrency });
    stream.on('test:fail', (data) => { if (data.file) failed.add(data.file); });
    stream.on('test:pass', (data) => { if (data.file && data.todo !== undefined) failed.add(data.file); });
    const out = stream.compose(tap);
    out.pipe(process.stdout, { end: false });
    out.on('end', () => resolve(failed));
  });
}

const first = await runFiles(files, oneAtATime ? 1 : 2);
if (first.size === 0) process.exit(0);

const names = [...first].map((f) => path.relative(process.cwd(), f));
console.log(`# page tests: ${names.join(', ')} failed; running ${first.size === 1 ? 'it' : 'them'} once more`);
const second = await runFiles([...first], 1);
const flaky = names.filter((_, i) => !second.has([...first][i]));
if (flaky.length > 0) console.log(`# page tests: flaky (passed on the second run): ${flaky.join(', ')}`);
if (second.size > 0) {
  console.log(`# page tests: failed twice: ${[...second].map((f) => path.relative(process.cwd(), f)).join(', ')}`);
}
process.exit(1);
