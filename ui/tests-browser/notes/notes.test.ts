import { afterEach, describe, expect, it } from 'vitest';
import { open, ready, until, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const base = {
  client_log: () => null,
  get_setting: () => null,
  set_setting: () => null,
  app_version: () => '0.1.4',
  list_accounts: () => [{ id: 1, name: 'Personal', email: 'me@example.com', unread: 0 }],
  list_messages: () => [],
  count_inbox_unread: () => 0,
};

async function openNotes(answers: Record<string, (a: Record<string, unknown>) => unknown>) {
  h = await open({ answers: { ...base, ...answers } });
  await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
  await h.page.locator('[data-view=tolvin]').click();
  await h.page.locator('[data-link=notes]').click();
  return h.page;
}

describe.skipIf(skip !== null)('the notes screen in Chromium', () => {
  it('connects, saves a new note once then updates it, and keeps the text through a failure', async () => {
    let on = false;
    let down = false;
    const notes: { id: string; title: string; body: string; parent_id: string; updated_time: number }[] = [];
    const page = await openNotes({
      joplin_connected: () => on,
      joplin_connect: (a) => {
        if (a.token !== 'sekret') throw new Error('Joplin answered 403 Forbidden for http://127.0.0.1:41184/ping?token=bad7');
        on = true;
        return null;
      },
      joplin_folders: () => {
        if (down) throw new Error('error sending request: connection refused');
        return [{ id: 'f1', title: 'Work' }];
      },
      joplin_notes: () => notes.map(({ body: _b, ...n }) => n),
      joplin_note: (a) => notes.find((n) => n.id === a.id),
      joplin_create_note: (a) => {
        const id = `n${notes.length + 1}`;
        notes.push({ id, title: a.title as string, body: a.body as string, parent_id: (a.parentId as string) ?? '', updated_time: 1_700_000_000_000 });
        return id;
      },
      joplin_update_note: (a) => {
        if (down) throw new Error('error sending request: connection refused');
        Object.assign(notes.find((n) => n.id === a.id)!, { title: a.title, body: a.body });
        return null;
      },
    });
    await page.getByPlaceholder('Joplin Web Clipper token').fill('bad7');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByText("Joplin didn't accept the token.", { exact: false }).waitFor();
    expect(await page.locator('[data-testid=notes-error]').textContent()).not.toContain('bad7');
    await page.getByPlaceholder('Joplin Web Clipper token').fill('sekret');
    await page.getByRole('button', { name: 'Connect', exact: true }).click();
    await page.getByText('No notes yet. Make one with ＋ New note.').waitFor();

    await page.getByLabel('Notebook').selectOption('f1');
    await page.getByRole('button', { name: '＋ New note' }).click();
    await page.getByPlaceholder('Title').fill('Fair plan');
    await page.getByPlaceholder('Write in Markdown…').fill('# Stand 4');
    await page.getByText('Unsaved changes').waitFor();
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.locator('[data-note=n1]').waitFor();
    await page.getByText('Unsaved changes').waitFor({ state: 'detached' });
    await page.getByPlaceholder('Write in Markdown…').fill('# Stand 5');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await until(() => notes[0]?.body === '# Stand 5', 'the update');
    expect(h!.calls.filter((c) => c.cmd === 'joplin_create_note')).toHaveLength(1);
    expect(h!.calls.find((c) => c.cmd === 'joplin_create_note')!.args.parentId).toBe('f1');

    down = true;
    await page.getByPlaceholder('Write in Markdown…').fill('# Stand 6');
    await page.getByRole('button', { name: 'Save', exact: true }).click();
    await page.getByText("Couldn't reach Joplin.", { exact: false }).waitFor();
    expect(await page.getByPlaceholder('Write in Markdown…').inputValue()).toBe('# Stand 6');
    await h!.screenshot('notes-unreachable');
    down = false;
    await page.getByRole('button', { name: 'Retry' }).click();
    await page.locator('[data-testid=notes-error]').waitFor({ state: 'detached' });
  });

  it('templates are created, edited and deleted; files are pinned as Base64', async () => {
    const templates: { id: number; name: string; subject: string; body: string }[] = [];
    const pinned: { id: number; filename: string; mime: string; size: number; data: string }[] = [];
    const page = await openNotes({
      joplin_connected: () => false,
      list_templates: () => [...templates],
      save_template: (a) => {
        const t = templates.find((x) => x.id === a.id);
        if (t) Object.assign(t, { name: a.name, subject: a.subject, body: a.body });
        else templates.push({ id: templates.length + 1, name: a.name as string, subject: a.subject as string, body: a.body as string });
        return t ? t.id : templates.length;
      },
      delete_template: (a) => (templates.splice(templates.findIndex((t) => t.id === a.id), 1), null),
      list_pinned_files: () => pinned.map(({ data: _d, ...f }) => f),
      pin_file: (a) => {
        pinned.push({ id: pinned.length + 1, filename: a.filename as string, mime: a.mime as string, size: 3, data: a.dataB64 as string });
        return pinned.length;
      },
      unpin_file: (a) => (pinned.splice(pinned.findIndex((f) => f.id === a.id), 1), null),
    });
    await page.getByRole('tab', { name: 'Templates' }).click();
    await page.getByText('No templates yet — create one on the right.').waitFor();
    await page.getByPlaceholder('Template name (e.g. UK intro)').fill('  UK intro ');
    await page.getByRole('button', { name: 'Create template' }).click();
    await page.locator('[data-template="UK intro"]').waitFor();
    await page.locator('[data-template="UK intro"]').click();
    await page.getByPlaceholder('Subject (optional)').fill('Hello');
    await page.getByRole('button', { name: 'Save template' }).click();
    await page.locator('[data-template="UK intro"]', { hasText: 'Hello' }).waitFor();
    expect(templates).toEqual([{ id: 1, name: 'UK intro', subject: 'Hello', body: '' }]);
    await page.locator('[data-template="UK intro"]').click();
    await page.getByRole('button', { name: 'Delete' }).click();
    await page.getByText('No templates yet — create one on the right.').waitFor();

    await page.getByRole('tab', { name: 'Files' }).click();
    await page.locator('[data-field=pin-files]').setInputFiles([
      { name: 'deck.pdf', mimeType: 'application/pdf', buffer: Buffer.from('ABC') },
      { name: 'notes.bin', mimeType: '', buffer: Buffer.from('xyz') },
    ]);
    await page.getByText('Added to My files ✓').waitFor();
    await page.locator('[data-file="notes.bin"]').waitFor();
    expect(pinned.map((f) => [f.filename, f.mime, f.data])).toEqual([
      ['deck.pdf', 'application/pdf', 'QUJD'],
      ['notes.bin', 'application/octet-stream', 'eHl6'],
    ]);
    await h!.screenshot('notes-files');
    await page.getByRole('button', { name: 'Remove deck.pdf' }).click();
    await page.locator('[data-file="deck.pdf"]').waitFor({ state: 'detached' });
  });
});
