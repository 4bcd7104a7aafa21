import { describe, expect, it } from 'vitest';
import {
  canSend,
  chooseSignature,
  cleanTyped,
  filterSuggestions,
  suggestionFits,
  typedEntry,
  forwardBlock,
  forwardSubject,
  hasContent,
  hasOwnText,
  messageBodyHtml,
  otherRecipients,
  ownText,
  parseScheduleTime,
  plainText,
  quoteBlock,
  replySubject,
  schedulePresets,
  sentToSet,
  signatureBlock,
  sizeLabel,
  suggestionEntry,
  swapSignature,
  type SignatureDto,
} from '../../src/compose/rules';

describe('subjects', () => {
  it.each([
    ['RE: offer', 'RE: offer'],
    ['re:offer', 're:offer'],
    ['AW: offer', 'Re: AW: offer'],
    ['offer', 'Re: offer'],
  ])('reply to %j → %j', (s, want) => expect(replySubject(s)).toBe(want));

  it.each([
    ['FW: x', 'FW: x'],
    ['fwd: x', 'fwd: x'],
    ['x', 'Fwd: x'],
  ])('forward of %j → %j', (s, want) => expect(forwardSubject(s)).toBe(want));
});

// Parses HTML the way the editor would and reports anything that could run.
function liveBits(html: string): string[] {
  const doc = new DOMParser().parseFromString(`<body>${html}</body>`, 'text/html');
  const bad: string[] = [];
  doc.querySelectorAll('*').forEach((el) => {
    if (['SCRIPT', 'IFRAME', 'OBJECT', 'EMBED'].includes(el.tagName)) bad.push(el.tagName);
    for (const a of Array.from(el.attributes)) {
      if (a.name.startsWith('on')) bad.push(`${el.tagName}@${a.name}`);
      if (/^\s*javascript:/i.test(a.value)) bad.push(`${el.tagName}@${a.name}=js`);
    }
  });
  return bad;
}

describe('quote and forward blocks', () => {
  it('quotes plain text with escapes and breaks', () => {
    expect(messageBodyHtml({ body_text: 'a<b\nc' })).toBe('a&lt;b<br>c');
    expect(messageBodyHtml({})).toBe('');
    expect(quoteBlock('', 'd', 'n')).toBe('');
  });

  const hostile = [
    '<img src=x onerror="window.pwned=1">hi',
    '<script>window.pwned=1</script><p>hi</p>',
    '<a href="javascript:alert(1)">hi</a>',
    '<svg><g onload="alert(1)"></g></svg>hi',
    '<iframe src="https://evil.example"></iframe>hi',
  ];

  it.each(hostile)('a hostile quote comes out inert: %s', (html) => {
    const q = quoteBlock(messageBodyHtml({ body_html: html }), 'Mon 3', '<b>Eve</b> & co');
    expect(liveBits(q)).toEqual([]);
    expect(q).toContain('data-ququote="1"');
    expect(q).toContain('&lt;b&gt;Eve&lt;/b&gt; &amp; co wrote:');
    expect(q).toContain('hi');
  });

  it.each(hostile)('a hostile forward comes out inert: %s', (html) => {
    const f = forwardBlock(
      { from_name: '<b>Eve</b>', from_addr: 'e@x.org', subject: '<i>s</i>', to_addrs: 'a@x.org' },
      'Mon 3',
      messageBodyHtml({ body_html: html }),
    );
    expect(liveBits(f)).toEqual([]);
    expect(f).toContain('From: &lt;b&gt;Eve&lt;/b&gt; &lt;e@x.org&gt;');
    expect(f).toContain('Subject: &lt;i&gt;s&lt;/i&gt;');
    expect(f).toContain('To: a@x.org<br>');
    expect(f.startsWith('<div data-ququote="fwd">')).toBe(true);
  });

  it('a forward without recipients has no To line', () => {
    expect(forwardBlock({ from_name: 'A', from_addr: 'a@x', subject: 's' }, 'd', 'b')).not.toContain(
      'To:',
    );
  });

  it('a hostile signature is inert and keeps its marker', () => {
    const s = signatureBlock('<b>Me</b><img src=x onerror=alert(1)>');
    expect(liveBits(s)).toEqual([]);
    expect(s).toMatch(/^<br><br><div data-qusig="1"><b>Me<\/b>/);
    expect(signatureBlock('')).toBe('');
  });
});

describe('other recipients', () => {
  it('drops own addresses, the sender, duplicates and non-addresses', () => {
    const m = {
      from_addr: 'Boss@Corp.com',
      to_addrs: 'Me <ME@mine.org>, Ann <ann@x.org>, boss@corp.com',
      cc: 'ann@x.org, Team, Bob <bob@y.org>, alt@mine.org',
    };
    expect(otherRecipients(m, ['me@mine.org', 'ALT@mine.org'])).toEqual(['ann@x.org', 'bob@y.org']);
  });
});

describe('signature choice', () => {
  const s = (id: number, account_id: number | null, lang: string): SignatureDto => ({
    id,
    account_id,
    lang,
    name: `s${id}`,
    html: `sig${id}`,
    is_default: false,
  });
  it.each<[string, SignatureDto[], number, string]>([
    ['account and language first', [s(1, 2, 'de'), s(2, null, 'en'), s(3, 2, 'en')], 2, 'sig3'],
    ['then the account', [s(1, null, 'en'), s(2, 2, 'de')], 2, 'sig2'],
    ['then all accounts in the language', [s(1, 9, 'en'), s(2, null, 'de'), s(3, null, 'en')], 2, 'sig3'],
    ['then any candidate', [s(1, 9, 'en'), s(2, null, 'de')], 2, 'sig2'],
    ['then any in the language', [s(1, 9, 'de'), s(2, 8, 'en')], 2, 'sig2'],
    ['then the very first', [s(1, 9, 'de'), s(2, 8, 'fr')], 2, 'sig1'],
    ['none', [], 2, ''],
  ])('%s', (_n, sigs, acc, want) => expect(chooseSignature(sigs, acc)).toBe(want));
});

describe('plain text and content', () => {
  it.each([
    ['a<br>b', 'a\nb'],
    ['<table><tr><td>1</td><td>2</td></tr><tr><th>3</th></tr></table>', '1\t2\n3'],
    ['<p>x&nbsp;&amp;&nbsp;y</p><ul><li>i</li></ul><h2>h</h2>', 'x & y\ni\nh'],
    ['  <div><b>bold</b></div>  ', 'bold'],
    // Every entity decoded, not only a few.
    ['From: Klaus Becker &lt;k.becker@x.de&gt; &quot;Q&quot; &#8364;5 &eacute;', 'From: Klaus Becker <k.becker@x.de> "Q" €5 é'],
    // White space as the editor shows it; an empty line kept.
    ['<div>one\n   two</div><div><br></div><div>three</div>', 'one two\n\nthree'],
    ['<pre>a\n  b</pre>', 'a\n  b'],
    ['<p>hi</p><script>x()</script><style>p{}</style>', 'hi'],
  ])('%j → %j', (html, want) => expect(plainText(html)).toBe(want));

  it('marks a reply’s quote, and quotes within it, as plain-text quotes', () => {
    const html =
      'Thanks!<br><br><div data-ququote="1" style="color:#6B6B72">On Mon 3, Ann &lt;a@x&gt; wrote:<br><br>' +
      '<p>Prices &amp; dates?</p><blockquote>older<br><br>line</blockquote></div>';
    expect(plainText(html)).toBe(
      'Thanks!\n\n> On Mon 3, Ann <a@x> wrote:\n>\n> Prices & dates?\n> > older\n> >\n> > line',
    );
  });

  it('copies a forwarded message unquoted, its header decoded', () => {
    const f = forwardBlock({ from_name: 'Klaus Becker', from_addr: 'k.becker@x.de', subject: 'A & B' }, 'Mon 3', '<p>Body</p>');
    expect(plainText(`fyi${f}`)).toBe(
      'fyi\n\n\n---------- Forwarded message ----------\nFrom: Klaus Becker <k.becker@x.de>\nDate: Mon 3\nSubject: A & B\n\nBody',
    );
  });

  const quote = '<br><br><div data-qusig="1">Me</div><div data-ququote="1">old</div>';
  it.each([
    ['a reply with only its quote and signature', { html: quote, isReply: true, recipients: 1, subject: 'Re: x', attachments: 0 }, false],
    ['a reply with own text', { html: `hi${quote}`, isReply: true, recipients: 1, subject: 'Re: x', attachments: 0 }, true],
    ['a reply with an attachment', { html: quote, isReply: true, recipients: 0, subject: '', attachments: 1 }, true],
    ['a new message with only a recipient', { html: quote, isReply: false, recipients: 1, subject: '', attachments: 0 }, true],
    ['a new message with a blank subject', { html: '', isReply: false, recipients: 0, subject: '  ', attachments: 0 }, false],
    ['a new message with a subject', { html: '', isReply: false, recipients: 0, subject: 'x', attachments: 0 }, true],
  ])('%s', (_n, state, want) => expect(hasContent(state)).toBe(want));

  // Read from the editor's tree, the answer is the one the HTML gives.
  it.each([
    ['only quote and signature', quote, false],
    ['own text before them', `hi${quote}`, true],
    ['own text after them', `${quote}<p>later</p>`, true],
    ['blank lines and spaces', '<p>&nbsp;</p><div><br></div>  \n', false],
    ['an image alone', '<img src="data:image/png;base64,AA==">', false],
    ['text in a table cell', '<table><tr><td> x </td></tr></table>', true],
    ['a quote inside own blocks', '<div><div data-ququote="1">old</div></div>', false],
    ['escaped markup', '<p>&lt;b&gt;</p>', true],
  ])('own text in the tree: %s', (_n, html, want) => {
    const area = document.createElement('div');
    area.innerHTML = html;
    expect(ownText(html) !== '').toBe(want);
    expect(hasOwnText(area)).toBe(want);
    expect(hasContent({ html: '', ownText: hasOwnText(area), isReply: true, recipients: 0, subject: '', attachments: 0 })).toBe(want);
  });
});

describe('can send', () => {
  const base = { accountId: 1, to: ['Ann <ann@x.org>'], individual: [], awaitingConfirm: [] };
  it.each([
    ['a plain message', base, true],
    ['no account', { ...base, accountId: null }, false],
    ['no address in To', { ...base, to: ['Ann'] }, false],
    ['an individual list', { ...base, to: [], individual: ['a@x.org'] }, true],
    ['a matched recipient awaiting confirmation', { ...base, awaitingConfirm: [{ name: 'Ann', email: 'ANN@x.org' }] }, false],
    ['a matched recipient whose chip was removed', { ...base, to: ['bob@y.org'], awaitingConfirm: [{ name: 'Ann', email: 'ann@x.org' }] }, true],
  ])('%s', (_n, s, want) => expect(canSend(s)).toBe(want));
});

describe('chips', () => {
  it.each([
    ['ann@x.org;', 'ann@x.org'],
    [' ann@x.org ,; ', 'ann@x.org'],
    ['Ann', 'Ann'],
    [' ; ', ''],
  ])('typed %j adds %j', (t, want) => expect(cleanTyped(t)).toBe(want));

  it('suggestions skip addresses already present and keep eight', () => {
    const answer = Array.from({ length: 12 }, (_, i) => ({ name: `P${i}`, email: `p${i}@x.org` }));
    answer.unshift({ name: 'Ann', email: 'ANN@x.org' });
    const got = filterSuggestions(answer, ['Ann <ann@x.org>']);
    expect(got).toHaveLength(8);
    expect(got[0]!.email).toBe('p0@x.org');
  });

  // A whole address typed: its own suggestion is no reason to open the list over the next
  // field, and the entry still gets the known name.
  it('the person whose address was typed whole is not offered, and the typed entry takes the name', () => {
    const answer = [
      { name: 'Ann Lee', email: 'Ann@Example.com' },
      { name: 'Ann Other', email: 'ann@example.com.au' },
    ];
    expect(filterSuggestions(answer, [], ' ann@example.com; ').map((p) => p.email)).toEqual(['ann@example.com.au']);
    expect(filterSuggestions(answer, [], 'ann@ex').map((p) => p.email)).toEqual(['Ann@Example.com', 'ann@example.com.au']);
  });
  it.each([
    ['ann@example.com', 'Ann Lee <Ann@Example.com>'],
    [' ANN@example.com, ', 'Ann Lee <Ann@Example.com>'],
    ['ann@example.co', 'ann@example.co'],
    ['Boss <ann@example.com>', 'Boss <ann@example.com>'],
    ['', ''],
  ])('typed %j ends as %j', (typed, want) =>
    expect(typedEntry(typed, [{ name: 'Ann Lee', email: 'Ann@Example.com' }])).toBe(want),
  );

  // A list shown for an earlier, shorter text must not take the Enter that ends another address.
  it.each([
    ['Ann Buyer', 'ann@example.com', 'b', true],
    ['Ann Buyer', 'ann@example.com', 'bob@example.com', false],
    ['Ann Buyer', 'ann@example.com', ' ANN@EX ', true],
    ['', 'ann@example.com', 'buyer', false],
    ['Ann Buyer', 'ann@example.com', '  ', false],
  ])('a suggestion %j <%s> fits %j: %s', (name, email, typed, fits) =>
    expect(suggestionFits({ name, email }, typed)).toBe(fits),
  );

  it.each([
    [{ name: 'Ann', email: 'ann@x.org' }, 'Ann <ann@x.org>'],
    [{ name: '', email: 'ann@x.org' }, 'ann@x.org'],
    [{ name: 'ann@x.org', email: 'ann@x.org' }, 'ann@x.org'],
  ])('suggestion %j is added as %j', (p, want) => expect(suggestionEntry(p)).toBe(want));

  it('the sent-to set splits at commas and semicolons', () => {
    expect([...sentToSet({ to: 'Ann <ANN@x.org>; b@y.org', cc: 'c@z.org, ' })]).toEqual([
      'ann@x.org',
      'b@y.org',
      'c@z.org',
    ]);
  });

  it.each([
    [4000, '3 KB'],
    [0, '1 KB'],
    [1_400_000, '1.1 MB'],
  ])('size of %d Base64 chars is %s', (n, want) => expect(sizeLabel(n)).toBe(want));
});

describe('signature swap', () => {
  it.each([
    ['replaces the block', 'hi<div data-qusig="1">old</div>', 'new', 'hi<div data-qusig="1">new</div>'],
    ['removes it without a signature', 'hi<div data-qusig="1">old</div>', '', 'hi'],
    ['appends when missing', 'hi', 'new', 'hi<br><br><div data-qusig="1">new</div>'],
  ])('%s', (_n, html, sig, want) => expect(swapSignature(html, sig)).toBe(want));
});

describe('schedule', () => {
  it('offers only presets in the future', () => {
    // Monday 19:30 local: this evening has passed; Monday means next week.
    const now = new Date(2026, 11, 14, 19, 30);
    const got = schedulePresets(now).map((p) => [p.label, p.at.getDate(), p.at.getHours()]);
    expect(got).toEqual([
      ['In 1 hour', 14, 20],
      ['Tomorrow, 8 AM', 15, 8],
      ['Monday, 8 AM', 21, 8],
    ]);
  });

  it('a Saturday morning offers this evening and the coming Monday', () => {
    const got = schedulePresets(new Date(2026, 11, 12, 9, 0)).map((p) => [p.label, p.at.getDate()]);
    expect(got).toEqual([
      ['In 1 hour', 12],
      ['This evening, 6 PM', 12],
      ['Tomorrow, 8 AM', 13],
      ['Monday, 8 AM', 14],
    ]);
  });

  const now = new Date(2026, 11, 14, 12, 0);
  it.each([
    ['', "That date didn't parse."],
    ['not a date', "That date didn't parse."],
    ['2026-12-14T11:00', 'Pick a time in the future.'],
    ['2026-12-14T12:00', 'Pick a time in the future.'],
  ])('%j is refused', (v, error) => expect(parseScheduleTime(v, now)).toEqual({ ok: false, error }));

  it('a future time gives Unix seconds', () => {
    const r = parseScheduleTime('2026-12-14T13:00', now);
    expect(r).toEqual({ ok: true, sendAt: new Date(2026, 11, 14, 13, 0).getTime() / 1000 });
  });
});
