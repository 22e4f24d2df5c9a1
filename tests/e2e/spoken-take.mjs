// A take for the fake microphone: a sentence spoken by espeak-ng, with a
// pause after it, as a WAV in a folder of its own (the caller removes it).
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

export const SENTENCE = 'the quick brown fox jumps over the lazy dog';

// 16-bit mono PCM of `wav` with `silenceMs` of quiet after it, as a new WAV:
// looped by the fake microphone, speech comes back after each pause.
function withSilence(wav, silenceMs) {
  let at = 12;
  let fmt = null;
  let data = null;
  while (at + 8 <= wav.length) {
    const id = wav.toString('ascii', at, at + 4);
    const size = wav.readUInt32LE(at + 4);
    if (id === 'fmt ') fmt = wav.subarray(at + 8, at + 8 + size);
    // espeak-ng streams: its data size may overstate what follows.
    if (id === 'data') { data = wav.subarray(at + 8, Math.min(wav.length, at + 8 + size)); break; }
    at += 8 + size + (size & 1);
  }
  const rate = fmt.readUInt32LE(4);
  const quiet = Buffer.alloc(Math.round(rate * silenceMs / 1000) * 2);
  const pcm = Buffer.concat([data, quiet]);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'ascii');
  head.writeUInt32LE(36 + pcm.length, 4);
  head.write('WAVEfmt ', 8, 'ascii');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36, 'ascii');
  head.writeUInt32LE(pcm.length, 40);
  return Buffer.concat([head, pcm]);
}

// Speaks SENTENCE into `take.wav` with `silenceMs` of quiet after it.
export function recordTake(prefix, silenceMs = 3500) {
  const dir = mkdtempSync(path.join(tmpdir(), prefix));
  const spoken = path.join(dir, 'spoken.wav');
  execFileSync('espeak-ng', ['-w', spoken, '-s', '150', SENTENCE]);
  const take = path.join(dir, 'take.wav');
  writeFileSync(take, withSilence(readFileSync(spoken), silenceMs));
  return { dir, take };
}
