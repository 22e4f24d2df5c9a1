// A fresh browser profile (context) with the pages' storage seeded before
// the first page of the program's origin runs; later pages and reloads keep
// what the pages stored.
export async function seededProfile(browser, items, contextOptions = {}) {
  const context = await browser.newContext(contextOptions);
  await context.addInitScript((seed) => {
    if (location.protocol !== 'http:' || localStorage.getItem('e2e-seeded')) return;
    localStorage.clear();
    localStorage.setItem('e2e-seeded', '1');
    for (const [k, v] of Object.entries(seed)) localStorage.setItem(k, v);
  }, items);
  return context;
}
