// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { confirmText, iconOf, imageUrls, isDisguised, riskOf, sizeText } from '../../src/reading/attachments';
import { aiUnavailableMessage } from '../../src/ai/ai';
import { summarize, summaryFollows, summaryState } from '../../src/reading/summary.svelte';
import type { MessageDto } from '../../src/mail/lists';
import { takeConsoleErrors } from '../shared/console_errors';
import { message } from '../shared/support';

const msg = (id: number, over: Partial<MessageDto> = {}): MessageDto =>
  message(id, { message_id: '', name: 'Ann Lee', snippet: 'hello', body_text: 'Body', ...over });

describe('attachment risks', () => {
  it.each([
    ['invoice.pdf.exe', 'high', true],
    ['report.exe', 'high', false],
    ['site.html', 'medium', false],
    ['tool.AppImage', 'high', false],
    ['x.desktop', 'high', false],
    ['setup.py', 'high', false],
    ['app.flatpakref', 'high', false],
    ['photo.JPG', 'none', false],
    ['archive.tar.gz', 'medium', false],
    ['notes', 'none', false],
  ] as const)('%s is %s', (name, risk, disguised) => {
    expect(riskOf(name)).toBe(risk);
    expect(isDisguised(name)).toBe(disguised);
  });

  it('asks differently for a disguised file, a program and an archive', () => {
    expect(confirmText('invoice.pdf.exe', 'Tolvin')).toContain('is disguised: it looks like a document');
    expect(confirmText('report.exe', 'Tolvin')).toContain('is a program/script that can RUN CODE');
    expect(confirmText('a.zip', 'Tolvin')).toMatch(/^⚠ Tolvin security check\n\n/);
    expect(confirmText('photo.jpg', 'Tolvin')).toBeNull();
  });

  it.each([
    [0, '1 KB'],
    [1536, '2 KB'],
    [1_000_000, '977 KB'],
    [1_000_001, '1.0 MB'],
    [25_400_000, '25.4 MB'],
  ])('size %i → %s', (b, t) => expect(sizeText(b)).toBe(t));

  it('icons by risk, then type', () => {
    expect(iconOf({ filename: 'a.exe', mime: 'image/png' })).toBe('⛔');
    expect(iconOf({ filename: 'a.png', mime: 'image/png' })).toBe('🖼');
    expect(iconOf({ filename: 'a.pdf', mime: 'application/pdf' })).toBe('📕');
    expect(iconOf({ filename: 'a.xlsx', mime: 'application/vnd.ms-excel' })).toBe('📊');
  });

  it('shows image-only messages as data URLs with a safe type', () => {
    expect(
      imageUrls([
        { filename: 'a.PNG', mime: 'application/octet-stream', size: 1, data_b64: 'AA' },
        { filename: 'b', mime: 'image/gif', size: 1, data_b64: 'BB' },
        { filename: 'c.txt', mime: 'text/plain', size: 1, data_b64: 'CC' },
        { filename: 'd.png', mime: 'image/png"onload', size: 1, data_b64: 'DD' },
      ]),
    ).toEqual(['data:image/png;base64,AA', 'data:image/gif;base64,BB', 'data:image/png;base64,DD']);
  });
});

describe('summary', () => {
  const deps = (over: Record<string, unknown> = {}) => {
    let selected = 5;
    const errors: string[] = [];
    return {
      errors,
      select: (id: number) => (selected = id),
      d: {
        agent: 'Tolvin',
        fullName: '',
        provider: 'relay',
        model: 'm1',
        selected: () => selected,
        get: (id: number) => (id === 5 ? msg(5, { body_text: 'Meet on Friday at 10.' }) : undefined),
        fetchBody: async () => {},
        conversation: () => [],
        onError: (t: string) => errors.push(t),
        ...over,
      },
    };
  };

  it('shows the trimmed answer, sent with the reader placeholder and the thread', async () => {
    const seen: unknown[] = [];
    const { d } = deps({ chat: async (r: unknown) => (seen.push(r), { text: '  • Latest: meet Friday \n' }) });
    await summarize(5, d);
    expect(summaryState.forId).toBe(5);
    expect(summaryState.text).toBe('• Latest: meet Friday');
    const req = seen[0] as { feature: string; temperature: number; maxTokens: number; messages: { content: string }[] };
    expect(req).toMatchObject({ feature: 'summary', temperature: 0.2, maxTokens: 900, provider: 'relay' });
    expect(req.messages[0]!.content).toContain("You are Tolvin, the reader's email assistant.");
    expect(req.messages[1]!.content).toContain('Meet on Friday at 10.');
  });

  it('reads the body of a conversation row listed without one before summarising', async () => {
    const seen: { messages: { content: string }[] }[] = [];
    const bodies = new Map([[5, msg(5, { body_text: 'Meet on Friday at 10.' })]]);
    const { d } = deps({
      get: (id: number) => bodies.get(id),
      fetchBody: async (id: number) => void bodies.set(id, msg(id, { body_text: `Body of ${id}.` })),
      conversation: () => [bodies.get(5)!, msg(4, { date_ts: 1, body_text: null })],
      chat: async (r: { messages: { content: string }[] }) => (seen.push(r), { text: 'ok' }),
    });
    await summarize(5, d);
    expect(seen[0]!.messages[1]!.content).toContain('Body of 4.');
  });

  it('a failure hides the card and shows the provider-unavailable sentence', async () => {
    const logged = takeConsoleErrors();
    const { d, errors } = deps({ chat: async () => Promise.reject('not implemented yet: ai_chat') });
    await summarize(5, d);
    expect(summaryState.forId).toBeNull();
    expect(errors).toEqual([aiUnavailableMessage('relay', 'Tolvin')]);
    expect(logged).toEqual(['summary: not implemented yet: ai_chat']);
  });

  it('an answer after the user moved on is dropped', async () => {
    let answer!: (v: { text: string }) => void;
    const { d, select } = deps({ chat: () => new Promise((r) => (answer = r)) });
    const run = summarize(5, d);
    await Promise.resolve();
    select(6);
    summaryFollows(6);
    answer({ text: 'late' });
    await run;
    expect(summaryState.forId).toBeNull();
    expect(summaryState.text).toBe('');
  });

  it.each([
    ['relay', true, "Q couldn't reach the AI just now — check your connection, or confirm your plan is active above."],
    ['relay', false, "Q couldn't reach the AI just now — check your connection, or open Q's page to confirm your plan is active."],
    ['openai', true, 'Add your API key above first.'],
    ['openai', false, 'Add your API key on the Q page first.'],
  ] as const)('unavailable text for %s (assistant page %s)', (p, page, t) => {
    expect(aiUnavailableMessage(p, 'Q', page)).toBe(t);
  });
});
