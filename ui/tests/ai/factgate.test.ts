// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { detectUnsupported, findingLabel, summarySentence, type Finding } from '../../src/ai/factgate';

const found = (draft: string, sources: string[]) => detectUnsupported(draft, sources).map((f) => `${f.kind}:${f.text}`);

describe('the fact gate detector', () => {
  it.each([
    ['no digit, "@" or link finds nothing whatever the sources', 'Thanks, we will confirm the price separately.', [], []],
    ['a price whose digits the thread holds in another form', 'The total is €1,250 as agreed.', ['Offer: 1250 EUR per lot'], []],
    ['a price found nowhere', 'We can do it for $1,300.', ['How much for 20 pallets?'], ['price:$1,300']],
    ['a phone number matched on its last seven digits', 'Call me on +33 1 23 45 67 89.', ['Tel 0123456789'], []],
    ['a seven-digit run is no phone number but a figure', 'Ref 12 34 567 today.', [], ['number:12', 'number:34', 'number:567']],
    ['a link with scheme, www and slash against its bare form', 'Book at https://www.acme.test/book/ today.', ['see acme.test/book'], []],
    ['a bare domain found nowhere', 'More at shop.example.com/new from 9 May.', ['9 May'], ['url:shop.example.com/new']],
    ['a percentage and a figure found nowhere', 'That is 50% off for 3 weeks.', [], ['percent:50%', 'number:3']],
    ['the same price twice is one finding', 'It is $40 now and $40 later.', [], ['price:$40']],
    ['a phone number is not found again as figures', 'Ring +216 55 123 456 now.', [], ['phone:+216 55 123 456']],
    ['an address the thread holds, and one it does not', 'Write to ann@acme.test or sales@acme.test', ['From: Ann <ANN@acme.test>'], ['email:sales@acme.test']],
    ['a currency word after the figure', 'About 300 dinars each.', [], ['price:300 dinars']],
    ['a date and a time', 'See you 12/03/2027 at 14:30.', ['12/03/2027'], ['number:14:30']],
    ['a figure inside a supported phone number stays supported', 'Our line 0123 456 789 or 789.', ['0123 456 789'], []],
    ['figures the points or own details hold', 'Minimum 40 units, WhatsApp +216 98 765 432.', ['40 units', 'WhatsApp +216 98 765 432'], []],
    ['a link keeps an emoji and a lone surrogate as written', 'At www.a.test/\ud83d\ude00 and www.b.test/\ud800 for 7', [], ['url:www.a.test/\ud83d\ude00', 'url:www.b.test/\ud800', 'number:7']],
    ['one phone number written with other blanks is one finding', 'Call +216\u00a098\u2009765 432 or +216 98 765 432', [], ['phone:+216\u00a098\u2009765 432']],
  ])('%s', (_what, draft, sources, out) => {
    expect(found(draft, sources)).toEqual(out);
  });

  it('shows twelve of fifteen findings, every high one first', () => {
    const lows = Array.from({ length: 10 }, (_, i) => `${i + 11}`).join(', ');
    const draft = `Counts ${lows}. Prices $101, $102, $103, $104 and $105.`;
    const out = detectUnsupported(draft, []);
    expect(out).toHaveLength(12);
    expect(out.slice(0, 5).map((f) => f.severity)).toEqual(['high', 'high', 'high', 'high', 'high']);
    expect(out.slice(5).every((f) => f.severity === 'low')).toBe(true);
    expect(out.slice(5).map((f) => f.text)).toEqual(['11', '12', '13', '14', '15', '16', '17']);
  });

  it.each([
    ['digits and blanks', '1 2 3 4 5 6 7 8 9 0 '],
    ['dots and commas', '1.1,1.1,'],
    ['hyphens and dots', '1-1.1-'],
    ['digits and parentheses', '12(34)-'],
  ])('handles a long run of %s', (_what, unit) => {
    const draft = unit.repeat(Math.ceil(100_000 / unit.length));
    expect(() => detectUnsupported(draft, ['nothing'])).not.toThrow();
  });
});

const f = (kind: Finding['kind'], severity: Finding['severity'] = 'high'): Finding => ({ kind, text: 'x', severity });

describe('the summary sentence', () => {
  it.each([
    [[], ''],
    [[f('price')], 'This draft contains a price that is in neither the thread nor memory.'],
    [[f('url'), f('price')], 'This draft contains a link and a price that are in neither the thread nor memory.'],
    [[f('price'), f('price')], 'This draft contains a price that are in neither the thread nor memory.'],
    [
      [f('email'), f('phone'), f('price'), f('percent', 'low'), f('number', 'low')],
      'This draft contains an email address, a phone number, a price, a percentage and a figure that are in neither the thread nor memory.',
    ],
  ])('%j', (findings, sentence) => {
    expect(summarySentence(findings)).toBe(sentence);
  });

  it('links and prices in the order the detector finds them', () => {
    expect(summarySentence(detectUnsupported('Pay $9 at pay.example.com', []))).toBe(
      'This draft contains a link and a price that are in neither the thread nor memory.',
    );
  });

  it.each([
    ['price', 'price — not in the thread or memory'],
    ['number', 'figure — not in the thread or memory'],
    ['url', 'link — not in the thread or memory'],
  ] as const)('label of %s', (kind, label) => {
    expect(findingLabel(kind)).toBe(label);
  });
});
