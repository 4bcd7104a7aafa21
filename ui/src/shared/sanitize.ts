// The one HTML sanitiser for mail a sender wrote: DOMPurify with the program's lists, links
// made to open outside, and remote loads parked until the reader allows them.
import createDOMPurify, { type DOMPurify } from 'dompurify';
import { SLICED_FROM_CHARS } from './sanitize_limits';
import { macrotask, timeSlices } from './macrotask';

export interface SanitizeOptions {
  // When false (the default), every remote load is moved aside and counted.
  allowRemote?: boolean;
}

export interface Sanitized {
  html: string;
  // Remote loads moved aside (each attribute or style counts once).
  blocked: number;
}

// Form controls too: never needed to read or quote mail, and a quoted one would be live in the editor.
const FORBID_TAGS = [
  'script', 'style', 'iframe', 'object', 'embed', 'form', 'link', 'meta', 'base',
  'input', 'button', 'textarea', 'select',
];
// Controls are never needed to read or quote mail, and a quoted one would be live in the editor.
const FORBID_CONTROLS = ['input', 'button', 'textarea', 'select'];
const FORBID_ATTR = ['onerror', 'onload', 'onclick'];
// Attributes that make the page fetch something.
const LOAD_ATTRS = ['src', 'srcset', 'background', 'poster'];
// SVG elements whose href loads a resource.
const SVG_LOADERS = new Set(['image', 'use', 'feimage']);
const SVG_NS = 'http://www.w3.org/2000/svg';
const XLINK_NS = 'http://www.w3.org/1999/xlink';

// "http:", "https:" or a scheme-relative "//" (backslashes count as slashes to a URL parser).
const REMOTE = /^[\s\u0000-\u001f]*(?:https?:|[\\/]{2})/i;

export function isRemoteUrl(v: string): boolean {
  return REMOTE.test(v);
}

// A srcset is remote when any of its candidates is.
function remoteSrcset(v: string): boolean {
  return v.split(',').some((c) => isRemoteUrl(c.trim()));
}

// CSS escapes (\75 rl, \u) resolved, so a disguised function name is still seen.
function unescapeCss(s: string): string {
  return s.replace(/\\([0-9a-f]{1,6})\s?|\\(.)/gi, (_m, hex: string | undefined, ch: string | undefined) =>
    hex ? String.fromCodePoint(Math.min(parseInt(hex, 16), 0x10ffff) || 0xfffd) : (ch ?? ''),
  );
}

// Every CSS function that can carry an address.
const URL_FN = /(?:-webkit-)?(?:url|image-set|image|cross-fade|src)\s*\(/gi;

// Replaces each URL-bearing function (with its balanced argument list) by `none`.
// Returns the new text and whether anything was replaced.
export function neutraliseCssUrls(style: string): { css: string; changed: boolean } {
  const s = unescapeCss(style);
  let out = '';
  let i = 0;
  let changed = false;
  URL_FN.lastIndex = 0;
  for (let m = URL_FN.exec(s); m; m = URL_FN.exec(s)) {
    // A function name must start a token (not the tail of another identifier).
    const prev = m.index > 0 ? s[m.index - 1]! : ' ';
    if (/[\w-]/.test(prev)) continue;
    let j = m.index + m[0].length;
    let depth = 1;
    let quote = '';
    for (; j < s.length && depth > 0; j++) {
      const c = s[j]!;
      if (quote) {
        if (c === quote) quote = '';
      } else if (c === '"' || c === "'") quote = c;
      else if (c === '(') depth++;
      else if (c === ')') depth--;
    }
    out += s.slice(i, m.index) + 'none';
    i = j;
    changed = true;
    URL_FN.lastIndex = j;
  }
  return changed ? { css: out + s.slice(i), changed } : { css: style, changed: false };
}

let purifier: DOMPurify | null = null;
let current = { allowRemote: false, blocked: 0 };

function instance(): DOMPurify {
  if (purifier) return purifier;
  const p = createDOMPurify(window);
  p.addHook('afterSanitizeAttributes', (node) => {
    const el = node as Element;
    if (!el.tagName) return;
    // Every event handler and script address goes, whatever DOMPurify let through.
    // Backwards by index: removing an attribute shifts only those after it.
    const attrs = el.attributes;
    for (let k = attrs.length - 1; k >= 0; k--) {
      const a = attrs[k]!;
      // A script address needs a colon: values without one skip the normalising.
      const raw = a.value;
      const v = raw.includes(':') ? raw.replace(/[\s\u0000-\u001f]/g, '').toLowerCase() : '';
      if (a.name.toLowerCase().startsWith('on') || v.startsWith('javascript:') || v.startsWith('vbscript:')) {
        el.removeAttributeNode(a);
      }
    }
    const tag = el.tagName.toLowerCase();
    if (tag === 'a' || tag === 'area') {
      el.setAttribute('target', '_blank');
      el.setAttribute('rel', 'noopener noreferrer nofollow');
    }
    // Nothing left that could load: most elements of a long mail end here.
    if (current.allowRemote || attrs.length === 0) return;
    for (const name of LOAD_ATTRS) {
      const v = el.getAttribute(name);
      if (v === null) continue;
      if (name === 'srcset' ? remoteSrcset(v) : isRemoteUrl(v)) {
        el.setAttribute(`data-blocked-${name}`, v);
        el.removeAttribute(name);
        current.blocked++;
      }
    }
    if (el.namespaceURI === SVG_NS && SVG_LOADERS.has(el.localName.toLowerCase())) {
      for (const [ns, name, parked] of [
        [null, 'href', 'data-blocked-href'],
        [XLINK_NS, 'href', 'data-blocked-xlink-href'],
      ] as const) {
        const v = el.getAttributeNS(ns, name);
        if (v !== null && isRemoteUrl(v)) {
          el.setAttribute(parked, v);
          el.removeAttributeNS(ns, name);
          current.blocked++;
        }
      }
    }
    const style = el.getAttribute('style');
    if (style !== null && /[(\\]/.test(style)) {
      const { css, changed } = neutraliseCssUrls(style);
      if (changed) {
        el.setAttribute('style', css);
        current.blocked++;
      }
    }
  });
  purifier = p;
  return p;
}

const CONFIG = {
  FORBID_TAGS,
  FORBID_ATTR,
  ALLOW_DATA_ATTR: true,
  WHOLE_DOCUMENT: false,
  ADD_ATTR: ['target'],
};

// Sanitises into a detached <body> element, for callers that walk the result further.
export function sanitizeToBody(html: string, opts: SanitizeOptions = {}): { body: HTMLElement; blocked: number } {
  const p = instance();
  current = { allowRemote: opts.allowRemote === true, blocked: 0 };
  try {
    const body = p.sanitize(html, { ...CONFIG, RETURN_DOM: true }) as HTMLElement;
    return { body, blocked: current.blocked };
  } finally {
    current = { allowRemote: false, blocked: 0 };
  }
}

export { SLICED_FROM_CHARS };

export interface SliceOptions {
  // Nodes handed to the sanitiser at once (a subtree larger than this is split).
  unitNodes?: number;
  // Time in one slice before the thread is given back.
  sliceMs?: number;
  // How the thread is given back; the default waits for a macrotask.
  pause?: () => Promise<void>;
  // Characters the parser is fed at once (by default sized by time).
  parseChars?: number;
}

// Elements whose children are never sanitised apart from them: their checks read their
// content, they hold raw text, or their children follow foreign-content rules.
const WHOLE_TAGS = new Set([
  'template', 'noscript', 'noembed', 'noframes', 'xmp', 'iframe', 'plaintext', 'script', 'style',
  'textarea', 'title', 'select', 'option', 'optgroup',
]);
const HTML_NS = 'http://www.w3.org/1999/xhtml';

// Whether this engine's parser takes a document's markup in pieces (an inert document's
// open/write/close) and builds the tree it builds from the whole; checked once.
let piecesWork: boolean | null = null;
function parsesInPieces(): boolean {
  if (piecesWork !== null) return piecesWork;
  try {
    const d = document.implementation.createHTMLDocument('');
    d.open();
    d.write('<p title="a');
    d.write('b">c&am');
    d.write('p;d</p><!-');
    d.write('-e-->');
    d.close();
    piecesWork = d.body?.innerHTML === '<p title="ab">c&amp;d</p><!--e-->';
  } catch {
    piecesWork = false;
  }
  return piecesWork;
}

// Where a piece of `html` starting at `from` may end, near `from + size`: after a tag's `>`
// where there is one, never inside a surrogate pair or a CR LF.
function cutAt(html: string, from: number, size: number): number {
  let end = Math.min(html.length, from + size);
  if (end >= html.length) return html.length;
  const gt = html.lastIndexOf('>', end - 1);
  if (gt > from) end = gt + 1;
  const c = html.charCodeAt(end - 1);
  if ((c >= 0xd800 && c <= 0xdbff) || c === 0x0d) end--;
  return end > from ? end : Math.min(html.length, from + size + 1);
}

// The markup parsed into an inert document (no scripts run, nothing loads), the parser fed
// in pieces sized by time with the thread given back between them; the same tree as
// DOMParser's in one call, which is used where the engine cannot take pieces.
async function parseSliced(
  html: string,
  sliceMs: number,
  pause: () => Promise<void>,
  fixed?: number,
): Promise<Document> {
  if (!parsesInPieces()) return new DOMParser().parseFromString(html, 'text/html');
  const doc = document.implementation.createHTMLDocument('');
  doc.open();
  let size = fixed ?? 16_384;
  for (let i = 0; i < html.length; ) {
    const t0 = performance.now();
    const end = cutAt(html, i, size);
    doc.write(html.slice(i, end));
    const chars = end - i;
    i = end;
    const spent = Math.max(performance.now() - t0, 0.1);
    if (fixed === undefined) size = Math.max(1024, Math.min(size * 2, Math.floor((chars * sliceMs) / spent)));
    if (i < html.length) await pause();
  }
  doc.close();
  return doc;
}

// The node counts of every subtree, in one walk without recursion, giving the thread back
// whenever a slice has taken `sliceMs` (a body of many thousands of nodes takes tens of ms).
async function subtreeSizes(root: Node, sliceMs: number, pause: () => Promise<void>): Promise<Map<Node, number>> {
  const sizes = new Map<Node, number>();
  const order: Node[] = [];
  const stack: Node[] = [root];
  const slice = timeSlices(sliceMs, pause);
  while (stack.length) {
    if (order.length % 1024 === 0) await slice();
    const n = stack.pop()!;
    order.push(n);
    for (let c = n.firstChild; c; c = c.nextSibling) stack.push(c);
  }
  for (let i = order.length - 1; i >= 0; i--) {
    if (i % 1024 === 0) await slice();
    const n = order[i]!;
    let size = 1;
    for (let c = n.firstChild; c; c = c.nextSibling) size += sizes.get(c)!;
    sizes.set(n, size);
  }
  return sizes;
}

// An element whose children may go to the sanitiser without it: its own checks do not read
// its content once it has element children, and its children's depend only on its namespace.
function splittable(n: Node): n is Element {
  if (n.nodeType !== Node.ELEMENT_NODE) return false;
  const el = n as Element;
  return el.namespaceURI === HTML_NS && !WHOLE_TAGS.has(el.localName) && el.firstElementChild !== null;
}

// A group of siblings sanitised in one body must not lean on the others for the check that
// a body without elements whose text and markup both look like tags is unsafe.
function safeGroup(nodes: Node[]): boolean {
  if (nodes.some((n) => n.nodeType === Node.ELEMENT_NODE)) return true;
  return !(nodes.some((n) => n.nodeType === Node.COMMENT_NODE) && nodes.some((n) => /</.test(n.textContent ?? '')));
}

type Step = { run: Node[] } | { big: Element };

// The children of `parent` as runs of small siblings and big splittable ones; null when a
// run cannot be sanitised on its own.
function plan(parent: Node, sizes: Map<Node, number>, unit: number): Step[] | null {
  const steps: Step[] = [];
  let run: Node[] = [];
  let runSize = 0;
  const flush = () => {
    if (run.length) steps.push({ run });
    run = [];
    runSize = 0;
  };
  for (let c = parent.firstChild; c; c = c.nextSibling) {
    const size = sizes.get(c)!;
    if (size > unit && splittable(c)) {
      flush();
      steps.push({ big: c });
      continue;
    }
    if (runSize + size > unit && run.some((n) => n.nodeType === Node.ELEMENT_NODE)) flush();
    run.push(c);
    runSize += size;
  }
  flush();
  return steps.every((s) => !('run' in s) || safeGroup(s.run)) ? steps : null;
}

// The same result as `sanitizeToBody`, with the page's thread given back between slices.
// The body is parsed once as the sanitiser parses it; then its element tree is handed over in
// pieces, each inside a bare body: an element first on its own (its checks do not depend on
// its children), then its children in runs. Every node so meets the same checks in the same
// context as in one pass. A body that cannot be cut so goes through in one pass.
export async function sanitizeToBodySliced(
  html: string,
  opts: SanitizeOptions = {},
  slicing: SliceOptions = {},
): Promise<{ body: HTMLElement; blocked: number }> {
  if (html.length < SLICED_FROM_CHARS && slicing.unitNodes === undefined && slicing.parseChars === undefined) return sanitizeToBody(html, opts);
  const unit = slicing.unitNodes ?? 400;
  const sliceMs = slicing.sliceMs ?? 12;
  const pause = slicing.pause ?? macrotask;
  const allowRemote = opts.allowRemote === true;

  const doc = await parseSliced(html, sliceMs, pause, slicing.parseChars);
  const src = doc.getElementsByTagName('body')[0];
  if (!src || !src.firstElementChild) return sanitizeToBody(html, opts);
  const lead = /^[\r\n\t ]+/.exec(html);
  if (lead) src.insertBefore(doc.createTextNode(lead[0]), src.firstChild);
  const sizes = await subtreeSizes(src, sliceMs, pause);
  const rootPlan = plan(src, sizes, unit);
  if (!rootPlan) return sanitizeToBody(html, opts);

  const p = instance();
  let blocked = 0;
  const purify = (container: HTMLElement): HTMLElement => {
    current = { allowRemote, blocked: 0 };
    try {
      return p.sanitize(container, { ...CONFIG, RETURN_DOM: true }) as HTMLElement;
    } finally {
      blocked += current.blocked;
      current = { allowRemote: false, blocked: 0 };
    }
  };
  const bare = () => doc.createElement('body');
  const moveAll = (from: Node, to: Node) => {
    while (from.firstChild) to.appendChild(from.firstChild);
  };

  // The root alone, with its attributes: its result is the body handed back.
  const out = purify(src.cloneNode(false) as HTMLElement);
  const stack: { steps: Step[]; i: number; into: Node }[] = [{ steps: rootPlan, i: 0, into: out }];
  const slice = timeSlices(sliceMs, pause);
  while (stack.length) {
    const top = stack[stack.length - 1]!;
    if (top.i >= top.steps.length) {
      stack.pop();
      continue;
    }
    const step = top.steps[top.i++]!;
    if ('run' in step) {
      const box = bare();
      for (const n of step.run) box.appendChild(n);
      moveAll(purify(box), top.into);
    } else {
      const el = step.big;
      const children = plan(el, sizes, unit);
      let only: ChildNode | null = null;
      const before = blocked;
      if (children) {
        const box = bare();
        box.appendChild(el.cloneNode(false));
        const kept = purify(box);
        only = kept.firstChild === kept.lastChild ? kept.firstChild : null;
      }
      if (only && only.nodeType === Node.ELEMENT_NODE && (only as Element).localName === el.localName) {
        top.into.appendChild(only);
        stack.push({ steps: children!, i: 0, into: only });
      } else {
        blocked = before;
        // Removed (its content may move up) or not cut: the element and its subtree at once.
        const whole = bare();
        whole.appendChild(el);
        moveAll(purify(whole), top.into);
      }
    }
    await slice();
  }
  return { body: out, blocked };
}

// Sanitises sender HTML into a fragment's text, counting the remote loads it parked.
export function sanitizeMail(html: string, opts: SanitizeOptions = {}): Sanitized {
  const { body, blocked } = sanitizeToBody(html, opts);
  return { html: body.innerHTML, blocked };
}

// The text-only form: the sanitised HTML.
export function sanitizeHtml(html: string, opts: SanitizeOptions = {}): string {
  return sanitizeMail(html, opts).html;
}
