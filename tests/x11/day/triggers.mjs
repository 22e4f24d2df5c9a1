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


// Types each kind at each speed into `field` of `app`; answers the failures.
export async function everyKind(road, app, field, label, { kinds = KINDS, speeds = [50, 200] } = {}) {
  const only = process.env.TWK_DAY_KINDS;  // a comma list of kind names, to look at one road
  if (only) kinds = kinds.filter((k) => only.split(',').includes(k.name));
  const failures = [];
  const read = async () => (app.field ? await app.field(field) : (await app.state())[field]).text;
  for (const cps of speeds) {
    for (const kind of kinds) {
      if (kind.translate) await road.control.invoke('set_live_translate', { enabled: true, language: 'English' });
      try {
        await app.set(field, 'Hi ');
        await app.activate();
        await app.select(field, 3, 3);
        // A person moves the caret with a key or a click before typing
        // anew: what the program remembers of the typing before starts over.
        await press('End');
        await type(kind.typed, { cps });
        let text = '';
        try {
          await until(async () => (text = await read()) === kind.want, { timeout: 20000, every: 50 });
          // The trigger's run has ended, and the application has every key
          // typed before a fence typed now: what it holds then (less the
          // fence) is all that landed, a second answer or a late key included.
          await road.untilIdle({ sinceMs: 0 });
          await type(FENCE, { cps });
          await until(async () => (text = await read()).endsWith(FENCE), { timeout: 20000, every: 50 });
          text = text.slice(0, -FENCE.length);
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

