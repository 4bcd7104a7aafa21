// What the built page fetches before its first frame: the entry script leaves out what only
// later screens use.
import { readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, it } from 'vitest';
import { ready } from '../shared/harness';

const skip = ready();
const DIST = resolve(import.meta.dirname, '../../dist');

function page() {
  const html = readFileSync(join(DIST, 'index.html'), 'utf8');
  const entry = /<script type="module"[^>]*src="\.\/([^"]+)"/.exec(html)![1]!;
  return { html, entry: readFileSync(join(DIST, entry), 'utf8') };
}

describe.skipIf(skip !== null)('the first chunk', () => {
  it('leaves out the sanitiser, the compose rules and the recipient chips', () => {
    const { entry } = page();
    // Texts only each of those carries.
    for (const [what, text] of [
      ['DOMPurify', 'ALLOWED_TAGS'],
      ['the sanitiser', 'data-blocked-xlink-href'],
      ['the compose rules', 'data-qusig'],
      ['the recipient chips', 'drag to move to another field'],
    ]) {
      expect(entry.includes(text!), what).toBe(false);
    }
  });
});
