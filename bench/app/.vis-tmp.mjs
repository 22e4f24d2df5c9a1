import { chromium } from 'playwright-core';
const b = await chromium.connectOverCDP('http://127.0.0.1:9477');
for (const c of b.contexts()) for (const p of c.pages()) console.log(new URL(p.url()).pathname, await p.evaluate(() => document.visibilityState + ' focus=' + document.hasFocus()));
