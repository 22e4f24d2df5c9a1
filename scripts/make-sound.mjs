#!/usr/bin/env node
// Makes the completion sound of the main window (ui/sound.mp3): a short
// two-note chime synthesised here, so the program carries no sound made by
// anyone else. Needs Debian's `lame` (scripts/setup.sh installs it).
//
//   node scripts/make-sound.mjs            # writes ui/sound.mp3
import { spawnSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const RATE = 44100;
const LENGTH_S = 0.45;
// Two bell-like notes a fifth apart, the second 70 ms after the first;
// each a sine with a quiet octave partial and an exponential decay.
const NOTES = [
  { hz: 1318.51, at: 0.0, gain: 0.45, decay: 9 },
  { hz: 1975.53, at: 0.07, gain: 0.35, decay: 8 },
];

function samples() {
  const n = Math.round(RATE * LENGTH_S);
  const out = new Float64Array(n);
  for (const note of NOTES) {
    const start = Math.round(note.at * RATE);
    for (let i = start; i < n; i++) {
      const t = (i - start) / RATE;
      const attack = Math.min(1, t / 0.004);
      const env = attack * Math.exp(-note.decay * t);
      out[i] += note.gain * env * (Math.sin(2 * Math.PI * note.hz * t) + 0.25 * Math.sin(4 * Math.PI * note.hz * t));
    }
  }
  // A 20 ms fade at the end so the file never stops on a click.
  const fade = Math.round(0.02 * RATE);
  for (let i = 0; i < fade; i++) out[n - 1 - i] *= i / fade;
  return out;
}

function wav(data) {
  const bytes = Buffer.alloc(44 + data.length * 2);
  bytes.write('RIFF', 0);
  bytes.writeUInt32LE(36 + data.length * 2, 4);
  bytes.write('WAVEfmt ', 8);
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);        // PCM
  bytes.writeUInt16LE(1, 22);        // mono
  bytes.writeUInt32LE(RATE, 24);
  bytes.writeUInt32LE(RATE * 2, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write('data', 36);
  bytes.writeUInt32LE(data.length * 2, 40);
  data.forEach((v, i) => bytes.writeInt16LE(Math.round(Math.max(-1, Math.min(1, v)) * 32767), 44 + i * 2));
  return bytes;
}

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const out = process.argv[2] || path.join(root, 'ui', 'sound.mp3');
const dir = mkdtempSync(path.join(tmpdir(), 'twk-sound-'));
try {
  const input = path.join(dir, 'chime.wav');
  writeFileSync(input, wav(samples()));
  const run = spawnSync('lame', ['--quiet', '-m', 'm', '-b', '64', '--noreplaygain', '-t', input, out], { stdio: 'inherit' });
  if (run.error || run.status !== 0) {
    console.error('make-sound: lame failed', run.error ? String(run.error) : `(exit ${run.status})`);
    process.exit(1);
  }
  console.log(`make-sound: wrote ${out}`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
