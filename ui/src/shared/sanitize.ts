// The one HTML sanitiser for mail a sender wrote: DOMPurify with the program's lists, links
// made to open outside, and remote loads parked until the reader allows them.
import createDOMPurify, { type DOMPurify } from 'dompurify';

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

// Sanitises sender HTML into a fragment's text, counting the remote loads it parked.
export function sanitizeMail(html: string, opts: SanitizeOptions = {}): Sanitized {
  const { body, blocked } = sanitizeToBody(html, opts);
  return { html: body.innerHTML, blocked };
}

// The text-only form: the sanitised HTML.
export function sanitizeHtml(html: string, opts: SanitizeOptions = {}): string {
  return sanitizeMail(html, opts).html;
}
