// @vitest-environment node
import { describe, expect, it, vi } from 'vitest';
import { newEditor, noteSeconds, pinPayload, saveNote, type NoteSaver } from '../../src/notes/notes';

describe('saveNote', () => {
  function saver(): NoteSaver & { create: ReturnType<typeof vi.fn>; update: ReturnType<typeof vi.fn> } {
    return { create: vi.fn(async () => 'n1'), update: vi.fn(async () => null) };
  }
  it('a new note saved twice is created once, then updated', async () => {
    const s = saver();
    const e = newEditor('nb1');
    e.title = 'Plan';
    e.body = '# One';
    await saveNote(e, s);
    expect(e).toMatchObject({ id: 'n1', unsaved: false });
    e.body = '# Two';
    e.unsaved = true;
    await saveNote(e, s);
    expect(s.create).toHaveBeenCalledExactlyOnceWith('Plan', '# One', 'nb1');
    expect(s.update).toHaveBeenCalledExactlyOnceWith('n1', 'Plan', '# Two');
    expect(e.unsaved).toBe(false);
  });
  it.each([
    ['a refused create', { create: async () => Promise.reject(new Error('403')) }],
    ['an empty id', { create: async () => '' }],
    ['a refused update', { update: async () => Promise.reject(new Error('timed out')) }],
  ])('%s keeps the content and the mark', async (_what, over) => {
    const s = { ...saver(), ...over };
    const e = { ...newEditor(null), title: 'T', body: 'B', id: 'update' in over ? 'n9' : '' };
    await expect(saveNote(e, s)).rejects.toThrow();
    expect(e).toMatchObject({ title: 'T', body: 'B', unsaved: true, id: 'update' in over ? 'n9' : '' });
  });
  it('typing during the save keeps the mark', async () => {
    const e = { ...newEditor(null), title: 'T', body: 'B' };
    await saveNote(e, {
      create: async () => {
        e.body = 'B and more';
        return 'n2';
      },
      update: async () => null,
    });
    expect(e).toMatchObject({ id: 'n2', unsaved: true });
  });
});

describe('small rules', () => {
  it.each([
    [1_700_000_123_999, 1_700_000_123],
    [0, 0],
    [Number.NaN, 0],
  ])('%s ms → %s s', (ms, s) => expect(noteSeconds(ms)).toBe(s));
  it.each([
    ['data:application/pdf;base64,QUJD', 'application/pdf', { mime: 'application/pdf', data: 'QUJD' }],
    ['data:;base64,QUJD,RA==', '', { mime: 'application/octet-stream', data: 'QUJD,RA==' }],
    ['data:', 'text/plain', { mime: 'text/plain', data: '' }],
  ])('%s', (url, type, want) => expect(pinPayload(url, type)).toEqual(want));
});
