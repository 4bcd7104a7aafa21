import { describe, expect, it } from 'vitest';
import { applicable, applyCorrections, parseCorrections } from '../../src/ai/proofread';

const fix = (before: string, after: string) => ({ before, after, why: 'spelling' });

describe('proofreading corrections', () => {
  it.each([
    [
      'a link whose address equals its text keeps its address',
      '<p>See <a href="http://teh.example">http://teh.example</a> now</p>',
      fix('http://teh.example', 'http://the.example'),
      '<p>See <a href="http://teh.example">http://the.example</a> now</p>',
    ],
    [
      'an attribute holding the word is left alone',
      '<p title="recieve">We recieve it</p>',
      fix('recieve', 'receive'),
      '<p title="recieve">We receive it</p>',
    ],
    [
      'markup from the model goes in as text',
      '<p>Hello wrold</p>',
      fix('wrold', '<img src=x onerror="alert(1)">'),
      '<p>Hello &lt;img src=x onerror="alert(1)"&gt;</p>',
    ],
    [
      'dollar patterns in the fix are taken literally',
      '<p>It costs 5 dolars</p>',
      fix('dolars', "$& $' dollars"),
      "<p>It costs 5 $&amp; $' dollars</p>",
    ],
    [
      'only the first occurrence changes',
      '<p>teh cat and teh dog</p>',
      fix('teh', 'the'),
      '<p>the cat and teh dog</p>',
    ],
  ])('%s', (_what, html, c, out) => {
    expect(applicable(html, [c])).toEqual([c]);
    expect(applyCorrections(html, [c])).toBe(out);
  });

  it('a fix across bold text is not applicable and changes nothing', () => {
    const html = '<p>the <b>quick</b> borwn fox</p>';
    const c = fix('quick borwn', 'quick brown');
    expect(applicable(html, [c])).toEqual([]);
    expect(applyCorrections(html, [c])).toBe(html);
  });

  it('an entity in the text is matched as the character it shows', () => {
    const html = '<p>Tom &amp; Jery</p>';
    expect(applyCorrections(html, [fix('& Jery', '& Jerry')])).toBe('<p>Tom &amp; Jerry</p>');
  });

  it.each([
    ['```json\n[{"before":"teh","after":"the","why":"typo"}]\n```', [{ before: 'teh', after: 'the', why: 'typo' }]],
    ['Here: [{"before":"a","after":"a"},{"before":"","after":"x"},{"before":"b","after":"c"}] done', [{ before: 'b', after: 'c', why: '' }]],
    ['[]', []],
  ])('parses %s', (reply, list) => expect(parseCorrections(reply)).toEqual(list));

  it('an answer that is no list fails', () => {
    expect(() => parseCorrections('all good!')).toThrow();
    expect(() => parseCorrections('{"before":"a"}')).toThrow();
  });
});
