// CSV as address books, spreadsheets and pastes write it (RFC 4180): a field wholly in double
// quotes is whole (separators, doubled quotes "" and line breaks in it too) and is read
// without its quotes; CRLF, LF or CR ends a row. Every import of contacts or leads reads its
// text here.

export interface CsvField {
  // As typed, quotes and all: an address's quoted local part keeps them.
  raw: string;
  // The separator that ended it; empty at the end of a row.
  sep: string;
}

interface Scan {
  rows: CsvField[][];
  // Where a quote that never closed opened; -1 when every one closed.
  unclosed: number;
}

// A quote opens a quoted field only at the field's start (after blanks); inside one, "" is a
// quote and \x is x. `plain` holds quotes to read as text: those that never closed. Separators
// inside angle brackets (a name's address) part nothing.
function scan(text: string, seps: string, plain: ReadonlySet<number>): Scan {
  const rows: CsvField[][] = [];
  let row: CsvField[] = [];
  let cur = '';
  let quoted = false;
  let openedAt = -1;
  let angle = false;
  const endField = (sep: string) => {
    row.push({ raw: cur, sep });
    cur = '';
  };
  const endRow = () => {
    endField('');
    rows.push(row);
    row = [];
    angle = false;
  };
  for (let i = 0; i < text.length; i++) {
    const ch = text[i]!;
    if (quoted) {
      if (ch === '\\' && i + 1 < text.length) {
        cur += ch + text[++i];
        continue;
      }
      if (ch === '"') {
        if (text[i + 1] === '"') {
          cur += '""';
          i++;
          continue;
        }
        quoted = false;
      }
      cur += ch;
      continue;
    }
    if (ch === '"' && !angle && cur.trim() === '' && !plain.has(i)) {
      quoted = true;
      openedAt = i;
    } else if (ch === '\r' || ch === '\n') {
      if (ch === '\r' && text[i + 1] === '\n') i++;
      endRow();
      continue;
    } else if (ch === '<') {
      angle = true;
    } else if (ch === '>') {
      angle = false;
    } else if (!angle && seps.includes(ch)) {
      endField(ch);
      continue;
    }
    cur += ch;
  }
  if (quoted) return { rows, unclosed: openedAt };
  endRow();
  return { rows, unclosed: -1 };
}

// The rows of `text`, fields parted by any of `seps`. A quote that never closes would swallow
// the rest of the text: it is read as text instead.
export function csvRows(text: string, seps = ',;'): CsvField[][] {
  const plain = new Set<number>();
  for (;;) {
    const s = scan(text, seps, plain);
    if (s.unclosed < 0) return s.rows;
    plain.add(s.unclosed);
  }
}

const WHOLLY_QUOTED = /^"((?:[^"\\]|\\.|"")*)"$/s;
const unescape = (inner: string) =>
  inner.replace(/""|\\(.)/gs, (m, c: string | undefined) => (m === '""' ? '"' : c!));

// A field's value: a wholly quoted one without its quotes ("" and \x undone), any other as
// typed; trimmed. An address is looked for in this.
export function fieldValue(raw: string): string {
  const t = raw.trim();
  const q = WHOLLY_QUOTED.exec(t);
  return q ? unescape(q[1]!).trim() : t;
}

// A field's text: its value without quote marks when it was not wholly quoted; blanks (a
// quoted line break too) made one space. Names and headers are read as this.
export function fieldText(raw: string): string {
  const t = raw.trim();
  const q = WHOLLY_QUOTED.exec(t);
  const text = q ? unescape(q[1]!) : t.replace(/"/g, '');
  return text.replace(/\s+/g, ' ').trim();
}
