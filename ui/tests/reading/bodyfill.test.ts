import { describe, expect, it } from 'vitest';
import { fillBody } from '../../src/reading/bodyfill';

const body = (html: string) => {
  const d = document.implementation.createHTMLDocument('');
  d.body.innerHTML = html;
  return d.body;
};

// A clock that moves on by `step` ms each time it is read: every slice looks expensive, so
// the batches stay small and big elements are split.
const ticking = (step: number) => {
  let t = 0;
  return () => (t += step);
};

const paras = (n: number) => Array.from({ length: n }, (_, i) => `<p style="color:#222">words <b>${i}</b></p>`).join('');
const nested = (depth: number) => '<div>'.repeat(depth) + 'deep' + '</div>'.repeat(depth);

describe('filling the frame in slices', () => {
  it.each([
    ['empty', ''],
    ['text only', 'just text &amp; more'],
    ['many paragraphs', paras(500)],
    ['one table around everything', `<table class="t" style="width:100%"><tbody>${'<tr><td>cell <i>x</i></td></tr>'.repeat(300)}</tbody></table>`],
    ['deep nesting', nested(400) + '<p>after</p>'],
    ['comments and whitespace', '<!-- a -->\n  <p>x</p>\n<!-- b --> tail'],
    ['pre, template and svg moved whole', `<pre class="plain">${'line\n'.repeat(200)}</pre><template><p>t</p></template><svg><g><rect width="1"></rect></g></svg>${paras(50)}`],
    ['attributes kept on split elements', `<div id="a" data-x="1" style="color:red"><section title="s">${paras(200)}</section></div>`],
  ])('%s: the same tree as the source', async (_name, html) => {
    const expected = body(html).innerHTML;
    for (const step of [0.01, 3, 50]) {
      const target = document.implementation.createHTMLDocument('');
      let pauses = 0;
      const done = await fillBody(body(html), target.body, {
        sliceMs: 8,
        now: ticking(step),
        pause: async () => void pauses++,
      });
      expect(done).toBe(true);
      expect(target.body.innerHTML, `step ${step}`).toBe(expected);
      if (step === 50 && html.length > 5000) expect(pauses).toBeGreaterThan(10);
    }
  });

  it('stops when no longer wanted, keeping what it moved', async () => {
    const target = document.implementation.createHTMLDocument('');
    let slices = 0;
    const done = await fillBody(body(paras(300)), target.body, {
      now: ticking(50),
      pause: async () => void slices++,
      live: () => slices < 3,
    });
    expect(done).toBe(false);
    const n = target.body.querySelectorAll('p').length;
    expect(n).toBeGreaterThan(0);
    expect(n).toBeLessThan(300);
  });

  it('lays out after every slice', async () => {
    const target = document.implementation.createHTMLDocument('');
    let settles = 0;
    let pauses = 0;
    await fillBody(body(paras(300)), target.body, {
      now: ticking(50),
      settle: () => void settles++,
      pause: async () => void pauses++,
    });
    expect(settles).toBe(pauses + 1);
  });
});
