// Attachment facts the reading pane shows: sizes, risks, icons and the confirmation texts.
import type { FetchedAttachment } from '../shared/contract';

export type { FetchedAttachment };

export type Risk = 'high' | 'medium' | 'none';

// Files that run code when opened; the last six are what a Linux desktop starts by itself.
const HIGH = new Set(
  (
    'exe scr com bat cmd pif msi msix cpl jar vbs vbe js jse wsf wsh ps1 psm1 psd1 hta reg lnk scf dll apk ' +
    'gadget app dmg pkg deb rpm run bin sh ipa vb ws chm desktop appimage flatpak flatpakref snap py'
  ).split(' '),
);
const DOCS = new Set('pdf doc docx xls xlsx ppt pptx jpg jpeg png txt csv zip'.split(' '));
const MEDIUM = new Set(
  'zip rar 7z cab arj ace z gz tgz tar iso img vhd udf html htm mht mhtml xml svg url docm xlsm pptm dotm xltm potm xlsb xlam'.split(
    ' ',
  ),
);

const extOf = (name: string) => {
  const i = name.lastIndexOf('.');
  return i < 0 ? '' : name.slice(i + 1).toLowerCase();
};

// A document extension followed by a program's: "invoice.pdf.exe".
export function isDisguised(name: string): boolean {
  const parts = name.toLowerCase().split('.');
  return parts.length >= 3 && HIGH.has(parts[parts.length - 1]!) && DOCS.has(parts[parts.length - 2]!);
}

export function riskOf(name: string): Risk {
  const ext = extOf(name);
  if (HIGH.has(ext) || isDisguised(name)) return 'high';
  if (MEDIUM.has(ext)) return 'medium';
  return 'none';
}

export function sizeText(bytes: number): string {
  if (bytes > 1_000_000) return `${(bytes / 1_000_000).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(bytes / 1024))} KB`;
}

export function iconOf(a: Pick<FetchedAttachment, 'filename' | 'mime'>): string {
  const r = riskOf(a.filename);
  if (r === 'high') return '⛔';
  if (r === 'medium') return '⚠';
  const m = (a.mime || '').toLowerCase();
  if (m.startsWith('image/')) return '🖼';
  if (m === 'application/pdf') return '📕';
  if (m.includes('zip') || m.includes('compressed')) return '🗜';
  if (m.includes('word') || m.includes('document')) return '📄';
  if (m.includes('sheet') || m.includes('excel') || m.includes('csv')) return '📊';
  return '📎';
}

export function riskNote(r: Risk, agent: string): string {
  if (r === 'high') return `· ⛔ runs code — ${agent} advises against opening`;
  if (r === 'medium') return '· ⚠ can hide code — open only if expected';
  return '';
}

export function riskTitle(r: Risk): string {
  if (r === 'high') return "Tolvin: HIGH RISK — this file can run code. Don't open unless you were expecting it.";
  if (r === 'medium') return 'Tolvin: can hide code or phish — open only if expected';
  return 'Save to Downloads & open';
}

export function riskWarning(list: Pick<FetchedAttachment, 'filename'>[], agent: string): string {
  const risks = list.map((a) => riskOf(a.filename));
  if (risks.includes('high')) {
    return `⛔ ${agent} flagged a high-risk attachment. One of these files can run code on your computer — the top way ransomware and trojans get in. Don't open it unless you were personally expecting this exact file from this sender.`;
  }
  if (risks.includes('medium')) {
    return `⚠ ${agent}: an attachment here (archive, web page, or macro-enabled Office file) can hide code or lead to a phishing page. Open it only if you were expecting it.`;
  }
  return '';
}

// The question asked before opening a risky file; null when none is asked.
export function confirmText(name: string, agent: string): string | null {
  const r = riskOf(name);
  if (r === 'high') {
    const what = isDisguised(name)
      ? `"${name}" is disguised: it looks like a document but is actually an executable (a double-extension trick).`
      : `"${name}" is a program/script that can RUN CODE on your computer.`;
    return [
      `⛔ ${agent} security check — HIGH RISK`,
      what,
      `This is the #1 way ransomware and trojans get in. ${agent} strongly advises NOT opening it unless you were personally expecting this exact file from this exact sender.`,
      'Open it anyway? (Not recommended)',
    ].join('\n\n');
  }
  if (r === 'medium') {
    return [
      `⚠ ${agent} security check`,
      `"${name}" can hide code or lead to a phishing page (archives, web pages and macro-enabled Office files are common disguises).`,
      'Only open it if you were expecting it from a sender you trust.',
      'Save and open it?',
    ].join('\n\n');
  }
  return null;
}

const IMAGE_NAME = /\.(png|jpe?g|gif|webp|bmp)$/i;

// Attachments with data that are images, as data URLs (for image-only messages).
export function imageUrls(list: FetchedAttachment[]): string[] {
  return list
    .filter((a) => a.data_b64 && ((a.mime || '').toLowerCase().startsWith('image/') || IMAGE_NAME.test(a.filename)))
    .map((a) => {
      const m = (a.mime || '').toLowerCase();
      const mime = /^image\/[\w.+-]+$/.test(m) ? m : 'image/png';
      return `data:${mime};base64,${a.data_b64}`;
    });
}
