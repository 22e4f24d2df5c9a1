// The check of a custom AI prompt: it warns when the text reads like a
// document (headings) or like finished text (long, with no instruction
// words) rather than instructions, since it goes to the AI as context on
// every trigger.

const HEADINGS = 'This looks like a document rather than instructions: it has headings. It will be sent to the AI as context on every trigger, and the AI may answer out of it instead of following it.';
const FINISHED = 'This reads like finished text rather than instructions. It will be sent to the AI as context on every trigger, and the AI may answer out of it instead of following it.';
const LONG_TEXT = 150;

const HEADING = /^#{1,6}[^\S\n]+\S/m;
// Words and phrases that mark an instruction, each on word boundaries. The
// entries that end in a space or a colon need a word character after them.
const INSTRUCTION = new RegExp([
  String.raw`\b(?:always|never|avoid|prefer|ensure|make sure|must|should|do not|don't|you are|act as|act like|respond|reply|answer|write in|written in|keep it|keep them|keep your|tone|style|voice|persona|spelling|guidelines?)\b`,
  String.raw`\b(?:use |using |rules?:)(?=\w)`,
].join('|'), 'i');

export const PROMPT_WARNINGS = Object.freeze({ headings: HEADINGS, finished: FINISHED });

export function checkCustomPrompt(text) {
  const s = String(text ?? '').trim();
  if (!s) return undefined;
  if (HEADING.test(s)) return { reason: HEADINGS };
  if (s.length > LONG_TEXT && !INSTRUCTION.test(s)) return { reason: FINISHED };
  return undefined;
}
