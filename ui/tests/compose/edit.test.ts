import { describe, expect, it } from 'vitest';
import {
  blockAroundCaret,
  addColumn,
  addRow,
  cellOf,
  cleanPaste,
  deleteColumn,
  deleteRow,
  editorHtml,
  hostOf,
  islandQuotes,
  setImageWidth,
  squareCrop,
  tableHtml,
  TD_STYLE,
  TH_STYLE,
} from '../../src/compose/edit';

function editor(html: string): HTMLDivElement {
  const d = document.createElement('div');
  d.innerHTML = html;
  document.body.replaceChildren(d);
  return d;
}
const shape = (root: HTMLElement) =>
  Array.from(root.querySelectorAll('tr')).map((r) => Array.from(r.cells).map((c) => c.tagName).join(''));

describe('tables', () => {
  it('a new table has a header row and a paragraph below', () => {
    const root = editor(tableHtml(3, 3));
    expect(shape(root)).toEqual(['THTHTH', 'TDTDTD', 'TDTDTD']);
    expect(root.querySelector('th')!.getAttribute('style')).toBe(TH_STYLE);
    expect(root.lastElementChild!.outerHTML).toBe('<p><br></p>');
  });

  it('"+ Column" on a header cell adds a header cell above data cells', () => {
    const root = editor(tableHtml(2, 2));
    addColumn(root.querySelector('th')!);
    expect(shape(root)).toEqual(['THTHTH', 'TDTDTD']);
    expect(root.querySelectorAll('tr')[1]!.cells[1]!.getAttribute('style')).toBe(TD_STYLE);
  });

  it('"+ Row" adds empty data cells below', () => {
    const root = editor(tableHtml(2, 2));
    addRow(root.querySelector('th')!);
    expect(shape(root)).toEqual(['THTH', 'TDTD', 'TDTD']);
  });

  it.each([
    ['− Row on a one-row table', tableHtml(1, 2), deleteRow, null],
    ['− Row', tableHtml(2, 2), deleteRow, ['TDTD']],
    ['− Column on a one-column table', tableHtml(2, 1), deleteColumn, null],
    ['− Column', tableHtml(2, 2), deleteColumn, ['TH', 'TD']],
  ])('%s', (_n, html, op, want) => {
    const root = editor(html);
    op(root.querySelector('th')!);
    if (want === null) expect(root.querySelector('table')).toBeNull();
    else expect(shape(root)).toEqual(want);
  });

  it('finds the cell around the caret, never beyond the editor', () => {
    const root = editor(tableHtml(1, 1));
    const th = root.querySelector('th')!;
    expect(cellOf(th.firstChild, root)).toBe(th);
    expect(cellOf(root, root)).toBeNull();
  });
});

describe('image width', () => {
  it.each([
    [10, 500, 24],
    [300.4, 500, 300],
    [900, 500, 472],
    [900, 40, 60],
  ])('width %d in a %d px editor becomes %d', (w, inner, want) => {
    const img = document.createElement('img');
    img.setAttribute('height', '50');
    expect(setImageWidth(img, w, inner)).toBe(want);
    expect(img.style.width).toBe(`${want}px`);
    expect(img.getAttribute('width')).toBe(String(want));
    expect(img.hasAttribute('height')).toBe(false);
  });
});

describe('pasting', () => {
  it('keeps structure and drops looks, images and scripts', () => {
    const out = cleanPaste(
      '<style>b{}</style><h2 class="x" style="color:red">T</h2><p><font face="Comic">f</font> <b data-x="1">bold</b></p>' +
        '<ul><li>i</li></ul><a href="https://x.org" onclick="evil()">l</a><img src="y.png"><script>evil()</script>' +
        '<table class="t"><tr><th>h</th></tr><tr><td colspan="2" style="color:red">d</td></tr></table>',
    );
    const d = editor(out);
    expect(d.querySelector('script,style,img,font,[class],[data-x],[onclick]')).toBeNull();
    expect(d.querySelector('h2')!.getAttribute('style')).toBeNull();
    expect(d.querySelector('b')!.textContent).toBe('bold');
    expect(d.querySelector('ul li')).not.toBeNull();
    const a = d.querySelector('a')!;
    expect([a.getAttribute('href'), a.target, a.rel]).toEqual(['https://x.org', '_blank', 'noopener noreferrer']);
    expect(d.querySelector('td')!.getAttribute('style')).toBe(TD_STYLE);
    expect(d.querySelector('td')!.getAttribute('colspan')).toBe('2');
    expect(d.querySelector('th')!.getAttribute('style')).toBe(TH_STYLE);
  });
});

describe('profile photo crop', () => {
  it.each([
    [400, 300, { sx: 50, sy: 0, side: 300 }],
    [300, 500, { sx: 0, sy: 100, side: 300 }],
  ])('%d×%d', (w, h, want) => expect(squareCrop(w, h)).toEqual(want));
});

describe('blockAroundCaret', () => {
  const Q = '<div data-ququote="1">quote</div>';
  // [name, html, caret: [path of child indexes from the area, offset] , html after, caret text]
  it.each([
    ['caret before the blank lines of a reply', `<br><br>${Q}`, [[], 0], `<div><br></div><br>${Q}`],
    ['caret in text before the signature', `Hi<br><br>${Q}`, [[0], 1], `<div>Hi<br></div><br>${Q}`],
    ['caret in bold text, the line taken whole', `a<b>bc</b><br>${Q}`, [[1, 0], 1], `<div>a<b>bc</b><br></div>${Q}`],
    ['caret right before the quote', `<br>${Q}`, [[], 1], `<br><div><br></div>${Q}`],
    ['caret in the line after the quote', `${Q}tail`, [[1], 2], `${Q}<div>tail</div>`],
  ] as const)('%s', (_name, html, [path, offset], after) => {
    const area = document.createElement('div');
    area.innerHTML = html;
    let node: Node = area;
    for (const i of path) node = node.childNodes[i]!;
    const at = blockAroundCaret(area, node, offset);
    expect(area.innerHTML).toBe(after);
    expect(at).not.toBeNull();
    // The caret is still inside the new block.
    expect(area.querySelector(':scope > div:not([data-ququote])')!.contains(at!.node)).toBe(true);
  });

  it.each([
    ['inside a block already', `<div>x</div>${Q}`, [0, 0]],
    ['no block anywhere (a plain new message)', 'a<br>b', [0, 1]],
  ] as const)('leaves alone: %s', (_name, html, [i, offset]) => {
    const area = document.createElement('div');
    area.innerHTML = html;
    const node = area.childNodes[i]!.firstChild ?? area.childNodes[i]!;
    expect(blockAroundCaret(area, node, offset)).toBeNull();
    expect(area.innerHTML).toBe(html);
  });
});

describe('quote islands', () => {
  const REPLY =
    '<div>Hi</div><br><div data-qusig="1">Sam</div><br><br><div data-ququote="1" style="color:#6B6B72">' +
    'On 1 May, Ann wrote:<br><br><p>Old <b>text</b></p><div data-ququote="1">older</div></div>';
  it.each([
    ['a reply', REPLY],
    ['a forward', '<p>fyi</p><div data-ququote="1"><br><br>---------- Forwarded message ----------<br>body</div>'],
    ['two quotes side by side', '<div data-ququote="1">a</div>mid<div data-ququote="1">b</div>'],
    ['a quote inside a list item', '<ul><li><div data-ququote="1">x &amp; y</div></li></ul>'],
    ['no quote', '<p>plain &lt;text&gt;</p>'],
    ['an empty quote', '<div data-ququote="1"></div>'],
  ])('%s reads back as written', (_name, html) => {
    const root = editor(html);
    const before = root.innerHTML;
    islandQuotes(root);
    islandQuotes(root); // a second pass changes nothing
    expect(editorHtml(root)).toBe(before);
    for (const q of Array.from(root.querySelectorAll('[data-ququote]'))) {
      const outer = !q.parentElement?.closest('[data-ququote]');
      expect(q.getAttribute('contenteditable')).toBe(outer ? 'false' : null);
    }
  });

  it('only the outermost quote gets a host, and the caret finds the host it is in', () => {
    const root = editor(REPLY);
    islandQuotes(root);
    const hosts = root.querySelectorAll('[data-quedit]');
    expect(hosts).toHaveLength(1);
    expect(hosts[0]!.getAttribute('contenteditable')).toBe('true');
    expect(hosts[0]!.textContent).toContain('older');
    expect(hostOf(root.querySelector('b')!.firstChild, root)).toBe(hosts[0]);
    expect(hostOf(root.querySelector('[data-qusig]')!.firstChild, root)).toBe(root);
    expect(hostOf(document.body, root)).toBe(root);
  });

  it('text typed into the quote is kept when read back', () => {
    const root = editor(REPLY);
    islandQuotes(root);
    root.querySelector('[data-quedit] p')!.append(' and new');
    expect(editorHtml(root)).toContain('<p>Old <b>text</b> and new</p>');
    expect(editorHtml(root)).not.toMatch(/contenteditable|data-quedit/);
  });
});
