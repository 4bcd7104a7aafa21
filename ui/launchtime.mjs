import { chromium } from 'playwright-core';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
const args = ['--no-sandbox','--disable-gpu','--disable-background-networking','--disable-component-update','--disable-sync'];
let t = performance.now();
for (let i = 0; i < 5; i++) {
  const ctx = await chromium.launchPersistentContext(mkdtempSync(join(tmpdir(), 'qdx-')), { executablePath: '/usr/bin/chromium', headless: true, args });
  const p = ctx.pages()[0] ?? await ctx.newPage();
  await p.goto('about:blank');
  await ctx.close();
}
console.log('persistent launch+close', ((performance.now() - t) / 5).toFixed(0), 'ms');
const b = await chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args });
t = performance.now();
for (let i = 0; i < 5; i++) {
  const ctx = await b.newContext();
  const p = await ctx.newPage();
  await p.goto('about:blank');
  await ctx.close();
}
console.log('newContext+close', ((performance.now() - t) / 5).toFixed(0), 'ms');
await b.close();
