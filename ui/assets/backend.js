// What pages use of the host (/host.js): commands, events and their own
// window, with the page conventions for replies the page does not need and
// for showing errors.
import { invoke, listen, once, emit, emitTo, currentWindow, getVersion, ready } from '/host.js';

export { invoke, listen, once, emit, emitTo, currentWindow, getVersion, ready };

// Sends a command without waiting for its reply; a failure is swallowed.
export function send(cmd, args = {}) {
  try {
    invoke(cmd, args).catch(() => {});
  } catch (_) { /* nothing to report: the reply was not wanted */ }
}

// The text to show for a failed command: the error as the back end sent it,
// or the fallback when it carries no text.
export function errorText(err, fallback) {
  if (typeof err === 'string' && err.trim() !== '') return err;
  if (err instanceof Error && err.message) return err.message;
  return fallback;
}
