// Builds the document a message body is drawn in: sanitised, dark backgrounds made light,
// wrapped with the reader's font and a fixed light page.
import { sanitizeToBody } from './sanitize';

// Luminance 0..1 of the accepted colour forms; null for anything else.
export function luminance(raw: string | null | undefined): number | null {
  if (!raw) return null;
  const v = raw.trim().toLowerCase();
  if (v === 'black') return 0;
  if (v === 'white') return 1;
  let r: number, g: number, b: number;
  let m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/.exec(v);
  if (m) {
    [r, g, b] = [m[1]!, m[2]!, m[3]!].map((h) => parseInt(h + h, 16)) as [number, number, number];
  } else if ((m = /^#([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/.exec(v))) {
    [r, g, b] = [m[1]!, m[2]!, m[3]!].map((h) => parseInt(h, 16)) as [number, number, number];
  } else if ((m = /^rgba?\(\s*([\d.]+)%?\s*[,\s]\s*([\d.]+)%?\s*[,\s]\s*([\d.]+)%?/.exec(v))) {
    [r, g, b] = [m[1]!, m[2]!, m[3]!].map((n) => Math.min(255, Number(n))) as [number, number, number];
  } else {
    return null;
  }
  return (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255;
}

// Inline declarations by property name (last one wins), read as the sender wrote them.
function declarations(el: Element): Map<string, string> {
  const out = new Map<string, string>();
  const style = el.getAttribute('style');
  if (!style) return out;
  for (const part of style.split(';')) {
    const c = part.indexOf(':');
    if (c < 0) continue;
    out.set(part.slice(0, c).trim().toLowerCase(), part.slice(c + 1).replace(/!important/i, '').trim());
  }
  return out;
}

function textLum(el: Element): number | null {
  return luminance(declarations(el).get('color'));
}

function bgLum(el: Element): number | null {
  const d = declarations(el);
  const bg = d.get('background-color') ?? d.get('background')?.split(/\s+/)[0];
  return luminance(bg) ?? luminance(el.getAttribute('bgcolor'));
}

function removeDecls(el: Element, names: string[]) {
  const style = el.getAttribute('style');
  if (style === null) return;
  const kept = style
    .split(';')
    .filter((p) => {
      const c = p.indexOf(':');
      return c < 0 ? p.trim() !== '' : !names.includes(p.slice(0, c).trim().toLowerCase());
    })
    .join(';');
  if (kept.trim()) el.setAttribute('style', kept);
  else el.removeAttribute('style');
}

// Elements in document order, without recursion (mail nests deeply).
function preorder(root: Element): Element[] {
  const out: Element[] = [];
  const stack: Element[] = [root];
  while (stack.length) {
    const el = stack.pop()!;
    out.push(el);
    for (let c = el.lastElementChild; c; c = c.previousElementSibling) stack.push(c);
  }
  return out;
}

// Dark backgrounds made readable on the light page, in two linear walks:
// 1. bottom-up, carrying "light text below": a dark background with no light text in or
//    under it loses its background;
// 2. top-down, carrying the nearest background: light text over a light (or no)
//    background loses its colour.
export function fixDarkBackgrounds(root: Element): void {
  const order = preorder(root);
  const lightBelow = new Map<Element, boolean>();
  for (let i = order.length - 1; i >= 0; i--) {
    const el = order[i]!;
    let light = (textLum(el) ?? 0) > 0.6;
    for (let c = el.firstElementChild; c && !light; c = c.nextElementSibling) light = lightBelow.get(c) === true;
    lightBelow.set(el, light);
    if (el === root) continue;
    const bg = bgLum(el);
    if (bg !== null && bg < 0.4 && !light) {
      removeDecls(el, ['background', 'background-color']);
      el.removeAttribute('bgcolor');
    }
  }
  const nearestBg = new Map<Element, number>();
  for (const el of order) {
    const own = el === root ? null : bgLum(el);
    const parent = el.parentElement;
    const inherited = parent && nearestBg.has(parent) ? nearestBg.get(parent)! : 1;
    const bg = own ?? inherited;
    nearestBg.set(el, bg);
    if (el !== root && (textLum(el) ?? 0) > 0.6 && bg > 0.4) removeDecls(el, ['color']);
  }
}

export interface BodyInput {
  html?: string;
  text?: string;
  fontPx?: number;
  fontFamily?: string;
  allowRemote?: boolean;
}

export const SYSTEM_FONT = '-apple-system, "Segoe UI", system-ui, sans-serif';

const escapeText = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');

// The whole document for the body frame and the number of remote loads blocked in it.
export function buildBodyDocument(input: BodyInput): { doc: string; blocked: number } {
  const html = input.html ?? '';
  const source = html.trim() ? html : `<pre class="plain">${escapeText(input.text ?? '')}</pre>`;
  const { body, blocked } = sanitizeToBody(source, { allowRemote: input.allowRemote === true });
  fixDarkBackgrounds(body);
  // Links stay in the frame: a frame without pop-ups drops a new-window click unseen, while
  // following a link in place is what the window's navigation policy catches (the frame
  // itself never moves; web and mail addresses open with the desktop).
  for (const a of Array.from(body.querySelectorAll('a[target], area[target]'))) a.setAttribute('target', '_self');
  const font = `${input.fontPx ?? 14}px/1.7 ${input.fontFamily ?? SYSTEM_FONT}`;
  const css = [
    ':root{color-scheme:only light}',
    'html,body{margin:0;padding:0}',
    `body{font:${font};color:#1a1916;background:#ffffff;overflow-wrap:break-word;word-break:break-word;padding:4px 2px}`,
    'a{color:#c2410c}',
    'img{max-width:100%!important;height:auto}',
    'table{max-width:100%!important}',
    'pre.plain{white-space:pre-wrap;font:inherit;margin:0}',
    'blockquote{border-left:2px solid #d8d5ce;margin:12px 0;padding-left:14px;color:#5c5a54}',
    'ul,ol{margin:8px 0;padding-left:26px}',
    'li{margin:3px 0}',
  ].join('\n');
  const doc =
    '<!doctype html><html><head><meta charset="utf-8">' +
    '<meta name="referrer" content="no-referrer"><base target="_self">' +
    `<style>${css}</style></head><body>${body.innerHTML}</body></html>`;
  return { doc, blocked };
}

// Reading settings → font size and family.
export function readerFontPx(setting: string | null | undefined): number {
  return setting === 'small' ? 13 : setting === 'large' ? 16.5 : 14.5;
}

export function readerFontFamily(setting: string | null | undefined): string {
  if (setting === 'serif') return 'Georgia, "Times New Roman", serif';
  if (setting === 'mono') return '"SF Mono", "Cascadia Code", Consolas, ui-monospace, monospace';
  return SYSTEM_FONT;
}
