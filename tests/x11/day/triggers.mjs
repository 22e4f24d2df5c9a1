// Typed triggers of every kind, typed by a person into an application of
// the X11 desktop, each read back from the application itself.
import { type, press, screenshot, until, logTail } from './desktop.mjs';

// Every kind: what is typed after "Hi " (already in the field) and what the
// field holds at the end. The kinds that read what was typed before them
// (the trigger word, live translation) are typed alone.
export const KINDS = [
  { name: 'AI mode', typed: 'so /fx teh dgo=', want: 'Hi so the dog' },
  { name: 'custom instruction', typed: 'so /pe teh dgo=', want: 'Hi so the dog' },
  { name: 'calculator', typed: 'so /calc 6*7=', want: 'Hi so 42' },
  { name: 'conversion', typed: 'so /cv 1 dog in dogs=', want: 'Hi so the dog' },
  { name: 'trigger word', typed: 'tarnwick write about a dog  ', want: 'Hi the dog' },
  { name: 'live translation', typed: 'le chien  ', want: 'Hi the dog', translate: true },
];

// Typed after an answer to know that every key before it has arrived: a
// letter at the same place unshifted in the US, German and French layouts,
// which ends no trigger.
const FENCE = 'x';

// Our triggers beside the built-in ones (the calculator, the trigger word).
export async function useTriggers(control) {
  const list = await control.invoke('get_triggers', {});
  const ours = (id, action) => ({
    id, pattern: `/${id} `, action, scope: 'FollowingText', enabled: true, description: id,
    instant_delimiters: '=', confirm_suffixes: null,
  });
  await control.invoke('update_triggers', {
    triggers: [...list, ours('fx', { AiMode: 'fix' }), ours('pe', { AiCustomPrompt: 'Fix this: {{text}}' }),
      ours('cv', 'Convert')],
  });
}


// The text of `field` as the application itself reports it.
export async function fieldText(app, field) {
  return (app.field ? await app.field(field) : (await app.state())[field]).text;
}

// `field` holds "Hi " with the caret at its end, in front, as a person
// leaves it before typing a trigger after it.
export async function readyForTrigger(app, field) {
  await app.set(field, 'Hi ');
  await app.activate();
  await app.select(field, 3, 3);
  // A person moves the caret with a key or a click before typing
  // anew: what the program remembers of the typing before starts over.
  await press('End');
}

// Waits until `read()` answers `want` and the trigger's run has ended.
export async function untilAnswered(road, read, want) {
  await until(async () => (await read()) === want, { timeout: 20000, every: 50 });
  await road.untilIdle({ sinceMs: 0 });
}

// What `read()` answers, less a fence typed now: the application then has
// every key typed before it, so this is all that landed, a second answer or
// a late key included.
export async function beforeFence(read, cps) {
  let text = '';
  await type(FENCE, { cps });
  await until(async () => (text = await read()).endsWith(FENCE), { timeout: 20000, every: 50 });
  return text.slice(0, -FENCE.length);
}

// Types each kind at each speed into `field` of `app`; answers the failures.
export async function everyKind(road, app, field, label, { kinds = KINDS, speeds = [50, 200] } = {}) {
  const only = process.env.TWK_DAY_KINDS;  // a comma list of kind names, to look at one road
  if (only) kinds = kinds.filter((k) => only.split(',').includes(k.name));
  const failures = [];
  const read = () => fieldText(app, field);
  for (const cps of speeds) {
    for (const kind of kinds) {
      if (kind.translate) await road.control.invoke('set_live_translate', { enabled: true, language: 'English' });
      try {
        await readyForTrigger(app, field);
        await type(kind.typed, { cps });
        let text = '';
        try {
          await untilAnswered(road, read, kind.want);
          text = await beforeFence(read, cps);
        } catch (e) {
          text = `(not settled: ${e.message.split('\n')[0]}) ${await read()}`;
        }
        if (text !== kind.want) {
          failures.push(`${label} ${cps}/s ${kind.name}: ${JSON.stringify(text)}`);
          if (process.env.TWK_DAY_VERBOSE) console.log(await logTail(road, 25));
        }
      } finally {
        if (kind.translate) await road.control.invoke('set_live_translate', { enabled: false, language: 'English' });
      }
    }
  }
  await screenshot(`triggers-${label}`);
  return failures;
}
