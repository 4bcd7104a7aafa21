// @vitest-environment node
import { describe, expect, it } from 'vitest';
import {
  barRecipient,
  barReplyInstruction,
  openBarCompose,
  openBarReply,
  type PersonHit,
  type ReplyOpening,
} from '../../src/assistant/barcallbacks';
import type { Prefill } from '../../src/compose';
import type { MessageDto } from '../../src/mail';

const FOLLOWUP = /^This is a FOLLOW-UP: I emailed them but haven't heard back in over two weeks\./;

const msg = (id: number, subject: string) => ({ id, account_id: 1, folder: 'INBOX', uid: id, subject }) as MessageDto;

function app(read: (id: number) => Promise<MessageDto | null>, cache: MessageDto[] = [], opens = true) {
  const opened: [MessageDto, ReplyOpening][] = [];
  const deps = {
    read,
    cached: (id: number) => cache.find((m) => m.id === id),
    openReply: async (m: MessageDto, o: ReplyOpening) => {
      opened.push([m, o]);
      return opens;
    },
  };
  return { deps, opened };
}

describe('the reply the command bar opens', () => {
  it('opens the message read again, beside the draft, drafting from the instruction at the given time', async () => {
    const a = app(async (id) => msg(id, 'fresh'), [msg(4, 'cached')]);
    expect(await openBarReply(a.deps, 4, 'confirm Friday', false, 1_800_000_000)).toBe(true);
    expect(a.opened).toEqual([
      [
        msg(4, 'fresh'),
        { work: { kind: 'autoReply', instruction: 'confirm Friday' }, showOriginal: true, scheduleAt: 1_800_000_000 },
      ],
    ]);
  });

  it.each([
    ['a failed read falls back to the listed copy', async () => Promise.reject(new Error('gone')), [msg(4, 'cached')], true, 'cached'],
    ['an unknown message opens nothing', async () => null, [], false, null],
  ])('%s', async (_what, read, cache, ok, subject) => {
    const a = app(read, cache);
    expect(await openBarReply(a.deps, 4, 'x', false, null)).toBe(ok);
    expect(a.opened.map(([m, o]) => [m.subject, 'scheduleAt' in o])).toEqual(subject === null ? [] : [[subject, false]]);
  });

  it('reports a window that did not open', async () => {
    const a = app(async (id) => msg(id, 's'), [], false);
    expect(await openBarReply(a.deps, 4, 'x', false, null)).toBe(false);
  });

  it.each([
    ['a reply drafts from the instruction alone', 'say yes', false, (s: string) => s === 'say yes'],
    ['a follow-up is the nudge', '  ', true, (s: string) => FOLLOWUP.test(s) && !s.includes('The user adds')],
    ['a follow-up carries what the user adds', 'mention the samples', true, (s: string) => FOLLOWUP.test(s) && s.endsWith(' The user adds: mention the samples')],
  ])('%s', (_what, instruction, followup, holds) => {
    expect(holds(barReplyInstruction(instruction, followup))).toBe(true);
  });
});

describe('the new message the command bar opens', () => {
  const ann = { name: 'Ann Berg', email: 'ann@acme.test' };
  const annOther = { name: 'Ann Lee', email: 'ann.lee@corp.test' };
  const many = Array.from({ length: 8 }, (_, i) => ({ name: `Ann ${i}`, email: `ann${i}@x.test` }));

  it.each([
    ['an address goes in as given', 'bob@x.test', [], { to: 'bob@x.test' }],
    ['nobody named', '', [], {}],
    ['one match fills To for the user to confirm', 'berg', [ann, { name: 'Bob', email: 'bob@x.test' }], { to: 'Ann Berg <ann@acme.test>', resolvedRecipients: [ann] }],
    ['a match by address; the same address twice is one person', 'acme', [ann, { ...ann, email: 'ANN@acme.test' }], { to: 'Ann Berg <ann@acme.test>', resolvedRecipients: [ann] }],
    ['a name equal to the address is the address alone', 'solo', [{ name: 'solo@x.test', email: 'solo@x.test' }], { to: 'solo@x.test', resolvedRecipients: [{ name: 'solo@x.test', email: 'solo@x.test' }] }],
    ['several are offered, six at most', 'Ann', many, { recipientChoices: many.slice(0, 6), choiceName: 'Ann' }],
    ['two close names are both offered', 'ann', [ann, annOther], { recipientChoices: [ann, annOther], choiceName: 'ann' }],
    ['hits that do not hold the name are no match', 'Zoe', [ann], { unresolvedName: 'Zoe' }],
    ['a failed look-up says the name was not found', 'Zoe', null, { unresolvedName: 'Zoe' }],
  ] as [string, string, PersonHit[] | null, Prefill][])('%s', (_what, to, hits, prefill) => {
    expect(barRecipient(to, hits)).toEqual(prefill);
  });

  it('looks the name up, then opens the window drafting from the instruction', async () => {
    const asked: [string, number][] = [];
    const opened: Prefill[] = [];
    const deps = {
      people: async (q: string, limit: number) => {
        asked.push([q, limit]);
        return [ann];
      },
      openNew: async (p: Prefill) => void opened.push(p),
    };
    await openBarCompose(deps, ' Ann Berg ', 'Samples', 'ask for the samples');
    await openBarCompose({ ...deps, people: () => Promise.reject(new Error('down')) }, 'Zoe', '', 'say hi');
    await openBarCompose(deps, 'zoe@x.test', '', 'say hi');
    expect(asked).toEqual([['Ann Berg', 8]]);
    expect(opened).toEqual([
      {
        to: 'Ann Berg <ann@acme.test>',
        resolvedRecipients: [ann],
        subject: 'Samples',
        work: { kind: 'autoCompose', instruction: 'ask for the samples' },
      },
      { unresolvedName: 'Zoe', work: { kind: 'autoCompose', instruction: 'say hi' } },
      { to: 'zoe@x.test', work: { kind: 'autoCompose', instruction: 'say hi' } },
    ]);
  });
});
