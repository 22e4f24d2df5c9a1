import { test, before, after } from 'node:test';
import { startProgram, startChromiumPage, press, logTail, until } from './desktop.mjs';
let road, page;
before(async () => {
  road = await startProgram([{ method: 'POST', path: '/api/process', always: true,
    replies: [{ status: 200, headers: { 'Content-Type': 'application/json' }, body: '{"result":"the cat","creditsRemaining":41}' }] }]);
  await road.control.bindShortcut('Ctrl+Alt+F', 'fix');
  page = await startChromiumPage();
});
after(async () => { await page?.stop(); await road?.stop(); });
test('probe', async () => {
  for (const id of ['area', 'rich', 'area']) {
  await page.set(id, 'Intro. teh cat');
  await page.activate();
  await page.select(id, 7, 14);
  await press('ctrl+alt+f');
  await page.until(id, 'Intro. the cat');
  await road.control.until(async () => !(await road.control.state()).actionRunning);
  await new Promise(r => setTimeout(r, 700));
  const seen = [];
  const p = press('ctrl+shift+z');
  const end = Date.now() + 3000;
  while (Date.now() < end) { const s = JSON.stringify(await page.field(id)); if (seen.at(-1) !== s) seen.push(s); }
  await p;
  console.log(id, seen.join('\n'));
  }
  console.log(await logTail(road, 12));
});
