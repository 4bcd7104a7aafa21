// The sliced sanitiser in a real engine, where the first parse is fed in pieces (jsdom cannot
// take a document's markup in pieces and parses in one call).
import { build } from 'esbuild';
import { resolve } from 'node:path';
import { chromium, type Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { CHROMIUM, ready } from './harness';
import { SLICING_CASES } from '../../tests/shared/slicing_cases';

const skip = ready({ page: false });
let browser: Browser | null = null;
let bundle = '';

beforeAll(async () => {
  if (skip !== null) return;
  const out = await build({
    stdin: {
      contents:
        "import { sanitizeToBody, sanitizeToBodySliced } from './src/shared/sanitize';" +
        'Object.assign(window, { qdSanitize: { sanitizeToBody, sanitizeToBodySliced } });',
      resolveDir: resolve(import.meta.dirname, '../..'),
      loader: 'ts',
    },
    bundle: true,
    format: 'iife',
    write: false,
    logLevel: 'silent',
  });
  bundle = out.outputFiles[0]!.text;
  browser = await chromium.launch({ executablePath: CHROMIUM, headless: true, args: ['--no-sandbox', '--disable-gpu'] });
});
afterAll(async () => {
  await browser?.close();
});

type Check = { html: string; allowRemote: boolean; pieces: number; once: string; sliced: string; blocked: number[] };

describe.skipIf(skip !== null)('sanitiser in slices, in Chromium', () => {
  // Every piece size cuts the markup in other places (inside tags, entities, comments).
  it.each([1, 7, 64, 1024])('the parser fed %i characters at a time gives what one pass gives', async (pieces) => {
    const page = await browser!.newPage();
    try {
      await page.addScriptTag({ content: bundle });
      const checks: Check[] = await page.evaluate(
        async ({ cases, pieces }) => {
          type S = {
            sanitizeToBody(h: string, o: object): { body: HTMLElement; blocked: number };
            sanitizeToBodySliced(h: string, o: object, s: object): Promise<{ body: HTMLElement; blocked: number }>;
          };
          const san = (window as unknown as { qdSanitize: S }).qdSanitize;
          const out = [];
          for (const html of cases) {
            for (const allowRemote of [false, true]) {
              const once = san.sanitizeToBody(html, { allowRemote });
              const sliced = await san.sanitizeToBodySliced(html, { allowRemote }, { parseChars: pieces, unitNodes: 3, sliceMs: 0 });
              out.push({
                html,
                allowRemote,
                pieces,
                once: once.body.outerHTML,
                sliced: sliced.body.outerHTML,
                blocked: [once.blocked, sliced.blocked],
              });
            }
          }
          return out;
        },
        { cases: SLICING_CASES, pieces },
      );
      expect(checks.length).toBe(SLICING_CASES.length * 2);
      for (const c of checks) {
        expect(c.sliced, `${c.html} (remote ${c.allowRemote})`).toBe(c.once);
        expect(c.blocked[1], c.html).toBe(c.blocked[0]);
      }
    } finally {
      await page.close();
    }
  });
});
