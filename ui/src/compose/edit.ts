// Editing helpers of the rich text editor: e-mail-safe tables, image widths, cleaned pastes.
import DOMPurify from 'dompurify';

export const TABLE_STYLE = 'border-collapse:collapse;width:100%;margin:10px 0;font-size:inherit';
export const TD_STYLE = 'border:1px solid #d8d5ce;padding:6px 9px;vertical-align:top';
export const TH_STYLE = `${TD_STYLE};background:#f4f3ef;text-align:left;font-weight:600`;

export function tableHtml(rows: number, cols: number): string {
  let body = '';
  for (let r = 0; r < rows; r++) {
    const tag = r === 0 ? 'th' : 'td';
    const style = r === 0 ? TH_STYLE : TD_STYLE;
    body += '<tr>' + `<${tag} style="${style}"><br></${tag}>`.repeat(cols) + '</tr>';
  }
  return `<table style="${TABLE_STYLE}"><tbody>${body}</tbody></table><p><br></p>`;
}

function newCell(doc: Document, header: boolean): HTMLTableCellElement {
  const c = doc.createElement(header ? 'th' : 'td');
  c.setAttribute('style', header ? TH_STYLE : TD_STYLE);
  c.innerHTML = '<br>';
  return c;
}

// The table cell holding a node, up to (not beyond) the editable root.
export function cellOf(node: Node | null, root: HTMLElement): HTMLTableCellElement | null {
  for (let n: Node | null = node; n && n !== root; n = n.parentNode) {
    if (n instanceof HTMLElement && (n.tagName === 'TD' || n.tagName === 'TH'))
      return n as HTMLTableCellElement;
  }
  return null;
}

const tableOf = (cell: HTMLTableCellElement) => cell.closest('table')!;
const rowsOf = (table: HTMLTableElement) => Array.from(table.querySelectorAll('tr'));

export function addRow(cell: HTMLTableCellElement) {
  const row = cell.parentElement as HTMLTableRowElement;
  const copy = row.ownerDocument.createElement('tr');
  for (let i = 0; i < row.cells.length; i++) copy.appendChild(newCell(row.ownerDocument, false));
  row.after(copy);
}

export function addColumn(cell: HTMLTableCellElement) {
  const idx = cell.cellIndex;
  for (const row of rowsOf(tableOf(cell))) {
    const at = row.cells[idx];
    const c = newCell(row.ownerDocument, at?.tagName === 'TH');
    if (at) at.after(c);
    else row.appendChild(c);
  }
}

export function deleteRow(cell: HTMLTableCellElement) {
  const table = tableOf(cell);
  if (rowsOf(table).length <= 1) table.remove();
  else cell.parentElement!.remove();
}

export function deleteColumn(cell: HTMLTableCellElement) {
  const table = tableOf(cell);
  const idx = cell.cellIndex;
  const rows = rowsOf(table);
  if ((rows[0]?.cells.length ?? 0) <= 1) {
    table.remove();
    return;
  }
  for (const row of rows) row.cells[idx]?.remove();
}

export const IMAGE_MIN = 24;
export const IMAGE_SLIDER_MAX = 600;

export function imageWidthBound(editorInnerWidth: number): number {
  return Math.max(60, editorInnerWidth - 28);
}

export function setImageWidth(img: HTMLImageElement, w: number, editorInnerWidth: number): number {
  const width = Math.round(Math.min(imageWidthBound(editorInnerWidth), Math.max(IMAGE_MIN, w)));
  img.style.width = `${width}px`;
  img.style.height = 'auto';
  img.setAttribute('width', String(width));
  img.removeAttribute('height');
  return width;
}

const PASTE_TAGS = [
  'p', 'br', 'div', 'span', 'b', 'strong', 'i', 'em', 'u', 's', 'a', 'ul', 'ol', 'li',
  'blockquote', 'code', 'pre', 'table', 'thead', 'tbody', 'tfoot', 'tr', 'td', 'th',
  'h1', 'h2', 'h3', 'h4',
];

// A pasted page keeps its structure and loses its look: tables and links get ours.
export function cleanPaste(html: string): string {
  const frag = DOMPurify.sanitize(html, {
    ALLOWED_TAGS: PASTE_TAGS,
    ALLOWED_ATTR: ['href', 'colspan', 'rowspan'],
    ALLOW_DATA_ATTR: false,
    RETURN_DOM_FRAGMENT: true,
  });
  if (!frag) return '';
  frag.querySelectorAll('table').forEach((t) => t.setAttribute('style', TABLE_STYLE));
  frag.querySelectorAll('td').forEach((c) => c.setAttribute('style', TD_STYLE));
  frag.querySelectorAll('th').forEach((c) => c.setAttribute('style', TH_STYLE));
  frag.querySelectorAll('a').forEach((a) => {
    a.setAttribute('target', '_blank');
    a.setAttribute('rel', 'noopener noreferrer');
  });
  const box = document.createElement('div');
  box.appendChild(frag);
  return box.innerHTML;
}

// The profile photo: the centred square of an image, 256 × 256, as a JPEG data URL.
export function squareCrop(w: number, h: number): { sx: number; sy: number; side: number } {
  const side = Math.min(w, h);
  return { sx: Math.floor((w - side) / 2), sy: Math.floor((h - side) / 2), side };
}

const BLOCKS = new Set([
  'ADDRESS', 'BLOCKQUOTE', 'DIV', 'DL', 'FIELDSET', 'FORM', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6',
  'HR', 'LI', 'OL', 'P', 'PRE', 'SECTION', 'TABLE', 'UL',
]);
const isBlock = (n: Node) => n instanceof Element && BLOCKS.has(n.tagName);
const isBr = (n: Node) => n instanceof Element && n.tagName === 'BR';

/**
 * Typing in the area's own inline content, beside a block such as a long quote, makes the
 * engine lay out every block after it again on each key (a second or more for a 500 KB
 * quote); inside a block of its own only the line is laid out. When the caret sits in such
 * a run, the run — up to and including the <br> that ends its line — moves into a <div>,
 * which renders the same lines. Answers the caret's place afterwards, or null when nothing
 * changed.
 */
export function blockAroundCaret(area: HTMLElement, node: Node, offset: number): { node: Node; offset: number } | null {
  const kids = Array.from(area.childNodes);
  if (!kids.some(isBlock)) return null;
  let at = offset;
  if (node !== area) {
    let top: Node | null = node;
    while (top && top.parentNode !== area) top = top.parentNode;
    if (!top || isBlock(top)) return null;
    at = kids.indexOf(top as ChildNode);
  }
  let start = at;
  while (start > 0 && !isBlock(kids[start - 1]!) && !isBr(kids[start - 1]!)) start -= 1;
  let end = at;
  while (end < kids.length && !isBlock(kids[end]!)) {
    end += 1;
    if (isBr(kids[end - 1]!)) break;
  }
  const div = area.ownerDocument.createElement('div');
  area.insertBefore(div, kids[start] ?? null);
  for (const n of kids.slice(start, end)) div.appendChild(n);
  if (!div.firstChild) div.appendChild(area.ownerDocument.createElement('br'));
  return node === area ? { node: div, offset: offset - start } : { node, offset };
}

// The engine's editing reads the whole content of the editable host around the caret on every
// key, so a long quote made each key cost in proportion to it. A quoted block becomes an
// island: not editable as part of the body, holding an editable host of its own. Typing in
// the body no longer reads the quote; the arrow keys and a click still move the caret into
// the quote and back.
const QUOTE = '[data-ququote]';
const QUOTE_HOST = 'data-quedit';

/** Turns the outermost quoted blocks under `root` into islands with their own editable host. */
export function islandQuotes(root: HTMLElement): void {
  for (const q of Array.from(root.querySelectorAll<HTMLElement>(QUOTE))) {
    if (q.parentElement?.closest(QUOTE) || q.hasAttribute('contenteditable')) continue;
    const host = root.ownerDocument.createElement('div');
    host.setAttribute(QUOTE_HOST, '');
    host.setAttribute('contenteditable', 'true');
    host.append(...Array.from(q.childNodes));
    q.setAttribute('contenteditable', 'false');
    q.append(host);
  }
}

/** The body's HTML as written: the islands' extra host and marks left out. */
export function editorHtml(root: HTMLElement): string {
  if (!root.querySelector(`[${QUOTE_HOST}]`)) return root.innerHTML;
  const copy = root.cloneNode(true) as HTMLElement;
  for (const host of Array.from(copy.querySelectorAll(`[${QUOTE_HOST}]`))) {
    const q = host.parentElement;
    if (q?.matches(QUOTE) && q.getAttribute('contenteditable') === 'false') q.removeAttribute('contenteditable');
    host.replaceWith(...Array.from(host.childNodes));
  }
  return copy.innerHTML;
}

/** The editable host that holds a node: a quote's own, else the body's. */
export function hostOf(node: Node | null, root: HTMLElement): HTMLElement {
  for (let n: Node | null = node; n && n !== root; n = n.parentNode) {
    if (n instanceof HTMLElement && n.hasAttribute(QUOTE_HOST)) return n;
  }
  return root;
}
