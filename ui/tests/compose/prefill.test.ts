import { describe, expect, it } from 'vitest';
import { forwardPrefill, newMessagePrefill, replyPrefill } from '../../src/compose/prefill';
import type { MessageDto } from '../../src/mail/lists';

const msg: MessageDto = {
  id: 1, account_id: 3, folder: 'INBOX', uid: 9, message_id: '<m1@x.org>', name: 'Ann <b>A</b>',
  from_addr: 'ann@x.org', subject: 'AW: offer', snippet: '', date_ts: 1_760_000_000, seen: false,
  flagged: false, answered: false, has_attach: true, body_text: null,
  body_html: '<p>hi<img src=x onerror=alert(1)></p>', to_addrs: 'me@mine.org, bob@y.org', cc: '', bcc: '',
};

describe('prefills', () => {
  it('a reply quotes safely below the signature and offers the others', () => {
    const p = replyPrefill(msg, '<i>Me</i>', ['me@mine.org']);
    expect(p).toMatchObject({ accountId: 3, to: 'ann@x.org', subject: 'Re: AW: offer', inReplyTo: '<m1@x.org>', replyAllCc: ['bob@y.org'] });
    expect(p.html!.indexOf('data-qusig')).toBeLessThan(p.html!.indexOf('data-ququote'));
    expect(p.html).not.toContain('onerror');
    expect(p.html).toContain('Ann &lt;b&gt;A&lt;/b&gt; wrote:');
    expect(p.threadText).toContain('Subject: AW: offer');
  });

  it('reply all puts the others in Cc', () => {
    expect(replyPrefill(msg, '', ['me@mine.org'], [], true).cc).toBe('bob@y.org');
  });

  // Every way to reply builds on this prefill: one's own message goes back to its recipients.
  const own = ['me@mine.org', 'Alt@Second.org'];
  it.each<[string, Partial<MessageDto>, string, string[], string]>([
    ['from someone else: to the sender', {}, 'ann@x.org', ['bob@y.org'], 'bob@y.org'],
    [
      'sent by me: to its To, Cc offered',
      { from_addr: 'me@mine.org', to_addrs: 'Ann <ann@x.org>, bob@y.org', cc: 'Cid <cid@z.org>' },
      'ann@x.org, bob@y.org', ['cid@z.org'], 'cid@z.org',
    ],
    [
      'sent from another account of mine, any case, copied to myself',
      { from_addr: 'ALT@second.org', to_addrs: 'ann@x.org, Me <ME@mine.org>', cc: 'alt@second.org, ann@x.org, dan@w.org' },
      'ann@x.org', ['dan@w.org'], 'dan@w.org',
    ],
    [
      'sent by me to myself only: nobody',
      { from_addr: 'me@mine.org', to_addrs: 'me@mine.org', cc: '' },
      '', [], '',
    ],
  ])('reply: %s', (_n, over, to, replyAllCc, allCc) => {
    const m = { ...msg, ...over };
    expect(replyPrefill(m, '', own)).toMatchObject({ to, replyAllCc });
    const all = replyPrefill(m, '', own, [], true);
    expect({ to: all.to, cc: all.cc }).toEqual({ to, cc: allCc });
  });

  it('a forward carries the attachments and no reply', () => {
    const att = [{ filename: 'a.pdf', mime: 'application/pdf', data_b64: 'AA==' }];
    const p = forwardPrefill(msg, '', att);
    expect(p).toMatchObject({ subject: 'Fwd: AW: offer', attachments: att });
    expect(p.inReplyTo).toBeUndefined();
    expect(p.html).toContain('---------- Forwarded message ----------');
  });

  it('a new message holds only the signature', () => {
    expect(newMessagePrefill(2, 'S')).toEqual({ accountId: 2, html: '<br><br><div data-qusig="1">S</div>' });
    expect(newMessagePrefill(2, '').html).toBe('');
  });
});
