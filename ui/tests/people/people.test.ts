// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import {
  countLine,
  debounce,
  emptyPeopleText,
  importedText,
  initials,
  parseImport,
  relationshipMessage,
  relationshipPrompt,
} from '../../src/people/people';
import type { Clock } from '../../src/shared/clock';

describe('initials', () => {
  it.each([
    ['Ann Berg', 'ann@example.com', 'AB'],
    ['  maria  de la cruz ', 'm@example.com', 'MD'],
    ['Élodie', 'e@example.com', 'É'],
    ['', 'ann.berg@example.com', 'AB'],
    ['', 'sales@example.com', 'S'],
    ['cy@example.com', 'cy@example.com', 'C'],
    ['"—"', '__@example.com', '_'],
    ['', '', '?'],
  ])('%j %j → %j', (name, email, want) => expect(initials(name, email)).toBe(want));
});

describe('texts', () => {
  it('counts with grouping and singular', () => {
    expect(countLine(1, 'Mon', 'en-US')).toBe('1 email · last Mon');
    expect(countLine(12345, '3 Dec', 'en-US')).toBe('12,345 emails · last 3 Dec');
  });
  it('empty list and import toast', () => {
    expect(emptyPeopleText('  ')).toBe('No people found yet.');
    expect(emptyPeopleText('zed')).toBe('No people found for “zed”.');
    expect(importedText(1)).toBe('Imported 1 contact ✓');
    expect(importedText(3, 0)).toBe('Imported 3 contacts ✓');
    expect(importedText(3, 1)).toBe('Imported 3 contacts ✓ · skipped 1 line with no email address');
    expect(importedText(1, 2)).toBe('Imported 1 contact ✓ · skipped 2 lines with no email address');
    expect(importedText(0, 2)).toBe('Nothing imported — 2 lines had no email address.');
  });
});

describe('parseImport', () => {
  it.each([
    [
      'a repeated address keeps the first name and is lower-cased',
      'Ann Berg <ANN@Example.COM>\nann@example.com',
      [{ email: 'ann@example.com', name: 'Ann Berg' }],
      0,
    ],
    [
      'a repeated address without a name first takes the later name',
      'ann@example.com\nAnn Berg <ann@example.com>',
      [{ email: 'ann@example.com', name: 'Ann Berg' }],
      0,
    ],
    [
      'lines, commas and semicolons; quotes dropped from the name',
      '"Cy Dale" <cy@example.com>, bo@example.com;\r\nDi <di@example.com>',
      [
        { email: 'cy@example.com', name: 'Cy Dale' },
        { email: 'bo@example.com', name: '' },
        { email: 'di@example.com', name: 'Di' },
      ],
      0,
    ],
    [
      'a quoted name is read whole, commas, semicolons and escaped quotes too',
      '"Weiß, Jürgen" <j.weiss@example.de>; "Li; \\"Max\\"" <max@example.cn>, "O\'Neil, A." a@example.ie',
      [
        { email: 'j.weiss@example.de', name: 'Weiß, Jürgen' },
        { email: 'max@example.cn', name: 'Li; "Max"' },
        { email: 'a@example.ie', name: "O'Neil, A." },
      ],
      0,
    ],
    [
      'a quoted local part keeps its quotes',
      '"a b"@x.example\nBo <"c,d"@x.example>',
      [
        { email: '"a b"@x.example', name: '' },
        { email: '"c,d"@x.example', name: 'Bo' },
      ],
      0,
    ],
    [
      'rows without an address are counted, blank ones and rows that gave a contact are not',
      'hello there\n\n , ;\nann @example.com\nNo Brackets ed@example.com\nfo@example.com, just words',
      [
        { email: 'ed@example.com', name: 'No Brackets' },
        { email: 'fo@example.com', name: '' },
      ],
      2,
    ],
    ['nothing', '', [], 0],
  ])('%s', (_what, text, members, skipped) => expect(parseImport(text)).toEqual({ members, skipped }));

  // Files as address books and spreadsheets write them.
  it.each([
    [
      'a quoted "Last, First" column names the address beside it',
      '"Berg, Ann",ann@example.com,Acme Ltd\r\n"Dale, Cy",cy@example.com,"Dale & Sons, Inc."\r\n',
      [
        { email: 'ann@example.com', name: 'Berg, Ann' },
        { email: 'cy@example.com', name: 'Dale, Cy' },
      ],
      0,
    ],
    [
      'a name cut at its comma is put back together',
      'Smith, Jr. <smith@example.com>\nSmith, Jr. smith2@example.com\n"Smith, Jr." <smith3@example.com>',
      [
        { email: 'smith@example.com', name: 'Smith, Jr.' },
        { email: 'smith2@example.com', name: 'Smith, Jr.' },
        { email: 'smith3@example.com', name: 'Smith, Jr.' },
      ],
      0,
    ],
    [
      'doubled quotes inside a quoted field are one quote',
      '"Cy ""Chip"" Dale",cy@example.com\n"O\'Neil ""A, B""" <a@example.ie>',
      [
        { email: 'cy@example.com', name: 'Cy "Chip" Dale' },
        { email: 'a@example.ie', name: 'O\'Neil "A, B"' },
      ],
      0,
    ],
    [
      'a quoted line break stays in its field and row',
      '"Ann\r\nBerg",ann@example.com,"Unit 4\nHarbour Road"\nbo@example.com',
      [
        { email: 'ann@example.com', name: 'Ann Berg' },
        { email: 'bo@example.com', name: '' },
      ],
      0,
    ],
    [
      'a header is not a skipped row and names the columns',
      'Company;E-mail Address;First Name;Last Name\n\nAcme;ann@example.com;Ann;Berg\r\nNorth;;Bo;Lind\n\nSouth;cy@example.com;;\n',
      [
        { email: 'ann@example.com', name: 'Ann Berg' },
        { email: 'cy@example.com', name: '' },
      ],
      1,
    ],
    [
      'a header with a whole-name column',
      'Email,Name,Company\nann@example.com,"Berg, Ann",Acme\nbo@example.com,,Bo Ltd',
      [
        { email: 'ann@example.com', name: 'Berg, Ann' },
        { email: 'bo@example.com', name: '' },
      ],
      0,
    ],
    [
      'only the rows with no address are counted as skipped',
      'Name,Email,Company\n' +
        Array.from({ length: 113 }, (_, i) => `"Person, ${i}",p${i}@example.com,Firm ${i}`).join('\n') +
        '\nNo Address,,Firm\n"Also, none",,Firm\n\n',
      Array.from({ length: 113 }, (_, i) => ({ email: `p${i}@example.com`, name: `Person, ${i}` })),
      2,
    ],
    [
      'a quote that never closes is read as text, not as the rest of the paste',
      '"Ann <ann@example.com>\nbo@example.com',
      [
        { email: 'ann@example.com', name: 'Ann' },
        { email: 'bo@example.com', name: '' },
      ],
      0,
    ],
  ])('%s', (_what, text, members, skipped) => expect(parseImport(text)).toEqual({ members, skipped }));

  // Address books quote every field, the address's too.
  const outlookHead =
    '"First Name","Middle Name","Last Name","Title","Suffix","Nickname","Given Yomi","Surname Yomi",' +
    '"E-mail Address","E-mail 2 Address","E-mail 3 Address","Home Phone","Home Phone 2",' +
    '"Business Phone","Business Phone 2","Mobile Phone","Car Phone","Other Phone","Primary Phone",' +
    '"Pager","Business Fax","Home Fax","Other Fax","Company Main Phone","Callback","Radio Phone",' +
    '"Telex","TTY/TDD Phone","IMAddress","Job Title","Department","Company","Office Location",' +
    '"Manager\'s Name","Assistant\'s Name","Assistant\'s Phone","Company Yomi","Business Street",' +
    '"Business City","Business State","Business Postal Code","Business Country/Region","Notes"';
  const outlookRow = (first: string, last: string, email: string, notes: string) =>
    [first, '', last, '', '', '', '', '', email, ...Array(20).fill(''), 'Buyer', '', 'Berg Oils AB, Ltd', ...Array(10).fill(''), notes]
      .map((f) => `"${f.replace(/"/g, '""')}"`)
      .join(',');
  it.each([
    [
      'an Outlook export',
      [
        outlookHead,
        outlookRow('Anna', 'Berg', 'Anna@Berg.example', 'Met at "Expo", Stand 4'),
        outlookRow('Bo', '', 'bo@berg.example', 'Two\r\nlines'),
        outlookRow('Cy', 'Dale', '', 'no address'),
      ].join('\r\n'),
      [
        { email: 'anna@berg.example', name: 'Anna Berg' },
        { email: 'bo@berg.example', name: 'Bo' },
      ],
      1,
    ],
    [
      'an Outlook export in French',
      '"Prénom","Nom","Adresse de messagerie","Type de messagerie","Société"\r\n' +
        '"Élodie","Durand","elodie@example.fr","SMTP","Acme, SA"\r\n"Luc","","luc@example.fr","SMTP",""',
      [
        { email: 'elodie@example.fr', name: 'Élodie Durand' },
        { email: 'luc@example.fr', name: 'Luc' },
      ],
      0,
    ],
    [
      'an Outlook export in Spanish',
      '"Nombre","Apellidos","Dirección de correo electrónico","Organización"\n' +
        '"Ana","García López","ana@example.es","Acme"',
      [{ email: 'ana@example.es', name: 'Ana García López' }],
      0,
    ],
    [
      'no header, every field quoted',
      '"Anna Berg","anna@berg.example"\n"Berg, Bo";"bo@berg.example"\n"Cy ""Chip"" Dale","cy@example.com","Acme"\n' +
        '"Di <di@example.com>"\n"ed@example.com"',
      [
        { email: 'anna@berg.example', name: 'Anna Berg' },
        { email: 'bo@berg.example', name: 'Berg, Bo' },
        { email: 'cy@example.com', name: 'Cy "Chip" Dale' },
        { email: 'di@example.com', name: 'Di' },
        { email: 'ed@example.com', name: '' },
      ],
      0,
    ],
  ])('%s', (_what, text, members, skipped) => expect(parseImport(text)).toEqual({ members, skipped }));

  // Spreadsheets exported in other languages: the names come through whatever the header says.
  it.each([
    [
      'German: first and last name, company left out',
      'Vorname;Nachname;E-Mail-Adresse;Firma\nAnn;Berg;ann@example.de;Acme GmbH\nBo;;bo@example.de;',
      [
        { email: 'ann@example.de', name: 'Ann Berg' },
        { email: 'bo@example.de', name: 'Bo' },
      ],
    ],
    [
      'German: "Name" beside "Vorname" is the family name',
      'Vorname;Name;E-Mail\nAnn;Berg;ann@example.de',
      [{ email: 'ann@example.de', name: 'Ann Berg' }],
    ],
    [
      'French: "Nom" beside "Prénom" is the family name, the address column after the names',
      'Société,Prénom,Nom,Adresse e-mail\nAcme,Élodie,Durand,elodie@example.fr',
      [{ email: 'elodie@example.fr', name: 'Élodie Durand' }],
    ],
    [
      'French: "Nom complet" and "Courriel"',
      'Courriel;Nom complet;Entreprise\nluc@example.fr;Luc Martin;Acme',
      [{ email: 'luc@example.fr', name: 'Luc Martin' }],
    ],
    [
      'Spanish: "Nombre" beside "Apellidos" is the given name',
      'Correo electrónico,Apellidos,Nombre,Empresa\nana@example.es,García López,Ana,Acme',
      [{ email: 'ana@example.es', name: 'Ana García López' }],
    ],
    [
      'Spanish: "Nombre" alone is the whole name',
      'Nombre;Correo\n"García, Ana";ana@example.es',
      [{ email: 'ana@example.es', name: 'García, Ana' }],
    ],
    [
      'Italian',
      'Nome;Cognome;Indirizzo email\nLuca;Rossi;luca@example.it',
      [{ email: 'luca@example.it', name: 'Luca Rossi' }],
    ],
    [
      'Dutch',
      'Voornaam,Achternaam,E-mailadres\nJan,de Vries,jan@example.nl',
      [{ email: 'jan@example.nl', name: 'Jan de Vries' }],
    ],
    [
      'Portuguese',
      'Nome,Sobrenome,Endereço de e-mail\nJoão,Silva,joao@example.pt',
      [{ email: 'joao@example.pt', name: 'João Silva' }],
    ],
    [
      'Swedish: the family name before the given one, "Namn" beside "Förnamn"',
      'E-postadress;Namn;Förnamn;Företag\nann@example.se;Berg;Ann;Acme AB',
      [{ email: 'ann@example.se', name: 'Ann Berg' }],
    ],
    [
      'only the e-mail column known: the text before the address names it, as without a header',
      'Imię;Nazwisko;Telefon;Email;Firma handlowa\nAnn;Berg;;ann@example.pl;Acme SA\nBo;;;bo@example.pl;\n;;;cy@example.pl;Firm',
      [
        { email: 'ann@example.pl', name: 'Ann Berg' },
        { email: 'bo@example.pl', name: 'Bo' },
        { email: 'cy@example.pl', name: '' },
      ],
    ],
    [
      'only the e-mail column known, an address with its own name keeps it',
      'Rubrik;Email\nKund;Ann Berg <ann@example.se>',
      [{ email: 'ann@example.se', name: 'Ann Berg' }],
    ],
    [
      'no header: the same row reads the same',
      'Ann;Berg;ann@example.de;Acme GmbH',
      [{ email: 'ann@example.de', name: 'Ann Berg' }],
    ],
  ])('%s', (_what, text, members) => expect(parseImport(text)).toEqual({ members, skipped: 0 }));
});

describe('relationshipMessage', () => {
  const date = (ts: number) => `D${ts}`;
  it('headers by sender, bodies by kind, cut per message and overall', () => {
    const text = relationshipMessage(
      [
        { from_addr: 'Me@Example.com', subject: 'Quote', date_ts: 10, body_text: 'Plain body' },
        { from_addr: 'ann@example.com', subject: 'Re: Quote', date_ts: 20, body_html: '<p>Hi <b>you</b></p>\n<p>ok</p>' },
        { from_addr: 'ann@example.com', subject: 'S', date_ts: 30, snippet: 'snip' },
      ],
      'Ann',
      ['me@example.com'],
      date,
    );
    expect(text).toBe(
      'You wrote · D10 · Quote\nPlain body\n\n---\n\nAnn wrote · D20 · Re: Quote\nHi you ok\n\n---\n\nAnn wrote · D30 · S\nsnip',
    );
    const long = relationshipMessage(
      Array.from({ length: 12 }, () => ({ from_addr: 'a@x', body_text: 'x'.repeat(2000) })),
      'A',
      [],
      date,
    );
    expect(long.length).toBe(8000);
    expect(long.split('\n\n---\n\n')[0]!.split('\n')[1]!.length).toBe(900);
  });
  it('prompt names the user or falls back', () => {
    expect(relationshipPrompt(' ', 'Ann', 'ann@x')).toContain("Summarise the user's relationship with Ann <ann@x>");
    expect(relationshipPrompt('Maya', 'Ann', 'ann@x')).toContain("Summarise Maya's relationship");
  });
});

describe('debounce', () => {
  function fakeClock() {
    let now = 0;
    const timers = new Map<number, { at: number; fn: () => void }>();
    let next = 1;
    const clock: Clock = {
      now: () => now,
      setTimeout: (fn, ms) => (timers.set(next, { at: now + ms, fn }), next++),
      clearTimeout: (h) => void timers.delete(h as number),
      setInterval: () => 0,
      clearInterval: () => {},
    };
    const advance = (ms: number) => {
      now += ms;
      for (const [k, t] of [...timers]) if (t.at <= now) (timers.delete(k), t.fn());
    };
    return { clock, advance };
  }
  it('runs once with the last text after the calls stop', () => {
    const { clock, advance } = fakeClock();
    const fn = vi.fn();
    const d = debounce(clock, 180, fn);
    d('a');
    advance(100);
    d('an');
    advance(179);
    expect(fn).not.toHaveBeenCalled();
    advance(1);
    expect(fn).toHaveBeenCalledExactlyOnceWith('an');
    d('x');
    d.cancel();
    advance(500);
    expect(fn).toHaveBeenCalledTimes(1);
  });
});
