// The fact gate's detector on 1 MB drafts of digits, blanks and punctuation: the median time
// of each mix at 0.25, 0.5 and 1 MB, so a quadratic pattern shows as a fourfold step. A
// benchmark, not a test: it asserts nothing about time.
//
//     npm run bench -- factgate
import { loadavg } from 'node:os';
import { it } from 'vitest';
import { detectUnsupported } from '../src/ai/factgate';

const MIXES: [string, string][] = [
  ['digits and blanks', '1 2 3 4 5 6 7 8 9 0 '],
  ['dots and commas', '1.1,1.1,'],
  ['hyphens and dots', '1-1.1-'],
  ['parentheses', '12(34)-'],
  ['signs and percents', '$1 2% €3,4 '],
  ['random', ''],
];

function draftOf(unit: string, size: number): string {
  if (unit !== '') return unit.repeat(Math.ceil(size / unit.length)).slice(0, size);
  const alphabet = '0123456789     .,-()+/:%$';
  let seed = 7;
  let out = '';
  for (let i = 0; i < size; i++) {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    out += alphabet[seed % alphabet.length];
  }
  return out;
}

function medianMs(draft: string): number {
  const times: number[] = [];
  for (let i = 0; i < 5; i++) {
    const t0 = performance.now();
    detectUnsupported(draft, ['Thread: 20 pallets, 1250 EUR, call 0123456789']);
    times.push(performance.now() - t0);
  }
  return times.sort((a, b) => a - b)[2]!;
}

it('fact gate detector on 1 MB drafts', { timeout: 600_000 }, () => {
  console.log(`load average ${loadavg().map((l) => l.toFixed(2)).join(' ')}`);
  for (const [name, unit] of MIXES) {
    const figures = [256 * 1024, 512 * 1024, 1024 * 1024].map((n) => medianMs(draftOf(unit, n)).toFixed(1));
    console.log(`${name.padEnd(20)} 0.25 MB ${figures[0]} ms  0.5 MB ${figures[1]} ms  1 MB ${figures[2]} ms`);
  }
});
