// The columns a header row of an address-book export or a spreadsheet names, for every import
// of people: contacts and outreach leads read a header the same way.
import { fieldText, type CsvField } from './csv';

export interface ContactColumns {
  // The first e-mail column; `emails` every one in order (Google writes "E-mail 1 - Label"
  // before "E-mail 1 - Value").
  email: number;
  emails: number[];
  name: number;
  first: number;
  last: number;
  company: number;
}

// A header field as letters and digits only, lower-cased ("E-mail Address" → "emailaddress").
export const headWord = (raw: string) =>
  fieldText(raw)
    .toLowerCase()
    .replace(/[^\p{L}\p{N}]/gu, '');

// Header words as address books and spreadsheets write them in English, German, French,
// Spanish, Italian, Dutch, Portuguese, Swedish, Danish, Norwegian and Finnish, letters and
// digits only.
const FULL_HEADS = [
  'fullname', 'displayname', 'contactname', 'contact',
  'vollständigername', 'anzeigename', 'kontakt', 'kontaktname',
  'nomcomplet', 'nomaffiché', 'nomdaffichage',
  'nombrecompleto', 'contacto',
  'nomecompleto', 'nomevisualizzato', 'contatto',
  'volledigenaam', 'weergavenaam', 'contactpersoon',
  'nomedeexibição', 'contato',
  'fullständigtnamn', 'visningsnamn', 'kontaktperson',
  'fuldtnavn', 'fulltnavn', 'visningsnavn',
  'kokonimi', 'näyttönimi', 'yhteyshenkilö',
];
// "Name" beside a first-name column is the family name (German "Vorname;Name", French
// "Prénom;Nom"), beside a last-name column the given one (Spanish "Nombre;Apellidos").
const BARE_NAME_HEADS = ['name', 'nom', 'nombre', 'nome', 'naam', 'namn', 'navn', 'nimi'];
const FIRST_HEADS = [
  'firstname', 'givenname', 'first', 'vorname', 'prénom', 'prenom', 'nombredepila',
  'primeironome', 'voornaam', 'förnamn', 'fornamn', 'fornavn', 'etunimi',
];
const LAST_HEADS = [
  'lastname', 'surname', 'familyname', 'last', 'nachname', 'familienname', 'nomdefamille',
  'apellido', 'apellidos', 'cognome', 'achternaam', 'familienaam', 'sobrenome', 'apelido',
  'últimonome', 'ultimonome', 'efternamn', 'efternavn', 'etternavn', 'sukunimi',
];
// Outlook "Company", Google "Organization Name" (older: "Organization 1 - Name"), Apple
// "Organization"; not a job title ("Organization Title").
const COMPANY_HEADS = [
  'company', 'companyname', 'organization', 'organisation', 'organizationname',
  'organisationname', 'organization1name',
  'firma', 'firmenname', 'unternehmen',
  'société', 'societe', 'entreprise',
  'empresa', 'compañía', 'compania', 'organización', 'organizacion',
  'società', 'societa', 'azienda', 'organizzazione',
  'bedrijf', 'bedrijfsnaam', 'organisatie',
  'organização', 'organizacao', 'companhia',
  'företag', 'foretag', 'företagsnamn', 'virksomhed', 'firmanavn', 'bedrift', 'selskap',
  'organisasjon', 'yritys', 'yrityksennimi', 'organisaatio',
];
// Outlook's own exports say "E-mail Address", "Adresse de messagerie", "Dirección de correo
// electrónico", "Indirizzo posta elettronica", "Endereço de correio eletrónico",
// "E-postadress", "E-mailadresse", "Sähköpostiosoite".
const isEmailHead = (h: string) =>
  h.startsWith('email') || h.endsWith('email') || h === 'mail' || h.includes('courriel') ||
  h.includes('messagerie') || h.includes('correo') || h.includes('correio') ||
  h.includes('postaelettronica') || h.startsWith('epost') || h.endsWith('mailadresse') ||
  h.startsWith('sähköposti');

// The columns of a row that names an e-mail column ("Email", "E-Mail-Adresse", "Adresse
// e-mail", "Correo electrónico", …); null for any other row. The caller makes sure the row
// holds no address (a header holds none).
export function contactColumns(row: CsvField[]): ContactColumns | null {
  const heads = row.map((f) => headWord(f.raw));
  const emails = heads.flatMap((h, i) => (isEmailHead(h) ? [i] : []));
  if (emails.length === 0) return null;
  const find = (names: string[]) => heads.findIndex((h) => names.includes(h));
  const bare = find(BARE_NAME_HEADS);
  let [name, first, last] = [find(FULL_HEADS), find(FIRST_HEADS), find(LAST_HEADS)];
  if (bare >= 0) {
    if (first >= 0 && last < 0) last = bare;
    else if (last >= 0 && first < 0) first = bare;
    else if (name < 0) name = bare;
  }
  return { email: emails[0]!, emails, name, first, last, company: find(COMPANY_HEADS) };
}

// The name a headed row gives: its full-name column, else its first and last names.
export function headedName(row: CsvField[], cols: ContactColumns): string {
  const at = (i: number) => fieldText(row[i]?.raw ?? '');
  return at(cols.name) || [at(cols.first), at(cols.last)].filter(Boolean).join(' ');
}

// True when the header names a column that says who: a name or a company.
export const namesWho = (cols: ContactColumns) =>
  cols.name >= 0 || cols.first >= 0 || cols.last >= 0 || cols.company >= 0;
