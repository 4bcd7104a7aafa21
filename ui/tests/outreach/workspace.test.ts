// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  clampCap,
  handoffSender,
  leadState,
  overview,
  parsePastedLeads,
  replyIntent,
  routeKey,
  sequenceLabel,
  sequencesByAddress,
  stepRecordsByRoute,
  touchLabel,
  whatNeedsYou,
} from '../../src/outreach/workspace';
import type { LeadDto, SequenceDto, TouchDto } from '../../src/outreach/planning';

const lead = (over: Partial<LeadDto> = {}): LeadDto => ({
  id: 1,
  email: 'anna@berg.example',
  name: 'Anna',
  company: 'Berg',
  pathway: 'general',
  status: 'new',
  source: 'import',
  notes: '',
  created_at: 0,
  agent_draft: '',
  agent_fit: '',
  agent_qualification: '',
  replied_at: null,
  outcome: null,
  country: null,
  follow_up_at: null,
  ...over,
});
const touch = (step: number, sent_at: number | null, status = sent_at ? 'sent' : 'scheduled'): TouchDto => ({
  id: step,
  step,
  day_offset: [1, 4, 8, 13][step - 1] ?? 1,
  subject: '',
  body: '',
  status,
  send_at: null,
  sent_at,
});
const seq = (id: number, status: string, touches: TouchDto[], over: Partial<SequenceDto> = {}): SequenceDto => ({
  id,
  lead_id: id,
  lead_name: '',
  lead_email: `l${id}@x.example`,
  lead_company: '',
  pathway: 'general',
  status,
  created_at: 0,
  touches,
  bounce_kind: null,
  outcome: null,
  held: null,
  ...over,
});

describe('a lead’s display state', () => {
  it.each([
    ['bounced beats an outcome', { outcome: 'interested' }, 'bounced', 'Bounced'],
    ['interested while still running', { outcome: 'interested' }, 'active', 'Interested'],
    ['not interested', { outcome: 'not_interested' }, 'replied', 'Not interested'],
    ['archived', { outcome: 'archived' }, undefined, 'Archived'],
    ['replied', {}, 'replied', 'Replied'],
    ['paused', {}, 'paused', 'Paused'],
    ['active', {}, 'active', 'In sequence'],
    ['lead in sequence without one loaded', { status: 'in_sequence' }, undefined, 'In sequence'],
    ['drafted', {}, 'draft', 'Drafted'],
    ['nothing yet', {}, undefined, 'To review'],
  ])('%s', (_n, over, status, expected) => {
    expect(leadState(lead(over), status ? seq(1, status, []) : undefined)).toBe(expected);
  });

  it('meets its sequence by address in any letter case, the newest winning', () => {
    const m = sequencesByAddress([
      seq(1, 'stopped', [], { lead_email: 'Anna@Berg.example' }),
      seq(2, 'draft', [], { lead_email: 'anna@berg.EXAMPLE' }),
    ]);
    expect(m.get('anna@berg.example')?.id).toBe(2);
  });
});

describe('labels', () => {
  const date = (u: number) => `@${u}`;
  it.each([
    [{ status: 'sent', sent_at: 5, send_at: 1 }, 'Sent @5'],
    [{ status: 'sent', sent_at: null, send_at: null }, 'Sent'],
    [{ status: 'sending', sent_at: null, send_at: 1 }, 'Sending…'],
    [{ status: 'stopped', sent_at: null, send_at: 1 }, 'Cancelled'],
    [{ status: 'failed', sent_at: null, send_at: 1 }, "Didn't send — will retry automatically"],
    [{ status: 'scheduled', sent_at: null, send_at: 9 }, 'Scheduled @9'],
    [{ status: 'pending', sent_at: null, send_at: null }, 'Draft'],
  ])('touch %o', (t, expected) => expect(touchLabel(t, date)).toBe(expected));
  it.each([
    ['due under the cap', 90, { allowance: 2, by: 'cap', used: 2, heldUntil: 500 }, 'Held by the daily cap of 2 — goes out after @500'],
    ['due in the warm-up', 90, { allowance: 15, by: 'warm-up', used: 15, heldUntil: 500 }, 'Held by the warm-up (15 a day for now) — goes out after @500'],
    ['due with sends left', 90, { allowance: 15, by: 'warm-up', used: 3, heldUntil: null }, 'Scheduled @90'],
    ['not due yet', 150, { allowance: 2, by: 'cap', used: 2, heldUntil: 500 }, 'Scheduled @150'],
  ] as const)('a scheduled touch %s', (_n, sendAt, pace, expected) =>
    expect(touchLabel({ status: 'scheduled', sent_at: null, send_at: sendAt }, date, { pace, nowUnix: 100, when: (u) => `@${u}` })).toBe(
      expected,
    ),
  );
  it.each([
    ['active', 'Running'],
    ['replied', 'Replied — stopped'],
    ['done', 'Completed'],
    ['bounced', 'Bounced — stopped'],
  ])('sequence %s', (s, expected) => expect(sequenceLabel(s)).toBe(expected));
  it.each([
    ['Private Label (EU)', 'private_label_eu'],
    ['  Farm  Shops ', '_farm_shops_'],
    ['Épiceries fines', 'piceries_fines'],
  ])('route key of %s', (name, key) => expect(routeKey(name)).toBe(key));
  it.each([
    ['0', 1],
    ['600', 500],
    ['12.6', 13],
    ['', null],
    ['abc', null],
  ])('cap %s', (raw, cap) => expect(clampCap(raw)).toBe(cap));
});

describe('pasted leads', () => {
  it('finds each line’s address once and takes name and company from the rest', () => {
    const text = [
      'Anna Berg, Berg Oils, Anna@Berg.example.',
      'anna@berg.example; duplicate',
      'no address here',
      'broken@nodot',
      'missing.at.example',
      '\tJo <jo@shop.example>\tThe Shop',
      '',
    ].join('\n');
    expect(parsePastedLeads(text)).toEqual([
      { email: 'anna@berg.example', name: 'Anna Berg', company: 'Berg Oils' },
      { email: 'jo@shop.example', name: 'The Shop', company: '' },
    ]);
  });

  it('reads quoted fields without their quotes, separators inside them too', () => {
    const text = [
      '"Name","Company","E-mail Address"',
      '"Berg, Anna","Berg Oils, AB","Anna@Berg.example"',
      '"Cy ""Chip"" Dale"\t"Dale & Sons"\t"cy@dale.example"',
      '"Di";"Di Ltd";"di@example.com"',
    ].join('\r\n');
    expect(parsePastedLeads(text)).toEqual([
      { email: 'anna@berg.example', name: 'Berg, Anna', company: 'Berg Oils, AB' },
      { email: 'cy@dale.example', name: 'Cy "Chip" Dale', company: 'Dale & Sons' },
      { email: 'di@example.com', name: 'Di', company: 'Di Ltd' },
    ]);
  });

  // Address-book exports name their columns in a first row; the columns say which field is
  // what, whatever their order.
  it.each([
    [
      'Outlook: first and last name apart, a company with a comma in it',
      [
        '"First Name","Middle Name","Last Name","Title","E-mail Address","E-mail Display Name","Company","Job Title"',
        '"Anna","","Berg","Ms.","Anna@Berg.example","Anna Berg (anna@berg.example)","Nordhus, Aarhus","Buyer"',
        '"Jo","","","","jo@shop.example","","",""',
      ].join('\r\n'),
      [
        { email: 'anna@berg.example', name: 'Anna Berg', company: 'Nordhus, Aarhus' },
        { email: 'jo@shop.example', name: 'Jo', company: '' },
      ],
    ],
    [
      'Google: a label column before the address, the job title not taken for the company',
      [
        'Name,Given Name,Family Name,Organization 1 - Title,Organization 1 - Name,E-mail 1 - Type,E-mail 1 - Value',
        'Cy Dale,Cy,Dale,Owner,"Dale & Sons, Ltd",* Work,cy@dale.example',
      ].join('\n'),
      [{ email: 'cy@dale.example', name: 'Cy Dale', company: 'Dale & Sons, Ltd' }],
    ],
    [
      'Google (newer): Organization Name',
      [
        'First Name,Middle Name,Last Name,Organization Name,Organization Title,E-mail 1 - Label,E-mail 1 - Value',
        'Di,,Ek,Ek Ceramics,Buyer,* Home,di@ek.example',
      ].join('\n'),
      [{ email: 'di@ek.example', name: 'Di Ek', company: 'Ek Ceramics' }],
    ],
    [
      'Apple Contacts: the address first',
      ['Email\tLast\tFirst\tOrganization', 'eva@lund.example\tLund\tEva\tLund Glass'].join('\n'),
      [{ email: 'eva@lund.example', name: 'Eva Lund', company: 'Lund Glass' }],
    ],
    [
      'German Outlook, semicolons: Vorname, Nachname, Firma',
      ['Vorname;Nachname;E-Mail-Adresse;Firma', 'Jörg;Maier;joerg@maier.example;Maier Keramik GmbH'].join('\n'),
      [{ email: 'joerg@maier.example', name: 'Jörg Maier', company: 'Maier Keramik GmbH' }],
    ],
    [
      'German: "Name" beside Vorname is the family name',
      ['Vorname;Name;E-Mail;Unternehmen', 'Uta;Rau;uta@rau.example;Rau & Co'].join('\n'),
      [{ email: 'uta@rau.example', name: 'Uta Rau', company: 'Rau & Co' }],
    ],
    [
      'French: Prénom, Nom, Adresse de messagerie, Société',
      ['Prénom,Nom,Adresse de messagerie,Société', 'Léa,Roux,lea@roux.example,Roux SARL'].join('\n'),
      [{ email: 'lea@roux.example', name: 'Léa Roux', company: 'Roux SARL' }],
    ],
    [
      'Swedish Outlook: Förnamn, Efternamn, E-post, Företag',
      ['Förnamn;Efternamn;E-post;Företag', 'Åsa;Lind;asa@lindhem.example;Lind Hem AB', 'Per;;per@lindhem.example;'].join('\n'),
      [
        { email: 'asa@lindhem.example', name: 'Åsa Lind', company: 'Lind Hem AB' },
        { email: 'per@lindhem.example', name: 'Per', company: '' },
      ],
    ],
    [
      'Swedish: "Namn" alone is the whole name, E-postadress',
      ['Företagsnamn;Namn;E-postadress', 'Lind Hem AB;"Lind, Åsa";asa@lindhem.example'].join('\n'),
      [{ email: 'asa@lindhem.example', name: 'Lind, Åsa', company: 'Lind Hem AB' }],
    ],
    [
      'Danish: Fornavn, Efternavn, E-mail, Firma',
      ['Fornavn;Efternavn;E-mail;Firma', 'Mette;Holm;mette@holm.example;Holm Keramik ApS'].join('\n'),
      [{ email: 'mette@holm.example', name: 'Mette Holm', company: 'Holm Keramik ApS' }],
    ],
    [
      'Danish: "Navn" beside Fornavn is the family name, E-mail-adresse, Virksomhed',
      ['Fornavn,Navn,E-mail-adresse,Virksomhed', 'Mette,Holm,mette@holm.example,Holm Keramik ApS'].join('\n'),
      [{ email: 'mette@holm.example', name: 'Mette Holm', company: 'Holm Keramik ApS' }],
    ],
    [
      'Norwegian: Fornavn, Etternavn, E-postadresse, Bedrift',
      ['Fornavn;Etternavn;E-postadresse;Bedrift', 'Ola;Nordmann;ola@nordmann.example;Nordmann AS'].join('\n'),
      [{ email: 'ola@nordmann.example', name: 'Ola Nordmann', company: 'Nordmann AS' }],
    ],
    [
      'Finnish: Etunimi, Sukunimi, Sähköpostiosoite, Yritys',
      ['Etunimi;Sukunimi;Sähköpostiosoite;Yritys', 'Aino;Virtanen;aino@virtanen.example;Virtanen Oy'].join('\n'),
      [{ email: 'aino@virtanen.example', name: 'Aino Virtanen', company: 'Virtanen Oy' }],
    ],
    [
      'Spanish Outlook: "Nombre" beside Apellidos is the given name',
      ['Nombre;Apellidos;Dirección de correo electrónico;Organización', 'Ana;García López;ana@garcia.example;Cerámica García'].join('\n'),
      [{ email: 'ana@garcia.example', name: 'Ana García López', company: 'Cerámica García' }],
    ],
    [
      'Italian Outlook: Nome, Cognome, Indirizzo posta elettronica, Società',
      ['Nome;Cognome;Indirizzo posta elettronica;Società', 'Luca;Rossi;luca@rossi.example;Rossi S.r.l.'].join('\n'),
      [{ email: 'luca@rossi.example', name: 'Luca Rossi', company: 'Rossi S.r.l.' }],
    ],
    [
      'Dutch Outlook: Voornaam, Achternaam, E-mailadres, Bedrijf',
      ['Voornaam,Achternaam,E-mailadres,Bedrijf', 'Jan,de Vries,jan@devries.example,De Vries BV'].join('\n'),
      [{ email: 'jan@devries.example', name: 'Jan de Vries', company: 'De Vries BV' }],
    ],
    [
      'the company column known, the name columns not: the text before the address names the lead',
      ['Imię;Nazwisko;E-mail;Firma;Uwagi', 'Ola;Kowalska;ola@kowalska.example;Kowalska SA;targi'].join('\n'),
      [{ email: 'ola@kowalska.example', name: 'Ola Kowalska', company: 'Kowalska SA' }],
    ],
    [
      'an address missing from its column is found in the row; a row without one is skipped',
      ['Full Name,Email,Notes', 'Bo Sand,,met at the fair bo@sand.example', 'No One,,', 'Bo again,bo@sand.example,'].join('\n'),
      [{ email: 'bo@sand.example', name: 'Bo Sand', company: '' }],
    ],
    [
      'columns not known here: read as rows without a header',
      ['Imię,Firma handlowa,Email', 'Ola,Kowalski SA,ola@kowalski.example'].join('\n'),
      [{ email: 'ola@kowalski.example', name: 'Ola', company: 'Kowalski SA' }],
    ],
    [
      'no header: the present rule, blank lines before the first row skipped',
      ['', 'Anna,Berg,anna@berg.example', 'Berg Oils;jo@berg.example;Jo'].join('\n'),
      [
        { email: 'anna@berg.example', name: 'Anna', company: 'Berg' },
        { email: 'jo@berg.example', name: 'Berg Oils', company: 'Jo' },
      ],
    ],
  ])('%s', (_what, text, leads) => expect(parsePastedLeads(text)).toEqual(leads));
});

describe('the overview', () => {
  const now = 1_000_000;
  const seqs = [
    seq(1, 'replied', [touch(1, now - 100), touch(2, now - 50)], { pathway: 'eu' }),
    seq(2, 'replied', [touch(1, now - 90_000), touch(2, null)], { pathway: 'eu', outcome: 'interested' }),
    seq(3, 'bounced', [touch(1, now - 200)], { bounce_kind: 'hard' }),
    seq(4, 'active', [touch(1, now - 300), touch(2, now - 10)]),
    seq(5, 'draft', [touch(1, null, 'pending')]),
    seq(6, 'done', [touch(1, now - 400), touch(2, now - 350), touch(3, now - 300)]),
    seq(7, 'done', [touch(1, now - 400), touch(2, now - 350), touch(3, now - 300)]),
    seq(8, 'done', [touch(1, now - 400), touch(2, now - 350), touch(3, now - 300)]),
  ];
  const label = (k: string) => (k === 'eu' ? 'Europe' : k);

  it('counts sends, replies, rates and the best and dead touches', () => {
    const o = overview([lead(), lead({ id: 2 })], seqs, label, now);
    expect(o).toMatchObject({
      sent: 7,
      bounced: 1,
      hard: 1,
      delivered: 6,
      replied: 2,
      interested: 1,
      toDecide: 1,
      replyRate: '29%',
      bounceRate: '14%',
      sent24h: 14,
      bestTouch: 'Day 1 earns most of your replies (1 of 2).',
      // Day 8 went out three times minutes ago: too soon to call it dead.
      deadTouches: null,
      bestRoute: 'Europe replies best — 2 of your 2 replies came from that route.',
    });
  });

  it('says what needs the user, in order', () => {
    const o = overview([lead({ follow_up_at: now - 1 })], seqs, label, now);
    const needs = whatNeedsYou(o, [lead({ follow_up_at: now - 1 })], { used: 1, cap: 1, paused: true, nowUnix: now });
    expect(needs.map((n) => n.text)).toEqual([
      '1 reply waiting on your decision',
      '1 interested — draft the hand-off',
      'Chase due: Berg',
      '1 of 1 daily sends used — sequences resume tomorrow',
      'Outreach is paused — nothing will send until you resume it',
    ]);
    expect(overview([], [], label, now).replyRate).toBe('—');
  });

  it.each([
    ['cap', '15 of 15 daily sends used — sequences resume tomorrow'],
    ['warm-up', '15 of 15 sends used while warming up — sequences resume tomorrow'],
  ] as const)('says the %s when it holds the sends', (by, text) => {
    const o = overview([], [], label, now);
    expect(whatNeedsYou(o, [], { used: 15, cap: 15, by, paused: false, nowUnix: now }).map((n) => n.text)).toEqual([text]);
  });

  it('keeps each route’s step records to its own sequences', () => {
    const byRoute = stepRecordsByRoute(seqs, now);
    expect([...byRoute.keys()].sort()).toEqual(['eu', 'general']);
    expect(byRoute.get('eu')!.get(1)).toMatchObject({ sent: 2, replied: 1, dead: false });
    expect(byRoute.get('eu')!.get(2)).toMatchObject({ sent: 1, replied: 1 });
    // Four of the five went on to a later touch; the bounced one had no time yet.
    expect(byRoute.get('general')!.get(1)).toMatchObject({ sent: 5, replied: 0, judged: 4, dead: true });
  });
});

describe('a dead step', () => {
  const now = 10_000_000;
  const DAY = 86_400;
  // Three sequences that sent step 1 (day 1) at `at`, and step 2 (day 4) at `next` when given.
  const three = (at: number, next: number | null = null, replied = 0) =>
    [1, 2, 3].map((id) =>
      seq(id, id <= replied ? 'replied' : 'active', [touch(1, at), touch(2, next)]),
    );
  it.each([
    ['three sends minutes old', three(now - 600), null],
    ['three sends a day short of going quiet', three(now - 13 * DAY), null],
    ['three sends quiet for 14 days', three(now - 14 * DAY), 'Day 1 rarely lands — worth rewriting.'],
    ['three sends their sequences went on from', three(now - 3 * DAY, now - 60), 'Day 1 rarely lands — worth rewriting.'],
    ['three old sends, one answered', three(now - 20 * DAY, null, 1), null],
    ['two old sends', three(now - 20 * DAY).slice(0, 2), null],
  ])('%s', (_name, seqs, dead) => {
    expect(overview([], seqs, (k) => k, now).deadTouches).toBe(dead);
    expect(stepRecordsByRoute(seqs, now).get('general')!.get(1)!.dead).toBe(dead !== null);
  });
});

describe('reply intent', () => {
  it.each([
    ['Re: oils', 'No thanks, not interested in a call', 'not_interested', 'not interested'],
    ['Re: oils', 'Could you send me the price list?', 'interested', 'send me'],
    ['Re: huiles', 'Je suis intéressé', 'interested', 'intéressé'],
    ['Out of office', 'I am away until Monday', null, null],
  ])('%s / %s', (subject, body, outcome, phrase) => {
    const got = replyIntent(subject, body);
    expect(got?.outcome ?? null).toBe(outcome);
    expect(got?.phrase ?? null).toBe(phrase);
  });
});

describe('the hand-off inbox', () => {
  const accounts = [
    { id: 1, email: 'sales@desk.example' },
    { id: 2, email: 'Maria@Desk.example' },
  ];
  it.each([
    { handoff: 'maria@desk.example', want: { accountId: 2, notice: null } },
    {
      handoff: '',
      want: {
        accountId: 1,
        notice: 'No hand-off inbox chosen yet — drafting from the inbox that received the reply. Set one under Your outreach identity.',
      },
    },
    {
      handoff: 'old@desk.example',
      want: { accountId: 1, notice: "old@desk.example isn't connected — drafting from the inbox that received the reply instead." },
    },
  ])('$handoff', ({ handoff, want }) => expect(handoffSender(handoff, accounts, 1)).toEqual(want));
});
