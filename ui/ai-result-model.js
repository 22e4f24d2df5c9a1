// The result window's page-free rules: the mode badge and the prompt label.

const ASK_MODES = new Set(['ask', 'gen', 'generate', 'natural', 'custom']);
const NAMED_MODES = new Set(['fix', 'translate', 'summarize', 'shorten', 'elaborate', 'professional', 'friendly',
  'explain', 'bullet_points', 'reply', 'email', 'message']);

// The badge of a mode and the label of the text shown above the answer:
// {text, ask, promptKey}. `translate` is the page's `t`; no mode yet reads
// "Answer".
export function modeBadge(mode, translate) {
  if (typeof mode !== 'string' || mode === '') {
    return { text: translate('result.modeBadge.answer'), ask: false, promptKey: 'result.promptLabel' };
  }
  if (ASK_MODES.has(mode)) return { text: translate('result.askAi'), ask: true, promptKey: 'result.promptLabel' };
  const text = NAMED_MODES.has(mode)
    ? translate(`mode.${mode}`)
    : mode.replaceAll('_', ' ').replace(/(^|\s)(\S)/g, (_m, gap, first) => gap + first.toUpperCase());
  return { text, ask: false, promptKey: 'result.original' };
}
