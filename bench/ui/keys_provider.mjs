// The own-key pages: the AI provider window's first translated frame with
// its configuration drawn, beside a bare page in the same run; and the
// model combobox's script time per key over 500 OpenRouter models (the
// filter, the rebuilt list and the layout it forces), typed one character
// at a time into the main window's model field.
//
//   TWK_BIN=$PWD/build/tarnwick node bench/ui/keys_provider.mjs [runs]
import { startApp, launchBrowser, withPage, SOURCE_PAGES } from '../../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

// The first frame after the page's texts are in, and the first after its
// configuration is drawn.
function probe() {
  new PerformanceObserver((list) => {
    for (const e of list.getEntries()) {
      const name = { 'twk-ai-texts': 'translatedPaintMs', 'twk-ai-drawn': 'drawnPaintMs' }[e.name];
      if (name) requestAnimationFrame(() => setTimeout(() => { window[name] = performance.now(); }, 0));
    }
  }).observe({ type: 'mark', buffered: true });
}

async function load(browser, url, isPage) {
  const context = await browser.newContext({ locale: 'en-US' });
  if (isPage) await context.addInitScript(probe);
  const page = await context.newPage();
  await page.goto(url);
  await page.waitForFunction((p) => window.translatedPaintMs !== undefined && (!p || window.drawnPaintMs !== undefined),
    isPage, { timeout: 15000 });
  const ms = await page.evaluate(() => [window.translatedPaintMs, window.drawnPaintMs]);
  await context.close();
  return ms;
}

const MODELS = Array.from({ length: 500 }, (_, i) => ({
  id: `vendor${i % 23}/model-${i}-${['mini', 'pro', 'chat', 'instruct', 'vision'][i % 5]}`,
  label: `${['Claude', 'GPT', 'Gemini', 'Llama', 'Mistral', 'Qwen'][i % 6]} ${['Sonnet', 'Turbo', 'Flash', 'Instruct'][i % 4]} ${i} (${['free', 'fast', 'balanced'][i % 3]})`,
}));

// The built pages for the first frames; the unbundled ones for the
// combobox, whose modules the bench reaches from the page.
const built = await startApp();
const app = await startApp([SOURCE_PAGES]);
const browser = await launchBrowser();
try {
  const bare = [];
  const texts = [];
  const drawn = [];
  for (let i = 0; i < runs; i++) {
    bare.push((await load(browser, withPage(built.mainUrl, '/test/bare.html'), false))[0]);
    const [t, d] = await load(browser, withPage(built.mainUrl, '/ai.html'), true);
    texts.push(t);
    drawn.push(d);
  }
  const floor = median(bare);
  console.log(`bare page: first frame median ${floor.toFixed(1)} ms over ${runs} loads`);
  console.log(`ai.html (built): first translated frame median ${median(texts).toFixed(1)} ms ` +
    `(${(median(texts) / floor).toFixed(2)}x the bare page); with the configuration and model list drawn ` +
    `${median(drawn).toFixed(1)} ms (${(median(drawn) / floor).toFixed(2)}x)`);

  const context = await browser.newContext({ locale: 'en-US', viewport: { width: 620, height: 720 } });
  const page = await context.newPage();
  await page.goto(app.mainUrl);
  await page.evaluate((models) => localStorage.setItem('twk-openrouter-models', JSON.stringify({ at: Date.now(), models })), MODELS);
  await page.reload();
  await page.waitForFunction(() => document.getElementById('byok-model-search') !== null);
  // The renderer main thread's CPU time over the keys: the wall-clock
  // figures above it stretch with the machine's load, this one does not.
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const threadTime = async () => (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'ThreadTime').value;
  let cpuStart = 0;
  await page.exposeFunction('__markCpu', async () => { cpuStart = await threadTime(); });
  const times = await page.evaluate(async () => {
    document.body.classList.remove('is-logged-out');
    document.body.classList.add('is-logged-in');
    (await import('/main/views/shell.js')).switchPanel('provider');
    const card = document.querySelector('.byok-provider-card[data-provider="openrouter"]');
    card.click();
    await new Promise((r) => setTimeout(r, 300));
    const select = document.getElementById('byok-model');
    if (select.options.length < 500) throw new Error(`only ${select.options.length} models`);
    const input = document.getElementById('byok-model-search');
    input.focus();
    await window.__markCpu();
    const out = [];
    for (let round = 0; round < 5; round++) for (const query of ['c', 'cl', 'cla', 'clau', 'claude', 'claude ', 'claude s', 'claude so', 'claude son', 'claude sonnet 1',
      'claude sonnet 12', 'g', 'ge', 'gem', 'gemini flash', 'vendor1', 'vendor1/model-1', 'x', '']) {
      input.value = query;
      const t0 = performance.now();
      input.dispatchEvent(new Event('input'));
      document.getElementById('byok-model-list').getBoundingClientRect();
      out.push(performance.now() - t0);
      await new Promise((r) => requestAnimationFrame(() => r()));
    }
    return out;
  });
  const cpuPerKey = ((await threadTime()) - cpuStart) * 1000 / times.length;
  console.log(`model combobox over 500 models: script and layout per key median ${median(times).toFixed(2)} ms, ` +
    `95th percentile ${pct(times, 0.95).toFixed(2)} ms, worst ${Math.max(...times).toFixed(2)} ms (${times.length} keys, wall clock); ` +
    `main-thread CPU per key, its frame included, ${cpuPerKey.toFixed(2)} ms`);
  await context.close();
} finally {
  await browser.close();
  await app.stop();
  await built.stop();
}
