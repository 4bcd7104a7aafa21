// @vitest-environment node
// The fake bridges' check against the contract refuses what the back end would refuse.
import { describe, expect, it } from 'vitest';
import { answerProblems, argProblems, eventProblems } from './contract_check';

const ref = { account_id: 1, folder: 'INBOX', uid: 7 };

describe('arguments', () => {
  it.each<[string, string, Record<string, unknown>, string[]]>([
    ['a good bulk call', 'mark_read_bulk', { refs: [ref], seen: true }, []],
    // The page's old bulk reference: the back end answers "missing field `account_id`".
    ['the page spelling of a reference', 'mark_read_bulk', { refs: [{ accountId: 1, folder: 'INBOX', uid: 7 }], seen: true }, [
      'mark_read_bulk.refs[0]: unknown field `accountId` (MsgRef reads `account_id`, `folder`, `uid`)',
      'mark_read_bulk.refs[0]: missing field `account_id`',
    ]],
    ['a missing argument', 'mark_read_bulk', { refs: [] }, ['mark_read_bulk: missing argument `seen`']],
    ['an unknown argument', 'delete_bulk', { refs: [], seen: true }, ['delete_bulk: unknown argument `seen` (it reads `refs`)']],
    ['a mistyped field', 'delete_bulk', { refs: [{ ...ref, uid: '7' }] }, ['delete_bulk.refs[0].uid: expected i64, got "7"']],
    ['a fraction for an integer', 'get_message', { id: 1.5 }, ['get_message.id: expected i64, got 1.5']],
    ['an optional argument left out', 'list_messages', { folder: 'INBOX' }, []],
    ['an optional argument as null', 'list_messages', { folder: 'INBOX', accountId: null, limit: null }, []],
    ['a required argument as null', 'get_message', { id: null }, ['get_message.id: expected i64, got null']],
    ['a list of something else', 'activate_sequence', { seqId: 1, sendAts: [1, 'x'] }, ['activate_sequence.sendAts[1]: expected i64, got "x"']],
    ['no such command', 'no_such_command', {}, ['no_such_command: not a command of the back end']],
  ])('%s', (_what, cmd, args, problems) => {
    expect(argProblems(cmd, args)).toEqual(problems);
  });

  it('reads records nested in records, with fields that may be left out', () => {
    const input = { account_id: 1, to: 'a@b', subject: 's', body: 'b' };
    expect(argProblems('send_message', { input })).toEqual([]);
    expect(argProblems('send_message', { input: { ...input, attachments: [{ filename: 'f', mime: 'm' }] } })).toEqual([
      'send_message.input.attachments[0]: missing field `data_b64`',
    ]);
    expect(argProblems('send_message', { input: { ...input, cc: null } })).toEqual([]);
  });
});

describe('answers and events', () => {
  it('takes answers of the contract shape, parts of records included', () => {
    expect(answerProblems('sync_account', 2)).toEqual([]);
    expect(answerProblems('mark_read', null)).toEqual([]);
    expect(answerProblems('sync_account', 'two')).toEqual(['sync_account answer: expected u64, got "two"']);
    expect(answerProblems('mark_read_bulk', { done: 2, failed: [] })).toEqual([]);
    expect(answerProblems('mark_read_bulk', 2)[0]).toContain('mark_read_bulk answer');
    expect(answerProblems('list_messages', [{ id: 1, subject: 's' }])).toEqual([]);
    expect(answerProblems('list_messages', [{ id: 1, subjct: 's' }])[0]).toContain('unknown field `subjct`');
  });

  it('takes a pair as an array of its two values, each of its type', () => {
    expect(answerProblems('embedding_progress', [3, 10])).toEqual([]);
    expect(answerProblems('messages_needing_embedding', [[1, 'hi']])).toEqual([]);
    expect(answerProblems('embedding_progress', [3])).toEqual(['embedding_progress answer: expected [i64, i64], got [3]']);
    expect(answerProblems('embedding_progress', { done: 3, total: 10 })[0]).toContain('expected [i64, i64]');
    expect(answerProblems('messages_needing_embedding', [[1, 2]])).toEqual([
      'messages_needing_embedding answer[0][1]: expected text, got 2',
    ]);
  });

  it('takes each payload an event may carry, and nothing for one without', () => {
    expect(eventProblems('search-progress', { done: true, total: 3 })).toEqual([]);
    expect(eventProblems('search-hits', { total: 3 })).toEqual([]);
    expect(eventProblems('search-hits', { count: 3 })[0]).toContain('unknown field `count`');
    expect(eventProblems('outbox-updated', null)).toEqual([]);
    expect(eventProblems('outbox-updated', { x: 1 })).toEqual(['outbox-updated: carries no payload, got {"x":1}']);
    expect(eventProblems('inbox-updated', { changed: false, accounts: [{ account_id: 1, ok: true, count: 0, error: '' }] })).toEqual([]);
    expect(eventProblems('inbox-updated', null)).not.toEqual([]);
  });
});
