// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { noticeText, noticeWanted, playChime } from '../../src/shell/notice';

describe('new-mail notice', () => {
  it.each([
    [
      'one message',
      { account: 'Studio', count: 1, items: [{ from: 'Ann', subject: 'Hi' }] },
      'Ann',
      'Hi',
    ],
    [
      'three messages',
      { account: 'Studio', count: 3, items: [{ from: 'Ann', subject: 'Hi' }] },
      '3 new emails',
      'Ann: Hi · +2 more',
    ],
    ['one without an item', { account: 'Studio', count: 1, items: [] }, 'New email', 'Studio'],
    ['three without an item', { account: 'Studio', count: 3, items: [] }, '3 new emails', 'Studio'],
    [
      'a sender without a name',
      { account: 'Studio', count: 1, items: [{ from: '', subject: 'Hi' }] },
      'New email',
      'Hi',
    ],
  ])('%s', (_, payload, title, body) => {
    expect(noticeText(payload)).toEqual({ title, body });
  });

  it.each([
    [null, false, true],
    ['1', false, true],
    ['0', false, false],
    ['0', true, false],
    [null, true, false],
  ])('setting %s, focused %s: shown %s', (setting, focused, shown) => {
    expect(noticeWanted(setting, focused)).toBe(shown);
  });

  it('skips the chime where the page has no audio', () => {
    expect(playChime(undefined)).toBe(false);
  });

  it('plays two tones through one reused context', () => {
    const tones: number[] = [];
    let contexts = 0;
    const param = () => ({
      value: 0,
      setValueAtTime() {},
      linearRampToValueAtTime() {},
      exponentialRampToValueAtTime() {},
    });
    class FakeAudio {
      currentTime = 5;
      destination = {};
      constructor() {
        contexts++;
      }
      createOscillator() {
        const o = {
          type: '',
          frequency: param(),
          connect() {},
          start: (t: number) => tones.push(o.frequency.value, t),
          stop() {},
        };
        return o;
      }
      createGain() {
        return { gain: param(), connect() {} };
      }
    }
    const ctor = FakeAudio as unknown as new () => AudioContext;
    expect(playChime(ctor)).toBe(true);
    expect(playChime(ctor)).toBe(true);
    expect(contexts).toBe(1);
    expect(tones.slice(0, 4)).toEqual([880, 5, 1320, 5.12]);
  });
});
