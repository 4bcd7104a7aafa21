import { describe, expect, it } from 'vitest';
import { fixDarkBackgrounds, fixDarkBackgroundsSliced, luminance } from '../../src/reading/bodydoc';
import { buildBodyDocument } from '../../src/reading/bodybuild';

const dom = (html: string) => {
  const d = document.createElement('div');
  d.innerHTML = html;
  return d;
};

describe('dark backgrounds', () => {
  it.each([
    ['#000', 0],
    ['#ffffff', 1],
    ['rgb(255, 255, 255)', 1],
    ['rgba(0,0,0,0.5)', 0],
    ['black', 0],
    ['white', 1],
    ['navy', null],
    ['transparent', null],
    ['inherit', null],
  ])('luminance(%s)', (c, l) => {
    const v = luminance(c);
    if (l === null) expect(v).toBeNull();
    else expect(v).toBeCloseTo(l, 5);
  });

  it('keeps light grey text in a black cell on its dark background', () => {
    const root = dom('<table><tr><td style="background:#000"><span style="color:#ddd">x</span></td></tr></table>');
    fixDarkBackgrounds(root);
    expect(root.querySelector('td')!.getAttribute('style')).toContain('#000');
    expect(root.querySelector('span')!.getAttribute('style')).toContain('#ddd');
  });

  it('drops a dark blue page behind black text', () => {
    const root = dom('<div style="background-color:#001040;padding:3px" bgcolor="#001040"><p style="color:#000">x</p></div>');
    fixDarkBackgrounds(root);
    const div = root.querySelector('div')!;
    expect(div.getAttribute('style')).toBe('padding:3px');
    expect(div.hasAttribute('bgcolor')).toBe(false);
  });

  it('drops white text on no background', () => {
    const root = dom('<p style="color:#fff;font-weight:bold">x</p>');
    fixDarkBackgrounds(root);
    expect(root.querySelector('p')!.getAttribute('style')).toBe('font-weight:bold');
  });

  it('walks nested elements without recursion', () => {
    const root = document.createElement('div');
    let cur: Element = root;
    for (let i = 0; i < 1000; i++) {
      const d = document.createElement('div');
      cur.appendChild(d);
      cur = d;
    }
    expect(() => fixDarkBackgrounds(root)).not.toThrow();
  });
});

describe('body document', () => {
  it('escapes plain text and wraps it', () => {
    const { doc } = buildBodyDocument({ text: 'a < b & <script>' });
    expect(doc).toContain('<pre class="plain">a &lt; b &amp; &lt;script&gt;</pre>');
    expect(doc).toContain('name="referrer" content="no-referrer"');
    expect(doc).toContain('color-scheme:only light');
  });
  it('keeps every link in the frame, where the window catches it', () => {
    const { doc } = buildBodyDocument({
      html: '<a href="https://e.com/a" target="_top">a</a><map><area href="https://e.com/b"></map><a href="https://e.com/c">c</a>',
    });
    const d = new DOMParser().parseFromString(doc, 'text/html');
    expect(d.querySelector('base')!.getAttribute('target')).toBe('_self');
    expect(Array.from(d.querySelectorAll('a, area')).map((a) => a.getAttribute('target'))).toEqual([
      '_self',
      '_self',
      '_self',
    ]);
  });
  it('uses the reader font', () => {
    expect(buildBodyDocument({ html: '<p>x</p>', fontPx: 16.5, fontFamily: 'Georgia, serif' }).doc).toContain(
      'font:16.5px/1.7 Georgia, serif',
    );
  });
});

describe('dark backgrounds in slices', () => {
  // Light text deep under dark cells, dark cells without it, light text on light: every rule,
  // repeated past the walks' step so the slices cut through each walk.
  const cell = (i: number) =>
    `<tr><td style="background:#111"><div><span style="color:#eee">kept ${i}</span></div></td>` +
    `<td bgcolor="#000000"><p>dark, no light text ${i}</p></td>` +
    `<td style="background-color:#fff"><b style="color: white">light on light ${i}</b></td></tr>`;
  it.each([
    ['a small body', 3],
    ['a body of thousands of elements', 400],
  ])('%s ends as the one-pass walk leaves it', async (_name, rows) => {
    const html = `<table>${Array.from({ length: rows }, (_, i) => cell(i)).join('')}</table>`;
    const whole = dom(html);
    fixDarkBackgrounds(whole);
    const sliced = dom(html);
    let pauses = 0;
    await fixDarkBackgroundsSliced(sliced, 0, async () => {
      pauses += 1;
    });
    expect(sliced.innerHTML).toBe(whole.innerHTML);
    expect(whole.innerHTML).not.toBe(dom(html).innerHTML);
    if (rows > 100) expect(pauses).toBeGreaterThan(4 * 8);
  });
});
