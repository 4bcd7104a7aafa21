import { describe, expect, it } from 'vitest';
import { barReplyInstruction, openBarReply, type ReplyOpening } from '../../src/assistant/barreply';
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
