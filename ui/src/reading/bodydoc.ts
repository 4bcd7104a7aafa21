// The document a message body is drawn in: dark backgrounds made light, wrapped with the
// reader's font and a fixed light page. The sanitising half is in bodybuild.ts, loaded with
// the first body shown (it carries the sanitiser).
import { timeSlices } from '../shared/macrotask';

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

// The text and background luminance of one element, from one read of its inline style
// (last declaration wins, as the sender wrote it) and, for the background, its bgcolor.
function lums(el: Element): { text: number | null; bg: number | null } {
  let color: string | undefined;
  let bgColor: string | undefined;
  let background: string | undefined;
  const style = el.getAttribute('style');
  if (style) {
    for (const part of style.split(';')) {
      const c = part.indexOf(':');
      if (c < 0) continue;
      const name = part.slice(0, c).trim().toLowerCase();
      if (name !== 'color' && name !== 'background-color' && name !== 'background') continue;
      const value = part.slice(c + 1).replace(/!important/i, '').trim();
      if (name === 'color') color = value;
      else if (name === 'background-color') bgColor = value;
      else background = value;
    }
  }
  const bg = bgColor ?? background?.split(/\s+/)[0];
  return { text: luminance(color), bg: luminance(bg) ?? luminance(el.getAttribute('bgcolor')) };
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

// Dark backgrounds made readable on the light page, in two linear walks over the elements
// in document order (each element's style read once, parents found by index):
// 1. bottom-up, carrying "light text below": a dark background with no light text in or
//    under it loses its background;
// 2. top-down, carrying the nearest background: light text over a light (or no)
//    background loses its colour.
export function fixDarkBackgrounds(root: Element): void {
  for (const _ of darkBackgroundWalks(root));
}

// The same walks, pausing whenever a slice has taken `sliceMs`: a big body is fixed without
// holding the page's thread. Nothing else may change the tree meanwhile.
export async function fixDarkBackgroundsSliced(root: Element, sliceMs: number, pause: () => Promise<void>): Promise<void> {
  const slice = timeSlices(sliceMs, pause);
  for (const _ of darkBackgroundWalks(root)) await slice();
}

// How many elements a walk takes between two chances to pause.
const WALK_STEP = 256;

function* darkBackgroundWalks(root: Element): Generator<void, void, void> {
  // Document order without recursion (mail nests deeply), with each element's parent.
  const els: Element[] = [];
  const parent: number[] = [];
  const stack: Element[] = [root];
  const stackParent: number[] = [-1];
  while (stack.length) {
    if (els.length % WALK_STEP === 0) yield;
    const el = stack.pop()!;
    const i = els.length;
    els.push(el);
    parent.push(stackParent.pop()!);
    for (let c = el.lastElementChild; c; c = c.previousElementSibling) {
      stack.push(c);
      stackParent.push(i);
    }
  }
  const n = els.length;
  const text: (number | null)[] = new Array(n);
  const bg: (number | null)[] = new Array(n);
  for (let i = 0; i < n; i++) {
    if (i % WALK_STEP === 0) yield;
    const l = lums(els[i]!);
    text[i] = l.text;
    // The root's own background is the page's, never changed here.
    bg[i] = i === 0 ? null : l.bg;
  }
  // Children come after their parent in document order, so a reverse walk sees every
  // descendant of an element before the element itself.
  const lightBelow = new Uint8Array(n);
  for (let i = n - 1; i >= 0; i--) {
    if (i % WALK_STEP === 0) yield;
    if ((text[i] ?? 0) > 0.6) lightBelow[i] = 1;
    if (lightBelow[i] && parent[i]! >= 0) lightBelow[parent[i]!] = 1;
    const b = bg[i];
    if (i > 0 && b !== null && b !== undefined && b < 0.4 && !lightBelow[i]) {
      const el = els[i]!;
      removeDecls(el, ['background', 'background-color']);
      el.removeAttribute('bgcolor');
      bg[i] = null;
    }
  }
  const nearestBg = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    if (i % WALK_STEP === 0) yield;
    const b = bg[i] ?? (parent[i]! >= 0 ? nearestBg[parent[i]!]! : 1);
    nearestBg[i] = b;
    if (i > 0 && (text[i] ?? 0) > 0.6 && b > 0.4) removeDecls(els[i]!, ['color']);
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

export function bodySource(input: BodyInput): string {
  const html = input.html ?? '';
  return html.trim() ? html : `<pre class="plain">${escapeText(input.text ?? '')}</pre>`;
}

// The sanitised body made ready for the light page: dark backgrounds fixed, links kept in the frame.
export function prepareBody(body: HTMLElement): void {
  fixDarkBackgrounds(body);
  linksInFrame(body);
}

// The same for a big body, in slices of `sliceMs`.
export async function prepareBodySliced(body: HTMLElement, sliceMs: number, pause: () => Promise<void>): Promise<void> {
  await fixDarkBackgroundsSliced(body, sliceMs, pause);
  linksInFrame(body);
}

// Links stay in the frame: a frame without pop-ups drops a new-window click unseen, while
// following a link in place is what the window's navigation policy catches (the frame itself
// never moves; web and mail addresses open with the desktop).
function linksInFrame(body: HTMLElement): void {
  for (const a of Array.from(body.querySelectorAll('a[target], area[target]'))) a.setAttribute('target', '_self');
}

// The frame's document around `inner` (markup already sanitised): the reader's font, the light
// page, no referrer. `head` goes last into the head (a mark the view finds its document by).
export function bodyShell(input: BodyInput, inner: string, head = ''): string {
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
  return (
    '<!doctype html><html><head><meta charset="utf-8">' +
    '<meta name="referrer" content="no-referrer"><base target="_self">' +
    `<style>${css}</style>${head}</head><body>${inner}</body></html>`
  );
}

export function finishBodyDocument(body: HTMLElement, blocked: number, input: BodyInput): { doc: string; blocked: number } {
  prepareBody(body);
  return { doc: bodyShell(input, body.innerHTML), blocked };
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
