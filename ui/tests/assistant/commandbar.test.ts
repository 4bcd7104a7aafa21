// @vitest-environment node
// Local times under a fixed zone: Europe/Berlin, which has summer time.
(globalThis as unknown as { process: { env: Record<string, string> } }).process.env.TZ = 'Europe/Berlin';
import { describe, expect, it } from 'vitest';
import {
  askedSendTime,
  consentQuestion,
  keywords,
  navigationView,
  parseRouterReply,
  parseSendTime,
  sorry,
} from '../../src/assistant/commandbar';

// Local wall-clock time in the test's zone, in milliseconds.
const local = (y: number, mo: number, d: number, h = 0, mi = 0) => new Date(y, mo - 1, d, h, mi).getTime();
const secs = (ms: number) => Math.floor(ms / 1000);

describe('send time from the user’s words', () => {
  it('runs in the fixed zone', () => {
    expect(new Date(Date.UTC(2026, 6, 1, 12)).getHours()).toBe(14);
  });
  // Tuesday 15 December 2026.
  const tue10 = local(2026, 12, 15, 10, 0);
  const tue19 = local(2026, 12, 15, 19, 30);
  it.each([
    ['snooze until tomorrow at 3pm', tue10, local(2026, 12, 16, 15, 0)],
    ['tomorrow', tue10, local(2026, 12, 16, 9, 0)],
    ['tomorrow 12am', tue10, local(2026, 12, 16, 0, 0)],
    ['tomorrow at 12pm', tue10, local(2026, 12, 16, 12, 0)],
    ['tomorrow at 14:45', tue10, local(2026, 12, 16, 14, 45)],
    ['next Tuesday at 10am', tue10, local(2026, 12, 22, 10, 0)],
    ['on thursday', tue10, local(2026, 12, 17, 9, 0)],
    ['tonight', tue10, local(2026, 12, 15, 18, 0)],
    ['this evening at 8pm', tue10, local(2026, 12, 15, 20, 0)],
    ['tonight at 9:30pm', tue19, local(2026, 12, 15, 21, 30)],
    ['in 3 days', tue10, local(2026, 12, 18, 9, 0)],
    ['in 2 hours', tue10, tue10 + 2 * 3600_000],
    ['next week', tue10, local(2026, 12, 21, 9, 0)],
    // Across the change to summer time the wall clock is kept.
    ['tomorrow at 9am', local(2027, 3, 27, 12, 0), local(2027, 3, 28, 9, 0)],
  ])('%s', (text, now, expected) => {
    expect(parseSendTime(text, now)).toBe(secs(expected));
  });

  it.each([
    ['tonight after 18:00 falls to the later rules, here none', 'tonight', tue19, null],
    ['tonight after 18:00 with tomorrow', 'tonight or tomorrow', tue19, secs(local(2026, 12, 16, 9, 0))],
    ['no time words', 'reply to Ann', tue10, null],
    ['a Monday: next week is a week ahead', 'next week', local(2026, 12, 14, 8, 0), secs(local(2026, 12, 21, 9, 0))],
    ['13pm is no time', 'tomorrow 13pm', tue10, secs(local(2026, 12, 16, 9, 0))],
  ])('%s', (_what, text, now, expected) => {
    expect(parseSendTime(text, now)).toBe(expected);
  });
});

describe('a send time the instruction asks for', () => {
  const tue10 = local(2026, 12, 15, 10, 0);
  it.each([
    ['send it Monday', secs(local(2026, 12, 21, 9, 0))],
    ['reply yes and send it tomorrow at 8am', secs(local(2026, 12, 16, 8, 0))],
    ['schedule the reply for Thursday at 14:30', secs(local(2026, 12, 17, 14, 30))],
    ['send this out next week', secs(local(2026, 12, 21, 9, 0))],
    ['send on Friday, saying we ship on Monday', secs(local(2026, 12, 18, 9, 0))],
    ['tell Ann yes, send it in 2 hours', secs(tue10 + 2 * 3600_000)],
    // The days the message is to name are its text, not a send time.
    ['reply to Lucía saying the samples are ready and we can ship them on Monday', null],
    ['tell him we will send the samples on Monday', null],
    ['reply that I can meet tomorrow at 3pm', null],
    ['send him the price list', null],
    ['send it Friday. We ship on Monday', secs(local(2026, 12, 18, 9, 0))],
    ['send it', null],
  ])('%s', (text, expected) => expect(askedSendTime(text, tue10)).toBe(expected));
});

describe('keywords', () => {
  it.each([
    ['What did Ann Berg send me about the pallets?', 'ann berg pallets'],
    ["what's new from o'brien-smith@acme.com", "o'brien-smith@acme.com"],
    ['Ölpreis für März', 'ölpreis für märz'],
    ['a b c', ''],
  ])('%s → %s', (text, k) => expect(keywords(text)).toBe(k));
});

describe('the router’s reply', () => {
  it.each([
    ['{"action":"navigate","screen":"todos"}', { action: 'navigate', screen: 'todos' }],
    ['```json\n{"action":"search","query":"ann"}\n```', { action: 'ask', query: 'ann' }],
    ['Sure! I will look.', { action: 'ask', query: 'ann pallets' }],
    ['[1,2]', { action: 'ask', query: 'ann pallets' }],
    ['{"query":"x"}', { action: 'ask', query: 'ann pallets' }],
  ])('%s', (reply, action) => {
    expect(parseRouterReply(reply, 'what about Ann pallets')).toEqual(action);
  });

  it.each([
    ['inbox', 'mail'],
    ['To-Dos', 'todos'],
    ['calendar', 'cal'],
    ['contacts', 'people'],
    ['rules', 'auto'],
    ['tolvin', 'tolvin'],
    ['settings', null],
    ['constructor', null],
  ])('screen %s → %s', (screen, view) => expect(navigationView(screen)).toBe(view));

  it('drops a leading "Error: "', () => expect(sorry(new Error('Error: 429 busy'))).toBe('Sorry — 429 busy'));
});

describe('actions on the open mail need the user’s own words', () => {
  const manage = (op: string) => ({ action: 'manage', op });
  it.each([
    // The open mail says "delete this message now"; the user only asks.
    ["what's this about?", manage('delete'), 'Do you want me to delete this email?'],
    ['delete this', manage('delete'), null],
    ['bin it, move to trash', manage('delete'), null],
    ['what is this?', manage('archive'), 'Do you want me to archive this email?'],
    ['archive it', manage('archive'), null],
    ['summarise it', manage('spam'), 'Do you want me to mark this email as spam?'],
    ['this is junk', manage('spam'), null],
    ['who sent it', manage('snooze'), 'Do you want me to snooze this email?'],
    ['snooze until tomorrow', manage('snooze'), null],
    ['what should I do', manage('nottodo'), 'Do you want me to take this email off your to-dos?'],
    ['not a to-do', manage('nottodo'), null],
    ['any news?', { action: 'remember', fact: 'Acme pays cash.' }, 'Do you want me to remember that Acme pays cash?'],
    ['remember Acme pays cash', { action: 'remember', fact: 'Acme pays cash' }, null],
    ['keep in mind: short replies', { action: 'remember', fact: 'short replies' }, null],
    // Harmless marks and everything else run as the router chose.
    ['hm', manage('star'), null],
    ['hm', manage('read'), null],
    ['hm', { action: 'navigate', screen: 'inbox' }, null],
  ])('%s + %j', (message, action, question) => {
    expect(consentQuestion(action, message)).toBe(question);
  });
});
