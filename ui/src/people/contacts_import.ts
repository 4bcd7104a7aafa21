// "Import many": a pasted block of contacts or a CSV file. Both are read as CSV rows (a quoted
// field is whole: commas, semicolons, doubled quotes and line breaks in it too; CRLF, LF or CR
// ends a row), commas and semicolons both separating fields.
import type { ListMemberDto } from '../shared/contract';

// An address: a local part (a quoted one keeps its quotes, or it would be another address),
// an @ and a domain.
const ADDRESS = String.raw`(?:"(?:[^"\\\r\n]|\\.)*"|[^\s<>"@,;]+)@[^\s<>"@,;]+`;
const BRACKETED = new RegExp(String.raw`^(.*?)<\s*(${ADDRESS})\s*>$`, 's');
const BARE = new RegExp(String.raw`^(?:(.*\S)\s+)?(${ADDRESS})$`, 's');

interface Field {
  // As typed, quotes and all: an address's quoted local part keeps them.
  raw: string;
  // The separator that ended it; empty at the end of a row.
  sep: string;
}

interface Scan {
  rows: Field[][];
  // Where a quote that never closed opened; -1 when every one closed.
  unclosed: number;
}

// A quote opens a quoted field only at the field's start (after blanks); inside one, "" is a
// quote and \x is x. `plain` holds quotes to read as text: those that never closed.
function scan(text: string, plain: ReadonlySet<number>): Scan {
  const rows: Field[][] = [];
  let row: Field[] = [];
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
    } else if (!angle && (ch === ',' || ch === ';')) {
      endField(ch);
      continue;
    }
    cur += ch;
  }
  if (quoted) return { rows, unclosed: openedAt };
  endRow();
  return { rows, unclosed: -1 };
}

// A quote that never closes would swallow the rest of the text: it is read as text instead.
function rowsOf(text: string): Field[][] {
  const plain = new Set<number>();
  for (;;) {
    const s = scan(text, plain);
    if (s.unclosed < 0) return s.rows;
    plain.add(s.unclosed);
  }
}

// A field's text: a wholly quoted one without its quotes ("" and \x undone), any other without
// quote marks; blanks (a quoted line break too) made one space.
export function fieldText(raw: string): string {
  const t = raw.trim();
  const q = /^"((?:[^"\\]|\\.|"")*)"$/s.exec(t);
  const text = q ? q[1]!.replace(/""|\\(.)/gs, (m, c: string | undefined) => (m === '""' ? '"' : c!)) : t.replace(/"/g, '');
  return text.replace(/\s+/g, ' ').trim();
}

function addressIn(raw: string): ListMemberDto | null {
  const t = raw.trim();
  const m = BRACKETED.exec(t) ?? BARE.exec(t);
  return m ? { email: m[2]!.toLowerCase(), name: fieldText(m[1] ?? '') } : null;
}

const blank = (row: Field[]) => row.every((f) => !f.raw.trim());

// The contacts of a row without a header to go by. Text fields before an address name it: a
// bare address takes them as columns ("Last, First",email or First,Last,email), while one
// with a name of its own had its name cut at a comma or semicolon (Smith, Jr. <a@x>).
function rowContacts(row: Field[]): ListMemberDto[] {
  const out: ListMemberDto[] = [];
  let before: Field[] = [];
  for (const f of row) {
    const a = addressIn(f.raw);
    if (!a) {
      before.push(f);
      continue;
    }
    if (before.some((b) => b.raw.trim())) {
      if (a.name) a.name = addressIn(before.map((b) => b.raw + b.sep).join('') + f.raw)?.name ?? a.name;
      else a.name = before.map((b) => fieldText(b.raw)).filter(Boolean).join(' ');
    }
    before = [];
    out.push(a);
  }
  return out;
}

interface Columns {
  email: number;
  name: number;
  first: number;
  last: number;
}

const head = (raw: string) => fieldText(raw).toLowerCase().replace(/[^\p{L}\p{N}]/gu, '');
// Header words as address books and spreadsheets write them in English, German, French,
// Spanish, Italian, Dutch and Portuguese, letters and digits only.
const FULL_HEADS = [
  'fullname', 'displayname', 'contactname', 'contact',
  'vollständigername', 'anzeigename', 'kontakt', 'kontaktname',
  'nomcomplet', 'nomaffiché', 'nomdaffichage',
  'nombrecompleto', 'contacto',
  'nomecompleto', 'nomevisualizzato', 'contatto',
  'volledigenaam', 'weergavenaam', 'contactpersoon',
  'nomedeexibição', 'contato',
];
// "Name" beside a first-name column is the family name (German "Vorname;Name", French
// "Prénom;Nom"), beside a last-name column the given one (Spanish "Nombre;Apellidos").
const BARE_NAME_HEADS = ['name', 'nom', 'nombre', 'nome', 'naam'];
const FIRST_HEADS = [
  'firstname', 'givenname', 'first', 'vorname', 'prénom', 'prenom', 'nombredepila',
  'primeironome', 'voornaam',
];
const LAST_HEADS = [
  'lastname', 'surname', 'familyname', 'last', 'nachname', 'familienname', 'nomdefamille',
  'apellido', 'apellidos', 'cognome', 'achternaam', 'familienaam', 'sobrenome', 'apelido',
  'últimonome', 'ultimonome',
];
const isEmailHead = (h: string) =>
  h.startsWith('email') || h.endsWith('email') || h === 'mail' || h.includes('courriel') ||
  h.startsWith('correo') || h === 'postaelettronica';

// A first row without addresses that names an e-mail column ("Email", "E-Mail-Adresse",
// "Adresse e-mail", "Correo electrónico", …).
function headerOf(row: Field[]): Columns | null {
  if (row.some((f) => addressIn(f.raw))) return null;
  const heads = row.map((f) => head(f.raw));
  const email = heads.findIndex(isEmailHead);
  if (email < 0) return null;
  const find = (names: string[]) => heads.findIndex((h) => names.includes(h));
  const bare = find(BARE_NAME_HEADS);
  let [name, first, last] = [find(FULL_HEADS), find(FIRST_HEADS), find(LAST_HEADS)];
  if (bare >= 0) {
    if (first >= 0 && last < 0) last = bare;
    else if (last >= 0 && first < 0) first = bare;
    else if (name < 0) name = bare;
  }
  return { email, name, first, last };
}

function headedContacts(row: Field[], cols: Columns): ListMemberDto[] {
  const at = (i: number) => fieldText(row[i]?.raw ?? '');
  const a = addressIn(row[cols.email]?.raw ?? '');
  if (!a) return rowContacts(row);
  // Name columns in a language not known here: the row's text names it, as without a header.
  if (cols.name < 0 && cols.first < 0 && cols.last < 0) return a.name ? [a] : rowContacts(row);
  const name = at(cols.name) || [at(cols.first), at(cols.last)].filter(Boolean).join(' ') || a.name;
  return [{ email: a.email, name }];
}

export interface ImportedList {
  members: ListMemberDto[];
  // Rows with text in them that gave no contact; blank rows and a header are not counted.
  skipped: number;
}

// A repeated address (in any case) is listed once, with the first name it came with.
export function parseImport(text: string): ImportedList {
  const byEmail = new Map<string, ListMemberDto>();
  let skipped = 0;
  let cols: Columns | null = null;
  let first = true;
  for (const row of rowsOf(text)) {
    if (blank(row)) continue;
    if (first) {
      first = false;
      cols = headerOf(row);
      if (cols) continue;
    }
    const found = cols ? headedContacts(row, cols) : rowContacts(row);
    if (found.length === 0) skipped += 1;
    for (const m of found) {
      const had = byEmail.get(m.email);
      if (!had) byEmail.set(m.email, m);
      else if (!had.name) had.name = m.name;
    }
  }
  return { members: [...byEmail.values()], skipped };
}
