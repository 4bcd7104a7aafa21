// Proofreading corrections applied to the user's own part of the editor. A correction is
// applied inside one text node only, and its replacement goes in as text, so a fix can
// never land in a tag or an attribute, nor bring markup from the model into the editor.

export interface Correction {
  before: string;
  after: string;
  why: string;
}

// The model's list of corrections; a reply that is not such a list throws.
export function parseCorrections(reply: string): Correction[] {
  let t = reply
    .trim()
    .replace(/^```(?:json)?/i, '')
    .replace(/```$/, '')
    .trim();
  const open = t.indexOf('[');
  const close = t.lastIndexOf(']');
  if (open !== -1 && close > open) t = t.slice(open, close + 1);
  const v: unknown = JSON.parse(t);
  if (!Array.isArray(v)) throw new Error('the proofreader did not answer with a list');
  return v
    .filter((e): e is Record<string, unknown> => !!e && typeof e === 'object')
    .map((e) => ({ before: String(e.before ?? ''), after: String(e.after ?? ''), why: String(e.why ?? '') }))
    .filter((c) => c.before !== '' && c.after !== c.before);
}

function textNodes(root: Node): Text[] {
  const out: Text[] = [];
  const walker = root.ownerDocument!.createTreeWalker(root, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) out.push(n as Text);
  return out;
}

function fragmentOf(html: string): HTMLTemplateElement {
  const t = document.createElement('template');
  t.innerHTML = html;
  return t;
}

// Applicable when `before` occurs whole inside one text node of the user's part.
export function applicable(userHtml: string, corrections: readonly Correction[]): Correction[] {
  const nodes = textNodes(fragmentOf(userHtml).content);
  return corrections.filter((c) => nodes.some((n) => n.data.includes(c.before)));
}

// Each correction in order replaces the first occurrence of its `before` in a text node.
export function applyCorrections(userHtml: string, corrections: readonly Correction[]): string {
  const t = fragmentOf(userHtml);
  for (const c of corrections) {
    const node = textNodes(t.content).find((n) => n.data.includes(c.before));
    if (!node) continue;
    const at = node.data.indexOf(c.before);
    node.data = node.data.slice(0, at) + c.after + node.data.slice(at + c.before.length);
  }
  return t.innerHTML;
}
