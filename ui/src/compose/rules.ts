// Pure rules of writing a message: subjects, quote and forward blocks, recipients,
// signatures, plain text and the window's content and can-send rules.
import { sanitizeHtml } from '../shared/sanitize';
import type { AttachmentInput, MessageContent } from '../shared/mailrecords';
import type { Person } from '../shared/prefill';
import type { SignatureDto } from '../shared/contract';

export type { AttachmentInput, MessageContent, Person, SignatureDto };

export interface SendInput extends MessageContent {
  account_id: number;
}

export interface DraftInput extends SendInput {
  id: number | null;
}


export function escapeHtml(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export function replySubject(subject: string): string {
  return /^re:/i.test(subject) ? subject : `Re: ${subject}`;
}

export function forwardSubject(subject: string): string {
  return /^(fwd:|fw:)/i.test(subject) ? subject : `Fwd: ${subject}`;
}

// The answered or forwarded body: its HTML (sanitised), else its text as HTML.
export function messageBodyHtml(m: { body_html?: string | null; body_text?: string | null }): string {
  if (m.body_html) return sanitizeHtml(m.body_html);
  if (m.body_text)
    return m.body_text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/\r?\n/g, '<br>');
  return '';
}

export function quoteBlock(body: string, date: string, name: string): string {
  if (!body) return '';
  return (
    '<br><br><div data-ququote="1" style="color:#6B6B72;border-left:2px solid #ECECEF;padding-left:12px">' +
    `On ${escapeHtml(date)}, ${escapeHtml(name)} wrote:<br><br>${body}</div>`
  );
}

export interface ForwardSource {
  from_name: string;
  from_addr: string;
  subject: string;
  to_addrs?: string | null;
}

export function forwardBlock(m: ForwardSource, date: string, body: string): string {
  const to = m.to_addrs ? `To: ${escapeHtml(m.to_addrs)}<br>` : '';
  return (
    '<div data-ququote="fwd"><br><br>---------- Forwarded message ----------<br>' +
    `From: ${escapeHtml(m.from_name)} &lt;${escapeHtml(m.from_addr)}&gt;<br>` +
    `Date: ${escapeHtml(date)}<br>Subject: ${escapeHtml(m.subject)}<br>${to}<br>${body}</div>`
  );
}

// The address of an entry "{name} <{address}>" or a bare address.
export function entryAddress(entry: string): string {
  const m = /<([^>]*)>/.exec(entry);
  return (m ? m[1]! : entry).trim().toLowerCase();
}

// The distinct addresses of address-list texts, lower-cased, without `skip`.
function addressesOf(texts: (string | null | undefined)[], skip: Set<string>): string[] {
  const out: string[] = [];
  for (const item of texts.join(',').split(',')) {
    const a = entryAddress(item);
    if (!a.includes('@') || out.includes(a) || skip.has(a)) continue;
    out.push(a);
  }
  return out;
}

function ownSet(ownAddresses: string[]): Set<string> {
  return new Set(ownAddresses.map((a) => a.trim().toLowerCase()));
}

export function otherRecipients(
  m: { to_addrs?: string | null; cc?: string | null; from_addr: string },
  ownAddresses: string[],
): string[] {
  const skip = ownSet(ownAddresses);
  skip.add(m.from_addr.trim().toLowerCase());
  return addressesOf([m.to_addrs, m.cc], skip);
}

// Who a reply goes to (`to`) and who Reply all adds (`others`). A message the user sent
// (from any of their accounts) is answered to its recipients: its To, then its Cc, never the
// user again.
export function replyAddressees(
  m: { to_addrs?: string | null; cc?: string | null; from_addr: string },
  ownAddresses: string[],
): { to: string[]; others: string[] } {
  const own = ownSet(ownAddresses);
  if (!own.has(m.from_addr.trim().toLowerCase())) {
    return { to: m.from_addr ? [m.from_addr] : [], others: otherRecipients(m, ownAddresses) };
  }
  const to = addressesOf([m.to_addrs], own);
  return { to, others: addressesOf([m.cc], new Set([...own, ...to])) };
}

export function chooseSignature(sigs: SignatureDto[], accountId: number, lang = 'en'): string {
  const candidates = sigs.filter((s) => s.account_id === accountId || s.account_id == null);
  const pick =
    candidates.find((s) => s.account_id === accountId && s.lang === lang) ??
    candidates.find((s) => s.account_id === accountId) ??
    candidates.find((s) => s.lang === lang) ??
    candidates[0] ??
    sigs.find((s) => s.lang === lang) ??
    sigs[0];
  return pick?.html ?? '';
}

export function signatureBlock(html: string): string {
  return html ? `<br><br><div data-qusig="1">${sanitizeHtml(html)}</div>` : '';
}

// The body as plain text, the message's text/plain alternative: the text as the editor shows
// it (entities decoded, white space collapsed as HTML does), a line per break, row, paragraph
// and item, tabs between cells, and every line of a quoted block led by "> " (once per level).
// A forwarded message is copied as it is, not quoted.
export function plainText(html: string): string {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
  const lines: string[] = [];
  let line = '';
  let depth = 0;
  let pre = 0;
  const end = () => {
    const text = line.replace(/ +$/, '');
    lines.push(depth > 0 ? `${'> '.repeat(depth)}${text}`.trimEnd() : text);
    line = '';
  };
  const endBlock = () => {
    if (line !== '') end();
  };
  const walk = (node: Node) => {
    for (let n = node.firstChild; n; n = n.nextSibling) {
      if (n.nodeType === Node.TEXT_NODE) {
        let t = (n as Text).data;
        if (pre === 0) {
          t = t.replace(/[ \t\r\n\f]+/g, ' ');
          if (line === '' || line.endsWith(' ') || line.endsWith('\t')) t = t.replace(/^ /, '');
        }
        const parts = t.replace(/\u00a0/g, ' ').split('\n');
        parts.forEach((p, i) => {
          if (i > 0) end();
          line += p;
        });
        continue;
      }
      if (n.nodeType !== Node.ELEMENT_NODE) continue;
      const el = n as Element;
      const tag = el.tagName;
      if (SKIPPED.has(tag)) continue;
      if (tag === 'BR') {
        end();
        continue;
      }
      if (tag === 'TD' || tag === 'TH') {
        if (el.previousElementSibling) line = `${line.replace(/ +$/, '')}\t`;
        walk(el);
        continue;
      }
      const quote = tag === 'BLOCKQUOTE' || (el.hasAttribute('data-ququote') && el.getAttribute('data-ququote') !== 'fwd');
      const block = quote || BLOCK_TAGS.has(tag) || el.hasAttribute('data-ququote');
      if (block) endBlock();
      if (quote) depth += 1;
      if (tag === 'PRE') pre += 1;
      walk(el);
      if (block) endBlock();
      if (quote) depth -= 1;
      if (tag === 'PRE') pre -= 1;
    }
  };
  walk(doc.body);
  endBlock();
  while (lines.length > 0 && lines[0]!.trim() === '') lines.shift();
  while (lines.length > 0 && lines[lines.length - 1]!.trim() === '') lines.pop();
  return lines.join('\n');
}

const SKIPPED = new Set(['SCRIPT', 'STYLE', 'TEMPLATE', 'TITLE', 'HEAD', 'NOSCRIPT']);
const BLOCK_TAGS = new Set([
  'ADDRESS', 'ARTICLE', 'ASIDE', 'BLOCKQUOTE', 'CENTER', 'DD', 'DIV', 'DL', 'DT', 'FIELDSET', 'FIGURE', 'FOOTER',
  'FORM', 'H1', 'H2', 'H3', 'H4', 'H5', 'H6', 'HEADER', 'HR', 'LI', 'MAIN', 'NAV', 'OL', 'P', 'PRE', 'SECTION',
  'TABLE', 'TBODY', 'TFOOT', 'THEAD', 'TR', 'UL',
]);

const QUOTED = '[data-qusig],[data-ququote]';

// The user's own text: the body without its signature and quoted blocks.
export function ownText(html: string): string {
  if (!html.includes('data-qusig') && !html.includes('data-ququote')) return plainText(html);
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
  doc.querySelectorAll(QUOTED).forEach((el) => el.remove());
  return plainText(doc.body.innerHTML);
}

/**
 * Whether a body's tree holds text of the user's own: `ownText` of its HTML is not empty.
 * Read from the editor's live tree it skips a quote or signature without reading into it, so
 * its cost does not grow with a long quote.
 */
export function hasOwnText(root: Node): boolean {
  const doc = root.ownerDocument ?? (root as Document);
  const walk = doc.createTreeWalker(root, NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
    acceptNode: (n) =>
      n.nodeType === Node.ELEMENT_NODE && (n as Element).matches(QUOTED)
        ? NodeFilter.FILTER_REJECT
        : NodeFilter.FILTER_ACCEPT,
  });
  for (let n = walk.nextNode(); n; n = walk.nextNode()) {
    if (n.nodeType === Node.TEXT_NODE && (n.nodeValue ?? '').trim() !== '') return true;
  }
  return false;
}

export interface ContentState {
  html: string;
  // Whether the body holds text of the user's own, when the editor has read it from its tree.
  ownText?: boolean;
  attachments: number;
  isReply: boolean;
  recipients: number;
  subject: string;
}

export function hasContent(s: ContentState): boolean {
  if ((s.ownText ?? ownText(s.html) !== '') || s.attachments > 0) return true;
  return !s.isReply && (s.recipients > 0 || s.subject.trim() !== '');
}

export interface CanSendState {
  accountId: number | null;
  to: string[];
  individual: string[];
  awaitingConfirm: Person[];
}

export function canSend(s: CanSendState): boolean {
  if (s.accountId == null) return false;
  const toAddrs = new Set(s.to.map(entryAddress));
  if (s.awaitingConfirm.some((p) => toAddrs.has(p.email.trim().toLowerCase()))) return false;
  return s.to.some((e) => e.includes('@')) || s.individual.length > 0;
}

// Recipient text "a, b" → entries.
export function splitEntries(text: string | null | undefined): string[] {
  return (text ?? '')
    .split(',')
    .map((e) => e.trim())
    .filter(Boolean);
}

// The set of sent-to addresses, for pruning follow-up lists after a send.
export function sentToSet(input: Pick<SendInput, 'to' | 'cc'>): Set<string> {
  const all = `${input.to ?? ''},${input.cc ?? ''}`;
  return new Set(
    all
      .split(/[,;]/)
      .map(entryAddress)
      .filter(Boolean),
  );
}

// Typed chip text: trimmed, without trailing commas or semicolons.
export function cleanTyped(text: string): string {
  return text.trim().replace(/[,;]+$/, '').trim();
}

export function suggestionEntry(p: Person): string {
  return p.name && p.name !== p.email ? `${p.name} <${p.email}>` : p.email;
}

// Suggestions not yet in the list, at most 8. The one whose address is the whole of what was
// typed is left out: it offers nothing the typed entry does not already say (ending the entry
// takes its name, `typedEntry`), and an open list would lie over the next field.
export function filterSuggestions(answer: Person[], items: string[], typed = ''): Person[] {
  const present = new Set(items.map(entryAddress));
  const whole = entryAddress(cleanTyped(typed));
  return answer.filter((p) => !present.has(p.email.toLowerCase()) && p.email.toLowerCase() !== whole).slice(0, 8);
}

// The entry a typed text ends as: the known person with exactly that address, named, else the
// text as typed.
export function typedEntry(typed: string, known: Person[]): string {
  const t = cleanTyped(typed);
  const exact = known.find((p) => p.email.toLowerCase() === entryAddress(t));
  return exact && !/[<>]/.test(t) ? suggestionEntry(exact) : t;
}

// Whether a suggestion still fits what the field holds: a list asked for "b" must not take the
// Enter that ends "bob@example.com".
export function suggestionFits(p: Person, typed: string): boolean {
  const t = typed.trim().toLowerCase();
  return t !== '' && (p.name.toLowerCase().includes(t) || p.email.toLowerCase().includes(t));
}

// A chip's size label from the Base64 length.
export function sizeLabel(b64Length: number): string {
  const bytes = Math.floor((b64Length * 3) / 4);
  if (bytes > 1_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1000))} KB`;
}

// Swapping the sender: the signature element takes the new signature or goes.
export function swapSignature(html: string, sigHtml: string): string {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
  const el = doc.querySelector('[data-qusig]');
  const clean = sigHtml ? sanitizeHtml(sigHtml) : '';
  if (el) {
    if (clean) el.innerHTML = clean;
    else el.remove();
    return doc.body.innerHTML;
  }
  return clean ? `${html}<br><br><div data-qusig="1">${clean}</div>` : html;
}

// The template body put at the top of the message.
export function templateHtml(body: string): string {
  return escapeHtml(body).replace(/\r?\n/g, '<br>');
}

export interface SchedulePreset {
  label: string;
  at: Date;
}

// The "Send later" presets that still lie in the future.
export function schedulePresets(now: Date): SchedulePreset[] {
  const at = (days: number, hour: number) => {
    const d = new Date(now);
    d.setDate(d.getDate() + days);
    d.setHours(hour, 0, 0, 0);
    return d;
  };
  const toMonday = ((8 - now.getDay()) % 7) || 7;
  const all: SchedulePreset[] = [
    { label: 'In 1 hour', at: new Date(now.getTime() + 3_600_000) },
    { label: 'This evening, 6 PM', at: at(0, 18) },
    { label: 'Tomorrow, 8 AM', at: at(1, 8) },
    { label: 'Monday, 8 AM', at: at(toMonday, 8) },
  ];
  return all.filter((p) => p.at.getTime() > now.getTime());
}

export function presetTimeLabel(d: Date): string {
  return d.toLocaleString(undefined, {
    weekday: 'short',
    hour: 'numeric',
    minute: '2-digit',
    month: 'short',
    day: 'numeric',
  });
}

// The custom time field: Unix seconds, or the status text that refuses it.
export function parseScheduleTime(
  value: string,
  now: Date,
): { ok: true; sendAt: number } | { ok: false; error: string } {
  const t = new Date(value).getTime();
  if (!value.trim() || Number.isNaN(t)) return { ok: false, error: "That date didn't parse." };
  if (t <= now.getTime()) return { ok: false, error: 'Pick a time in the future.' };
  return { ok: true, sendAt: Math.floor(t / 1000) };
}

// Local "YYYY-MM-DDTHH:MM" for the date-time field.
export function localInputValue(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}T${p(d.getHours())}:${p(d.getMinutes())}`;
}

export function scheduledToastTime(d: Date): string {
  return d.toLocaleString(undefined, {
    weekday: 'short',
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}
