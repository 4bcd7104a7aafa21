import { describe, expect, it } from 'vitest';
import {
  CORRECTIONS_INTRO,
  NOT_ENOUGH_MAIL,
  learnVoice,
  parseVoiceReply,
  sampleText,
  voiceExamples,
} from '../../src/ai/voice';
import { takeConsoleErrors } from '../shared/console_errors';
import { backEnd, model, sample, samples } from './fakes';

const NOW = Date.UTC(2026, 11, 15, 12);

describe('parsing the voice reply', () => {
  const full = { style: 'Warm and brief.', greeting: 'Hi Sam,', sign_off: 'Best, Ana', guidelines: ['Be short', 'No jargon'] };
  it.each([
    ['minified JSON', JSON.stringify(full), 'json', full],
    ['prose around the object', `Here you go: ${JSON.stringify(full)} Hope it helps!`, 'json', full],
    [
      'a fenced block with a line break inside a string',
      '```JSON\n{"style":"Warm\nand brief.","greeting":"Hi Sam,","sign_off":"Best, Ana","guidelines":["Be short","No jargon"]}\n```',
      'flattened',
      { ...full, style: 'Warm and brief.' },
    ],
    [
      'a reply cut off inside the guidelines',
      '{"style": "Direct, \\"no fluff\\".\\nFriendly.", "greeting": "Hey,", "guidelines": ["Lead with the answer", "Sign with fir',
      'salvage',
      { style: 'Direct, "no fluff". Friendly.', greeting: 'Hey,', sign_off: '', guidelines: ['Lead with the answer'] },
    ],
    [
      'a list closed early, with a bracket inside a string',
      '{"style": "Plain", "guidelines": ["Use [brackets] rarely", "Be kind"], "sign_off": "Cheers" trailing',
      'salvage',
      { style: 'Plain', greeting: '', sign_off: 'Cheers', guidelines: ['Use [brackets] rarely', 'Be kind'] },
    ],
    [
      'prose only',
      'They write briefly and ["kindly"],\n\n  always  signing "Ana".',
      'salvage',
      { style: 'They write briefly and kindly , always signing Ana .', greeting: '', sign_off: '', guidelines: [] },
    ],
  ])('%s', (_what, reply, via, fields) => {
    expect(parseVoiceReply(reply)).toEqual({ fields, via });
  });

  it('cuts a salvaged prose style to 500 characters', () => {
    expect(parseVoiceReply('word '.repeat(300)).fields.style).toHaveLength(500);
  });

  it('salvages a huge unterminated reply in linear time', () => {
    const reply = `{"style": "${'\\\\"'.repeat(200_000)}`;
    expect(parseVoiceReply(reply).via).toBe('salvage');
  });
});

describe('examples', () => {
  it('takes one mail per recipient, longest first, at most eight, bodies cut to 700', () => {
    const list = [
      sample('a@x.com', 'short'),
      sample('A@X.com', 'x'.repeat(900)),
      ...Array.from({ length: 9 }, (_, i) => sample(`p${i}@x.com`, 'y'.repeat(100 + i))),
    ];
    const ex = voiceExamples(list);
    expect(ex).toHaveLength(8);
    expect(ex[0]).toEqual({ to: 'A@X.com', subject: 'Re: order', body: 'x'.repeat(700) });
    expect(ex.slice(1).map((e) => e.to)).toEqual(['p8@x.com', 'p7@x.com', 'p6@x.com', 'p5@x.com', 'p4@x.com', 'p3@x.com', 'p2@x.com']);
  });
});

describe('learn voice', () => {
  const reply = '{"style":"Warm.","greeting":"Hi,","sign_off":"Ana","guidelines":["Short"]}';

  it.each([0, 2])('fails with %i usable sent mails, before asking the model', async (n) => {
    const be = backEnd({ tolvin_sent_sample: () => samples(n), tolvin_corrections: () => [] });
    const m = model(() => reply);
    await expect(learnVoice({ ipc: be.ipc, chat: m.chat, now: () => NOW }, 'openai', '')).rejects.toThrow(
      NOT_ENOUGH_MAIL,
    );
    expect(m.requests).toHaveLength(0);
  });

  it.each([
    ['with corrections', [{ kind: 'reply', prompt: '', draft: 'd'.repeat(600), final_text: 'Thanks!' }], true],
    ['when the corrections cannot be read', new Error('store locked'), false],
  ])('learns %s', async (_what, corrections, withBlock) => {
    const errors = takeConsoleErrors();
    const be = backEnd({
      tolvin_sent_sample: () => samples(3),
      tolvin_corrections: () => {
        if (corrections instanceof Error) throw corrections;
        return corrections;
      },
    });
    const m = model(() => reply);
    const p = await learnVoice({ ipc: be.ipc, chat: m.chat, now: () => NOW }, 'openai', '');
    expect(be.called('tolvin_sent_sample')[0]!.args).toEqual({ limit: 250, random: false });
    expect(be.called('tolvin_corrections')[0]!.args).toEqual({ limit: 15 });
    const req = m.requests[0]!;
    expect([req.feature, req.maxTokens, req.model]).toEqual(['voice-learn', 4096, 'gpt-4.1']);
    const user = req.messages[1]!.content;
    expect(user).toContain(`Emails:\n\n${sampleText(samples(3))}`);
    expect(user.includes(CORRECTIONS_INTRO)).toBe(withBlock);
    if (withBlock) {
      expect(user.endsWith(`\n\nAssistant drafted: "${'d'.repeat(500)}"\nUser sent instead: "Thanks!"`)).toBe(true);
    }
    expect(p).toMatchObject({
      style: 'Warm.',
      greeting: 'Hi,',
      sign_off: 'Ana',
      guidelines: ['Short'],
      count: 3,
      corrections: withBlock ? 1 : 0,
      trained_at: NOW,
    });
    expect(p.examples).toHaveLength(3);
    expect(errors).toEqual(withBlock ? [] : ['tolvin_corrections: Error: store locked']);
  });

  it('joins samples as headed blocks and cuts the material to 32,000 characters', async () => {
    expect(sampleText([sample('a@x', 'one', 'S1'), sample('b@x', 'two', 'S2')])).toBe(
      'To: a@x\nSubject: S1\none\n\n---\n\nTo: b@x\nSubject: S2\ntwo',
    );
    const big = Array.from({ length: 60 }, (_, i) => sample(`p${i}@x`, 'z'.repeat(1000)));
    const be = backEnd({ tolvin_sent_sample: () => big, tolvin_corrections: () => [] });
    const m = model(() => '{}');
    await learnVoice({ ipc: be.ipc, chat: m.chat, now: () => NOW }, 'anthropic', 'my-model');
    const user = m.requests[0]!.messages[1]!.content;
    expect(user.length - user.indexOf('Emails:\n\n') - 'Emails:\n\n'.length).toBe(32_000);
    expect(m.requests[0]!.model).toBe('my-model');
  });

  it("passes on the model's error", async () => {
    const be = backEnd({ tolvin_sent_sample: () => samples(5), tolvin_corrections: () => [] });
    const m = model(() => new Error('llm error: 401 Unauthorized'));
    await expect(learnVoice({ ipc: be.ipc, chat: m.chat, now: () => NOW }, 'openai', '')).rejects.toThrow('401');
  });
});
