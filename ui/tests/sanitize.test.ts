import { describe, expect, it } from 'vitest';
import { sanitizeMail, sanitizeHtml, neutraliseCssUrls } from '../src/lib/sanitize';
import { buildBodyDocument, fixDarkBackgrounds, luminance } from '../src/lib/bodydoc';

const dom = (html: string) => {
  const d = document.createElement('div');
  d.innerHTML = html;
  return d;
};

describe('sanitiser', () => {
  it.each(['script', 'style', 'iframe', 'object', 'embed', 'form', 'link', 'meta', 'base'])(
    'drops <%s>',
    (tag) => {
      const out = sanitizeHtml(`<p>keep</p><${tag} src="x" href="y">inner</${tag}>`);
      expect(out).toContain('<p>keep</p>');
      expect(out.toLowerCase()).not.toContain(`<${tag}`);
    },
  );

  it.each([
    ['<img src="cid:a" onmouseover="x()" onerror="y()" onload="z()">', /on\w+=/],
    ['<div onclick="x()" onfocus="y()">t</div>', /on\w+=/],
    ['<a href="javascript:alert(1)">x</a>', /javascript:/i],
    ['<a href=" JaVaScRiPt:alert(1)">x</a>', /javascript:/i],
    ['<svg><a xlink:href="javascript:alert(1)"><text>x</text></a></svg>', /javascript:/i],
  ])('removes handlers and script addresses: %s', (html, bad) => {
    expect(sanitizeHtml(html)).not.toMatch(bad);
  });

  it('keeps data attributes and makes anchors open outside', () => {
    const d = dom(sanitizeHtml('<p data-x="1">a</p><a href="https://e.com" target="_self">l</a>'));
    expect(d.querySelector('p')!.getAttribute('data-x')).toBe('1');
    const a = d.querySelector('a')!;
    expect(a.getAttribute('target')).toBe('_blank');
    expect(a.getAttribute('rel')).toBe('noopener noreferrer nofollow');
    expect(a.getAttribute('href')).toBe('https://e.com');
  });

  it.each([
    ['<img src="http://h/a.png">', 'src', 1],
    ['<img src="HTTPS://h/a.png">', 'src', 1],
    ['<img src="//h/a.png">', 'src', 1],
    ['<img srcset="a.png 1x, https://h/b.png 2x">', 'srcset', 1],
    ['<table background="https://h/bg.png"><tr><td>x</td></tr></table>', 'background', 1],
    ['<video poster="https://h/p.png"></video>', 'poster', 1],
    ['<img src="cid:part1">', null, 0],
    ['<img src="data:image/png;base64,AAAA">', null, 0],
  ] as const)('parks remote loads: %s', (html, attr, count) => {
    const { html: out, blocked } = sanitizeMail(html);
    expect(blocked).toBe(count);
    if (attr) {
      const el = dom(out).querySelector(`[data-blocked-${attr}]`)!;
      expect(el).not.toBeNull();
      expect(el.hasAttribute(attr)).toBe(false);
    }
    // Allowed: nothing moves.
    expect(sanitizeMail(html, { allowRemote: true }).blocked).toBe(0);
  });

  it.each([
    '<div style="background:url(https://h/a.png)">x</div>',
    '<div style="background-image: URL( \'http://h/a.png\' )">x</div>',
    '<div style="background-image:image-set(&quot;https://h/a.png&quot; 1x)">x</div>',
    '<div style="background-image:-webkit-image-set(url(https://h/a.png) 1x)">x</div>',
    '<div style="background-image:\\75 rl(https://h/a.png)">x</div>',
  ])('neutralises CSS address functions: %s', (html) => {
    const { html: out, blocked } = sanitizeMail(html);
    expect(blocked).toBe(1);
    expect(out).not.toMatch(/h\/a\.png/);
    expect(out).toContain('none');
  });

  it('keeps non-address CSS functions', () => {
    expect(neutraliseCssUrls('color: rgb(1,2,3); background: linear-gradient(red, blue)').changed).toBe(false);
  });

  it.each([
    ['<svg><image href="https://h/a.png"/></svg>', 'data-blocked-href'],
    ['<svg><image xlink:href="https://h/a.png"/></svg>', 'data-blocked-xlink-href'],
    ['<svg><filter><feImage href="//h/a.png"/></filter></svg>', 'data-blocked-href'],
  ])('parks SVG hrefs: %s', (html, parked) => {
    const { html: out, blocked } = sanitizeMail(html);
    expect(out).not.toMatch(/[\s:]href="(https:)?\/\/h/);
    if (out.includes('h/a.png')) {
      expect(out).toContain(parked);
      expect(blocked).toBe(1);
    }
  });
});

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
