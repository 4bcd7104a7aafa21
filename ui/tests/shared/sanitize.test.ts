import { describe, expect, it } from 'vitest';
import {
  sanitizeMail,
  sanitizeHtml,
  neutraliseCssUrls,
  sanitizeToBody,
  sanitizeToBodySliced,
} from '../../src/shared/sanitize';
import { SLICING_CASES } from './slicing_cases';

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

describe('sanitiser in slices', () => {
  const all = SLICING_CASES;

  // Every unit size cuts the tree in other places; the result must be what one pass gives.
  it.each([1, 3, 50])('gives what one pass gives, cut every %i nodes', { timeout: 60_000 }, async (unitNodes) => {
    for (const html of all) {
      for (const allowRemote of [false, true]) {
        const once = sanitizeToBody(html, { allowRemote });
        const sliced = await sanitizeToBodySliced(html, { allowRemote }, { unitNodes, sliceMs: 0, pause: async () => {} });
        expect(sliced.body.innerHTML, html).toBe(once.body.innerHTML);
        expect(sliced.body.outerHTML.replace(/>[\s\S]*$/, '>')).toBe(once.body.outerHTML.replace(/>[\s\S]*$/, '>'));
        expect(sliced.blocked, html).toBe(once.blocked);
      }
    }
  });

  it('keeps the body element’s own attributes once', async () => {
    const html = '<body style="background:url(https://h/b.png)" bgcolor="#000"><div><p>a</p><p>b</p></div></body>';
    const once = sanitizeToBody(html);
    const sliced = await sanitizeToBodySliced(html, {}, { unitNodes: 1, sliceMs: 0, pause: async () => {} });
    expect(sliced.body.outerHTML).toBe(once.body.outerHTML);
    expect(sliced.blocked).toBe(1);
  });

  it('gives the thread back between slices of a big body', async () => {
    const html = '<div>' + '<p style="color:#222">a line of a long mail</p>'.repeat(300) + '</div>';
    let pauses = 0;
    const sliced = await sanitizeToBodySliced(html, {}, { unitNodes: 40, sliceMs: 0, pause: async () => void pauses++ });
    expect(pauses).toBeGreaterThan(5);
    expect(sliced.body.innerHTML).toBe(sanitizeToBody(html).body.innerHTML);
  });
});
