import { afterEach, describe, expect, it } from 'vitest';
import { open, ready, until, type Answer, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const base: Record<string, Answer> = {
  client_log: () => null,
  get_setting: () => null,
  set_setting: () => null,
  app_version: () => '0.1.4',
  list_accounts: () => [
    { id: 1, name: 'Personal', email: 'me@example.com', unread: 0 },
    { id: 2, name: 'Studio', email: 'studio@example.com', unread: 0 },
  ],
  list_messages: () => [],
  count_inbox_unread: () => 0,
  list_signatures: () => [],
  gcal_sync: () => ({ written: 0, missed: [] }),
  sync_email_invites: () => 0,
  calendar_setup: () => ({ built_in_client: true, local_calendars: 0 }),
  gcal_calendars: () => [
    { url: 'primary', name: 'Work', color: '#039BE5', account_id: null },
    { url: 'team@group.calendar.google.com', name: 'Team', color: '#33B679', account_id: null },
  ],
};

// Today at the given local hour, in Unix seconds.
const today = (h: number, m = 0) => {
  const d = new Date();
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), h, m).getTime() / 1000;
};

function event(id: number, start: number, end: number, over: Record<string, unknown> = {}) {
  return {
    id, summary: `Event ${id}`, start_ts: start, end_ts: end, location: '', calendar: 'Work', all_day: false,
    color: '#039BE5', account_id: null, uid: `g${id}`, cal_url: 'primary', description: '', meet_url: '',
    event_color: '', recurring: false, ...over,
  };
}

async function openCalendar(answers: Record<string, Answer>, viewport?: { width: number; height: number }) {
  h = await open({ answers: { ...base, ...answers }, viewport });
  await until(() => h!.calls.some((c) => c.cmd === 'list_accounts'), 'the accounts');
  await h.page.locator('[data-view=cal]').first().click();
  return h.page;
}

const toast = () => h!.page.locator('[data-kind]');
const callsOf = (cmd: string) => h!.calls.filter((c) => c.cmd === cmd);

describe.skipIf(skip !== null)('the calendar screen in Chromium', () => {
  it('signs in with the build\'s client or a whole custom one', async () => {
    let connected = false;
    const page = await openCalendar({
      gcal_connected: () => connected,
      gcal_connect: () => ((connected = true), null),
      list_events: () => [],
    });
    await page.getByText('See your Google Calendar next to your mail', { exact: false }).waitFor();
    await h!.screenshot('browser-cal-signin');
    await page.getByRole('button', { name: '▸ Use my own Google Cloud project' }).click();
    await page.locator('[data-field=client-id]').fill('  my-id.apps.googleusercontent.com ');
    await page.getByRole('button', { name: 'Sign in with Google' }).click();
    await page.getByText('A custom Google client needs BOTH the Client ID and the Client secret.').waitFor();
    expect(callsOf('gcal_connect')).toHaveLength(0);
    await page.locator('[data-field=client-secret]').fill(' s3cret ');
    await page.getByRole('button', { name: 'Sign in with Google' }).click();
    await toast().getByText('Google Calendar connected ✓').waitFor();
    expect(callsOf('gcal_connect')[0]!.args).toEqual({ clientId: 'my-id.apps.googleusercontent.com', clientSecret: 's3cret' });
    await page.locator('[data-testid=cal-month]').waitFor();
    await until(() => callsOf('gcal_sync').length > 0, 'the full synchronisation');
  });

  it('shows the sign-in error and signs in without a custom client when the fields are blank', async () => {
    let fail = true;
    const page = await openCalendar({
      gcal_connected: () => false,
      gcal_connect: () => {
        if (fail) throw new Error('the consent was denied');
        return null;
      },
      list_events: () => [],
    });
    await page.getByRole('button', { name: '▸ Use my own Google Cloud project' }).click();
    await page.getByRole('button', { name: 'Sign in with Google' }).click();
    await page.getByText('the consent was denied').waitFor();
    expect(callsOf('gcal_connect')[0]!.args).toEqual({ clientId: null, clientSecret: null });
    fail = false;
    await page.getByRole('button', { name: 'Sign in with Google' }).click();
    await page.locator('[data-testid=cal-month]').waitFor();
  });

  it('draws a long Upcoming list in slices, first rows at once and the last in the end', async () => {
    // 400 events, one an hour from now: more rows than one slice, each day under its heading.
    const start = Math.floor(Date.now() / 3_600_000) * 3600 + 3600;
    const evs = Array.from({ length: 400 }, (_, i) =>
      event(i + 1, start + i * 3600, start + i * 3600 + 1800, { summary: `Visit ${i + 1}` }),
    );
    const page = await openCalendar({ gcal_connected: () => true, list_events: () => evs });
    const panel = page.locator('[data-testid=cal-upcoming]');
    await panel.getByText('Visit 1', { exact: true }).waitFor();
    await panel.getByText('Visit 400', { exact: true }).waitFor();
    await expect(panel.locator('[data-event]').count()).resolves.toBe(400);
    const headings = await panel.locator('.day').allTextContents();
    expect(new Set(headings).size).toBe(headings.length);
  });

  // Entering the screen reloads beside its synchronisations: the first Upcoming read,
  // answering after the later ones, must not bring back what the store held before them.
  it('keeps the latest Upcoming answer when an earlier read answers last', async () => {
    const start = Math.floor(Date.now() / 3_600_000) * 3600 + 3600;
    let upcomingReads = 0;
    let answerFirst = () => {};
    const first = new Promise<void>((r) => (answerFirst = r));
    const page = await openCalendar({
      gcal_connected: () => true,
      list_events: async (a) => {
        if (Number(a.toTs) - Number(a.fromTs) < 50 * 86400) return [];
        if (++upcomingReads > 1) return [event(2, start, start + 1800, { summary: 'Synced visit' })];
        await first;
        return [event(1, start, start + 1800, { summary: 'Visit before the sync' })];
      },
    });
    const panel = page.locator('[data-testid=cal-upcoming]');
    await panel.getByText('Synced visit', { exact: true }).waitFor();
    answerFirst();
    await h!.settle();
    await h!.settle();
    await expect(panel.getByText('Visit before the sync', { exact: true }).count()).resolves.toBe(0);
    await expect(panel.getByText('Synced visit', { exact: true }).count()).resolves.toBe(1);
  });

  it('switches modes, moves through the range and lists what each shows', async () => {
    const evs = [event(1, today(10), today(11), { summary: 'Supplier call', meet_url: 'https://meet.google.com/abc' })];
    const page = await openCalendar({ gcal_connected: () => true, list_events: () => evs });
    const d = new Date();
    const monthTitle = d.toLocaleDateString('en-US', { month: 'long', year: 'numeric' });
    await expect(page.locator('[data-testid=cal-heading]').textContent()).resolves.toBe(monthTitle);
    await page.locator(`[data-testid=cal-month] [data-event="1"]`).first().waitFor();
    await page.locator('[data-testid=cal-upcoming]').getByText('Supplier call').waitFor();
    await h!.screenshot('browser-cal-month');
    // A silent invitation scan on the first entry, and no toast for it.
    await until(() => callsOf('sync_email_invites').length === 1, 'the silent scan');

    await page.getByRole('button', { name: 'Week', exact: true }).click();
    const block = page.locator('[data-testid=cal-week] .block[data-event="1"]');
    await block.waitFor();
    await expect(block.textContent()).resolves.toContain('· Meet');
    await expect(page.locator('[data-testid=cal-heading]').textContent()).resolves.toMatch(/^[A-Z][a-z]{2} \d+ – [A-Z][a-z]{2} \d+, \d{4}$/);
    // Listed from the Monday: the store answers what began before and runs into it.
    const week = callsOf('list_events').at(-1)!.args as { fromTs: number; toTs: number };
    const monday = new Date(week.fromTs * 1000);
    expect([monday.getDay(), monday.getHours()]).toEqual([1, 0]);
    await h!.screenshot('browser-cal-week');

    await page.getByRole('button', { name: 'Day', exact: true }).click();
    const dayTitle = d.toLocaleDateString('en-US', { weekday: 'long', month: 'long', day: 'numeric' });
    await expect(page.locator('[data-testid=cal-heading]').textContent()).resolves.toBe(dayTitle);
    await page.getByRole('button', { name: 'Next' }).click();
    const next = new Date(d.getFullYear(), d.getMonth(), d.getDate() + 1);
    await expect(page.locator('[data-testid=cal-heading]').textContent()).resolves.toBe(
      next.toLocaleDateString('en-US', { weekday: 'long', month: 'long', day: 'numeric' }));
    const last = callsOf('list_events').at(-1)!.args as { fromTs: number; toTs: number };
    expect(last.fromTs).toBe(next.getTime() / 1000);
    await page.getByRole('button', { name: 'Today' }).click();
    await expect(page.locator('[data-testid=cal-heading]').textContent()).resolves.toBe(dayTitle);
  });

  it('says what the menu\'s actions did, for success and failure', async () => {
    let caldav: Record<number, () => unknown> = { 1: () => ({ written: 3, missed: [] }), 2: () => { throw new Error('caldav: no answer'); } };
    let invites: () => unknown = () => 2;
    let pushCount = 0;
    const page = await openCalendar({
      gcal_connected: () => true,
      list_events: () => [],
      caldav_sync: (a) => caldav[a.accountId as number]!(),
      sync_email_invites: () => invites(),
      push_local_events_to_google: (a) => (a.dryRun ? pushCount : pushCount),
      import_thunderbird_calendar: () => { throw new Error('no Thunderbird profile was found'); },
    });
    await page.locator('[data-testid=cal-month]').waitFor();
    await until(() => callsOf('sync_email_invites').length === 1, 'the silent scan');
    // The inbox calendars are synchronised at start, on the schedule, without a word.
    await until(() => callsOf('caldav_sync').length === 2, 'the scheduled inbox sync');
    const menu = async (action: string) => {
      await page.getByRole('button', { name: 'Calendars ▾' }).click();
      await page.locator(`[data-testid=cal-menu] [data-action=${action}]`).click();
    };
    const cases: [string, () => void, string][] = [
      ['caldav', () => {}, "Synced 3 events from 1 inbox calendar · Studio's calendars couldn't be synced: caldav: no answer"],
      ['caldav', () => (caldav = {
        1: () => ({ written: 2, missed: [{ calendar: 'Orders', kind: 'unanswered', reason: 'calendar error: the CalDAV synchronisation took longer than 120 s' }] }),
        2: () => ({ written: 0, missed: [] }) }),
        "Synced 2 events from 2 inbox calendars · Orders didn't answer"],
      ['caldav', () => (caldav = { 1: () => { throw new Error('caldav: HTTP 401 Unauthorized'); }, 2: () => { throw new Error('x'); } }),
        "Personal: the server refused the calendar login. Some hosts (All-Inkl, Strato) need a separate CalDAV username and password — set them in Settings → Accounts → Edit (server said: HTTP 401 Unauthorized). Studio's calendars couldn't be synced: x."],
      ['invites', () => {}, 'Added 2 invites from your email ✓'],
      ['invites', () => (invites = () => 0), 'No new email invites found.'],
      ['invites', () => (invites = () => { throw new Error('the server is down'); }), "Couldn't load invites: the server is down"],
      ['thunderbird', () => {}, "Couldn't import from Thunderbird: no Thunderbird profile was found"],
      ['push', () => {}, 'Your Google Calendar is already up to date ✓'],
    ];
    for (const [action, arrange, text] of cases) {
      arrange();
      await menu(action);
      await toast().getByText(text, { exact: true }).waitFor();
    }
    expect(callsOf('caldav_sync').map((c) => c.args.accountId)).toEqual([1, 2, 1, 2, 1, 2, 1, 2]);
    await h!.screenshot('browser-cal-menu-toast');

    pushCount = 4;
    let asked = '';
    h!.onDialog(async (d) => {
      asked = d.message();
      await d.accept();
    });
    await menu('push');
    await toast().getByText('Pushed 4 events to Google ✓ — check your phone').waitFor();
    expect(asked).toContain('Push 4 local events into your Google Calendar?');
    expect(callsOf('push_local_events_to_google').map((c) => c.args.dryRun)).toEqual([true, true, false]);
  });

  it('checks the editor\'s fields and shows a refused save in the dialog', async () => {
    let refuse = true;
    const page = await openCalendar({
      gcal_connected: () => true,
      list_events: () => [event(5, today(9, 30), today(10, 30), { summary: 'Stand-up' })],
      people: () => [{ name: 'Ann Berg', email: 'ann@example.com' }],
      gcal_create_event: () => {
        if (refuse) throw new Error('403 Forbidden: calendar is read-only');
        return null;
      },
    });
    await page.locator('[data-testid=cal-month]').waitFor();
    await page.getByRole('button', { name: '＋ Event' }).click();
    const dlg = page.locator('[data-testid=cal-editor]');
    await dlg.getByRole('heading', { name: 'New event' }).waitFor();
    await dlg.getByText('No guests — just your calendar.').waitFor();
    await dlg.getByRole('button', { name: 'Create event' }).click();
    await dlg.getByText('Give the event a title.').waitFor();
    await dlg.getByPlaceholder('Add title').fill('Price review');
    // The start moves the end by the kept hour; today's stand-up overlaps.
    await dlg.locator('[data-field=start]').fill('10:00');
    await expect(dlg.locator('[data-field=end]').inputValue()).resolves.toBe('11:00');
    await dlg.getByText('⚠ Overlaps 1 event: Stand-up').waitFor();
    await dlg.locator('[data-field=end]').fill('09:00');
    await dlg.getByRole('button', { name: 'Create event' }).click();
    await dlg.getByText('End time must be after the start time.').waitFor();
    await dlg.locator('[data-field=end]').fill('11:30');
    await dlg.getByPlaceholder('Invite people by email…').fill('ann@example.com');
    await dlg.getByPlaceholder('Invite people by email…').press('Enter');
    await dlg.getByText('Guests get a Google invite.').waitFor();
    await dlg.getByPlaceholder('Location or video link').fill('Rue de Rivoli 1, Paris');
    await dlg.getByTitle('Open in Google Maps').waitFor();
    await dlg.getByRole('button', { name: 'Create event' }).click();
    await dlg.getByText('403 Forbidden: calendar is read-only').waitFor();
    await h!.screenshot('browser-cal-editor-error');
    refuse = false;
    await dlg.getByRole('button', { name: 'Create event' }).click();
    await toast().getByText('Event created — invites sent ✓').waitFor();
    await dlg.waitFor({ state: 'detached' });
    const sent = callsOf('gcal_create_event').at(-1)!.args;
    expect(sent).toMatchObject({ calendarId: 'primary', summary: 'Price review', attendees: ['ann@example.com'], location: 'Rue de Rivoli 1, Paris', addMeet: false, allDay: false });
    expect(((sent.endTs as number) - (sent.startTs as number)) / 60).toBe(90);
  });

  it('refuses a half-typed time with the field marked, and creates nothing', async () => {
    const page = await openCalendar({ gcal_connected: () => true, list_events: () => [], gcal_create_event: () => null });
    await page.locator('[data-testid=cal-month]').waitFor();
    await page.getByRole('button', { name: '＋ Event' }).click();
    const dlg = page.locator('[data-testid=cal-editor]');
    await dlg.getByPlaceholder('Add title').fill('Price review');
    await dlg.getByPlaceholder('Invite people by email…').fill('ann@example.com');
    await dlg.getByPlaceholder('Invite people by email…').press('Enter');
    // The hour of the start cleared: the field shows part of a time and holds none.
    const start = dlg.locator('[data-field=start]');
    await start.focus();
    await page.keyboard.press('Backspace');
    await expect(start.inputValue()).resolves.toBe('');
    await dlg.getByRole('button', { name: 'Create event' }).click();
    await dlg.getByText('Enter a complete start time (hours and minutes).').waitFor();
    await expect(start.getAttribute('aria-invalid')).resolves.toBe('true');
    expect(await start.evaluate((e) => e === document.activeElement)).toBe(true);
    await h!.screenshot('browser-cal-editor-half-time');
    // A whole start and a half-typed end: the end is marked.
    await start.fill('10:00');
    await expect(start.getAttribute('aria-invalid')).resolves.toBe('false');
    const end = dlg.locator('[data-field=end]');
    await end.focus();
    await page.keyboard.press('Tab');
    await page.keyboard.press('Backspace');
    await expect(end.inputValue()).resolves.toBe('');
    await dlg.getByRole('button', { name: 'Create event' }).click();
    await dlg.getByText('Enter a complete end time (hours and minutes).').waitFor();
    await expect(end.getAttribute('aria-invalid')).resolves.toBe('true');
    expect(callsOf('gcal_create_event')).toHaveLength(0);
    await end.fill('11:15');
    await dlg.getByRole('button', { name: 'Create event' }).click();
    await toast().getByText('Event created — invites sent ✓').waitFor();
    const sent = callsOf('gcal_create_event')[0]!.args;
    expect([sent.startTs, sent.endTs]).toEqual([today(10), today(11, 15)]);
  });

  it('shows local calendars without Google, the sign-in card beside them, and says why it needs a project', async () => {
    const imported = event(4, today(9), today(10), {
      summary: 'Fair stand set-up', calendar: 'Imported', cal_url: 'durideda://imported', uid: 'ics-4',
    });
    for (const viewport of [{ width: 1280, height: 800 }, { width: 940, height: 600 }]) {
      await h?.close();
      const page = await openCalendar(
        {
          gcal_connected: () => false,
          calendar_setup: () => ({ built_in_client: false, local_calendars: 1 }),
          list_events: () => [imported],
          gcal_calendars: () => [],
        },
        viewport,
      );
      await page.locator('[data-testid=cal-month] [data-event="4"]').first().waitFor();
      const card = page.getByTestId('cal-signin');
      await card.getByTestId('no-built-in').waitFor();
      expect(await card.getByText('Use my own Google Cloud project').getAttribute('aria-expanded')).toBe('true');
      await card.locator('[data-field=client-id]').waitFor();
      expect(await page.getByRole('button', { name: '＋ Event' }).count()).toBe(0);
      const box = (await card.boundingBox())!;
      expect(box.x + box.width).toBeLessThanOrEqual(viewport.width);
      await h!.screenshot(`browser-cal-local-${viewport.width}`);
    }
    const page = h!.page;
    // Blank fields are refused in words before any sign-in starts.
    await page.getByTestId('cal-signin').getByRole('button', { name: 'Sign in with Google' }).click();
    await page.getByText("Enter your Google Cloud project's Client ID and Client secret.").waitFor();
    expect(callsOf('gcal_connect')).toHaveLength(0);
    // The editor names the calendar, never its address.
    await page.locator('[data-testid=cal-upcoming]').getByText('Fair stand set-up').click();
    const dlg = page.locator('[data-testid=cal-editor]');
    await dlg.getByTestId('local-note').waitFor();
    await expect(dlg.locator('[data-field=calendar] option:checked').textContent()).resolves.toBe('Imported');
  });

  it('shows the sign-in card alone when the store holds no calendar', async () => {
    const page = await openCalendar({ gcal_connected: () => false, list_events: () => [] });
    await page.getByTestId('cal-signin').waitFor();
    await until(() => callsOf('sync_email_invites').length === 1, 'the invitations scanned');
    expect(await page.locator('[data-testid=cal-month]').count()).toBe(0);
    expect(await page.getByTestId('no-built-in').count()).toBe(0);
  });

  it('keeps the event when Google refuses the delete, and deletes it after confirmation', async () => {
    let refuse = true;
    const page = await openCalendar({
      gcal_connected: () => true,
      list_events: () => [event(7, today(14), today(15), { summary: 'Warehouse visit' })],
      gcal_delete_event: () => {
        if (refuse) throw new Error('403 Forbidden: not the organiser');
        return null;
      },
      delete_local_event: () => null,
    });
    await page.locator('[data-testid=cal-upcoming]').getByText('Warehouse visit').click();
    const dlg = page.locator('[data-testid=cal-editor]');
    await dlg.getByRole('heading', { name: 'Edit event' }).waitFor();
    await dlg.getByRole('button', { name: 'Delete' }).click();
    await dlg.getByRole('button', { name: 'Keep' }).click();
    await dlg.getByRole('button', { name: 'Delete' }).click();
    await dlg.getByRole('button', { name: 'Confirm delete' }).click();
    await dlg.getByText('403 Forbidden: not the organiser').waitFor();
    expect(callsOf('gcal_delete_event')[0]!.args).toEqual({ calendarId: 'primary', eventId: 'g7' });
    expect(callsOf('delete_local_event')).toHaveLength(0);
    await h!.screenshot('browser-cal-delete-refused');
    refuse = false;
    await dlg.getByRole('button', { name: 'Delete' }).click();
    await dlg.getByRole('button', { name: 'Confirm delete' }).click();
    await toast().getByText('Event deleted', { exact: true }).waitFor();
    expect(callsOf('delete_local_event')[0]!.args).toEqual({ id: 7 });
  });

  it('hides an inbox calendar\'s event here only, shows hidden ones again, and names a Google calendar left out', async () => {
    let hidden = 0;
    const page = await openCalendar({
      gcal_connected: () => true,
      gcal_sync: () => ({ written: 4, missed: [{ calendar: 'Orders', kind: 'unanswered', reason: 'calendar error: 403 Forbidden: "Rate Limit Exceeded"' }] }),
      list_events: () => [event(5, today(10), today(11), { summary: 'Supplier call', cal_url: 'durideda://caldav/1/orders', calendar: 'Orders', uid: 'c5' })],
      delete_local_event: () => ((hidden += 1), null),
      show_hidden_events: () => hidden,
      caldav_sync: () => ({ written: 1, missed: [] }),
    });
    await until(() => callsOf('caldav_sync').length === 2, 'the scheduled inbox sync');
    await page.getByRole('button', { name: 'Refresh' }).click();
    await page.getByTestId('cal-error').getByText('Not every Google calendar was synced: Orders didn\'t answer (403 Forbidden: "Rate Limit Exceeded").', { exact: true }).waitFor();
    await page.locator('[data-testid=cal-upcoming]').getByText('Supplier call').click();
    const dlg = page.locator('[data-testid=cal-editor]');
    await dlg.getByTestId('read-only-note').waitFor();
    expect(await dlg.getByRole('button', { name: 'Delete' }).count()).toBe(0);
    await dlg.getByRole('button', { name: 'Hide here' }).click();
    await dlg.getByTestId('remove-note').getByText('Hides it in QuorDesk only — it stays on the server. Calendars ▾ → Show hidden events brings it back.').waitFor();
    await h!.screenshot('browser-cal-hide-here');
    await dlg.getByRole('button', { name: 'Confirm hide' }).click();
    await toast().getByText('Event hidden here', { exact: true }).waitFor();
    expect(callsOf('delete_local_event')[0]!.args).toEqual({ id: 5 });
    await page.getByRole('button', { name: 'Calendars ▾' }).click();
    await page.locator('[data-testid=cal-menu] [data-action=unhide]').click();
    await toast().getByText('Showing 1 hidden event again ✓', { exact: true }).waitFor();
    expect(callsOf('caldav_sync').map((c) => c.args.accountId)).toEqual([1, 2, 1, 2]);
  });

  it('moves a local event by its times alone and shows its other fields read-only', async () => {
    const page = await openCalendar({
      gcal_connected: () => true,
      list_events: () => [event(9, today(8), today(9), { summary: 'Imported', cal_url: 'durideda://ics', uid: 'ics-1' })],
      update_local_event: () => null,
    });
    await page.locator('[data-testid=cal-upcoming]').getByText('Imported').click();
    const dlg = page.locator('[data-testid=cal-editor]');
    await dlg.getByTestId('local-note').waitFor();
    await expect(dlg.getByPlaceholder('Add title').getAttribute('readonly')).resolves.not.toBeNull();
    await dlg.locator('[data-field=start]').fill('08:30');
    await dlg.getByRole('button', { name: 'Save changes' }).click();
    await toast().getByText('Event updated ✓').waitFor();
    expect(callsOf('update_local_event')[0]!.args).toEqual({ id: 9, startTs: today(8, 30), endTs: today(9, 30) });
    expect(callsOf('gcal_update_event')).toHaveLength(0);
  });

  it('does not move a mail server calendar\'s event, says where to change it, and draws a night across midnight on both days', async () => {
    const dav = event(21, today(10), today(11), {
      summary: 'Fair stand set-up', calendar: 'Work', cal_url: 'durideda://caldav/1/https___dav_example_test_ann_work_', uid: 'stand-1', account_id: 1,
    });
    const local = event(22, today(13), today(14), { summary: 'Exhibitors\' dinner', calendar: 'Imported', cal_url: 'durideda://imported', uid: 'ics-2' });
    const night = event(23, today(-1), today(1), { summary: 'Night shift', calendar: 'Imported', cal_url: 'durideda://imported', uid: 'ics-3' });
    let stored = [night, dav, local];
    for (const viewport of [{ width: 1280, height: 800 }, { width: 940, height: 600 }]) {
      await h?.close();
      const page = await openCalendar(
        {
          gcal_connected: () => false,
          calendar_setup: () => ({ built_in_client: true, local_calendars: 2 }),
          list_events: () => stored,
          gcal_calendars: () => [],
          update_local_event: (a) => {
            stored = stored.map((e) => (e.id === a.id ? { ...e, start_ts: a.startTs as number, end_ts: a.endTs as number } : e));
            return null;
          },
        },
        viewport,
      );
      await page.getByRole('button', { name: 'Day', exact: true }).click();
      // Yesterday 23:00 to 01:00: today's part from the top of the grid.
      const nightBlock = page.locator('[data-testid=cal-week] .block[data-event="23"]');
      await nightBlock.waitFor();
      const column = (await page.locator('[data-testid=cal-week] .col').first().boundingBox())!;
      const nb = (await nightBlock.boundingBox())!;
      expect([Math.round(nb.y - column.y), Math.round(nb.height)]).toEqual([0, 44]);
      await expect(nightBlock.textContent()).resolves.toContain('until');
      await page.locator('[data-testid=cal-week] .scroll').evaluate((e) => (e.scrollTop = 0));
      await h!.screenshot(`browser-cal-read-only-${viewport.width}`);
    }
    const page = h!.page;
    const drag = async (id: number, dy: number) => {
      const block = page.locator(`[data-testid=cal-week] .block[data-event="${id}"]`);
      await block.scrollIntoViewIfNeeded();
      const box = (await block.boundingBox())!;
      const x = box.x + box.width / 2;
      const y = box.y + box.height / 2;
      await page.mouse.move(x, y);
      await page.mouse.down();
      await page.mouse.move(x, y + dy, { steps: 4 });
      await page.mouse.up();
    };

    // The mail server's event stays where it is and its editor says where to change it.
    await drag(21, 44);
    const dlg = page.locator('[data-testid=cal-editor]');
    await dlg.getByTestId('read-only-note').getByText('Change it there', { exact: false }).waitFor();
    expect(await dlg.getByTestId('read-only-note').textContent()).toContain('your mail server\'s calendar “Work”');
    expect(await dlg.getByRole('button', { name: 'Save changes' }).count()).toBe(0);
    await expect(dlg.locator('[data-field=start]').getAttribute('readonly')).resolves.not.toBeNull();
    await h!.screenshot('browser-cal-read-only-editor');
    await dlg.getByRole('button', { name: 'Close', exact: true }).last().click();
    await dlg.waitFor({ state: 'detached' });
    expect(callsOf('update_local_event')).toHaveLength(0);
    expect(await page.locator('[data-testid=cal-week] .block[data-event="21"]').getAttribute('title')).toContain('Read-only');

    // A local event moves.
    await drag(22, 44);
    await until(() => callsOf('update_local_event').length === 1, 'the move');
    expect(callsOf('update_local_event')[0]!.args).toEqual({ id: 22, startTs: today(14), endTs: today(15) });
    await page.getByRole('button', { name: 'Week', exact: true }).click();
    await page.locator('[data-testid=cal-week] .block[data-event="23"]').first().waitFor();
    await page.locator('[data-testid=cal-week] .scroll').evaluate((e) => (e.scrollTop = 0));
    await h!.screenshot('browser-cal-week-night');
  });

  // The store answers every event that overlaps the range asked, and each occurrence of a
  // series as a row of its own (the series' id, the occurrence's start): the fake answers so.
  it('draws each day an event covers and each meeting of a series, and moves no single meeting', async () => {
    const d = new Date();
    const mon = new Date(d.getFullYear(), d.getMonth(), d.getDate() - ((d.getDay() + 6) % 7));
    const at = (days: number, h = 0, m = 0) => new Date(mon.getFullYear(), mon.getMonth(), mon.getDate() + days, h, m).getTime() / 1000;
    const dav = { cal_url: 'durideda://caldav/1/https___dav_example_test_ann_work_', calendar: 'Work', account_id: 1 };
    const audit = event(1, at(-4, 9), at(1, 17), { summary: 'Audit' });
    const fair = event(2, at(4, 10), at(8, 19), { summary: 'Trade fair', uid: 'fair-1', ...dav });
    const season = event(3, at(-60, 9), at(60, 9), { summary: 'Season' });
    // Weekly on Mondays at 09:00 since nine weeks: this week's moved to Wednesday 14:00, next
    // week's excluded.
    const weekly = Array.from({ length: 19 }, (_, i) => i - 9)
      .filter((k) => k !== 1)
      .map((k) => {
        const start = k === 0 ? at(2, 14) : at(7 * k, 9);
        return event(50, start, start + 3600, { summary: 'Weekly sync', uid: 'weekly', recurring: true, cal_url: 'durideda://imported', calendar: 'Imported' });
      });
    const stored = [season, audit, fair, ...weekly];
    const overlapping = (from: number, to: number) =>
      stored.filter((e) => e.start_ts <= to && e.end_ts > from).sort((a, b) => a.start_ts - b.start_ts);
    const page = await openCalendar({
      gcal_connected: () => true,
      list_events: (a) => overlapping(a.fromTs as number, a.toTs as number),
      update_local_event: () => null,
    });

    // Upcoming draws every meeting of the series it was given, each under its own date.
    const isUpcoming = (c: { args: Record<string, unknown> }) => (c.args.toTs as number) - (c.args.fromTs as number) > 50 * 86_400;
    await until(() => callsOf('list_events').some(isUpcoming), 'the Upcoming list asked for');
    const upcomingCall = callsOf('list_events').find(isUpcoming)!;
    const listed = overlapping(upcomingCall.args.fromTs as number, upcomingCall.args.toTs as number).filter((e) => e.id === 50);
    const panel = page.locator('[data-testid=cal-upcoming]');
    await expect.poll(() => panel.locator('[data-event="50"]').count()).toBe(listed.length);
    expect(listed.length).toBeGreaterThan(5);
    await expect(panel.getByText('Season', { exact: true }).count()).resolves.toBe(1);

    // The month: the 120-day event on each of its 42 days.
    await page.locator('[data-testid=cal-month]').waitFor();
    await expect.poll(() => page.locator('[data-testid=cal-month] .chip[data-event="3"]').count()).toBe(42);

    // This week, asked for exactly.
    await page.getByRole('button', { name: 'Week', exact: true }).click();
    const week = page.locator('[data-testid=cal-week]');
    await week.locator('.block[data-event="50"]').waitFor();
    expect(callsOf('list_events').at(-1)!.args).toEqual({ fromTs: at(0), toTs: at(7) - 1 });
    const band = async (id: number) =>
      week.locator('.adcol').evaluateAll(
        (cols, id) => cols.map((c) => c.querySelector(`.chip[data-event="${id}"]`)?.textContent?.trim() ?? null),
        id,
      );
    const days = (list: (string | null)[]) => list.map((t) => (t === null ? '-' : t.replace(/\d\d:\d\d(\s?[AP]M)?/, 'T')));
    expect(days(await band(1))).toEqual(['Audit', 'until T Audit', '-', '-', '-', '-', '-']);
    expect(days(await band(2))).toEqual(['-', '-', '-', '-', 'from T Trade fair', 'Trade fair', 'Trade fair']);
    expect(days(await band(3))).toEqual(Array(7).fill('Season'));
    // None of them is a block of a column; the series' meeting is, where it was moved to.
    expect(await week.locator('.block[data-event="1"], .block[data-event="2"], .block[data-event="3"]').count()).toBe(0);
    const meetings = week.locator('.block[data-event="50"]');
    await expect(meetings.count()).resolves.toBe(1);
    await expect(meetings.getAttribute('data-key')).resolves.toBe(`50@${at(2, 14)}`);
    await week.locator('.scroll').evaluate((e) => (e.scrollTop = 7 * 44));
    await h!.screenshot('browser-cal-week-long-events');

    // The moved meeting cannot be dragged: it opens, saying why.
    const box = (await meetings.boundingBox())!;
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2 + 44, { steps: 4 });
    await page.mouse.up();
    const dlg = page.locator('[data-testid=cal-editor]');
    await dlg.getByTestId('read-only-note').getByText('one occurrence of a repeating event', { exact: false }).waitFor();
    expect(await dlg.getByRole('button', { name: 'Save changes' }).count()).toBe(0);
    expect(callsOf('update_local_event')).toHaveLength(0);
    await dlg.getByRole('button', { name: 'Close', exact: true }).last().click();
    await dlg.waitFor({ state: 'detached' });

    // The fair's editor shows both its dates, read-only.
    await week.locator('.adcol').nth(5).locator('.chip[data-event="2"]').click();
    await dlg.getByTestId('read-only-note').waitFor();
    const iso = (ts: number) => new Date(ts * 1000).toLocaleDateString('sv-SE');
    await expect(dlg.locator('[data-field=date]').inputValue()).resolves.toBe(iso(at(4)));
    await expect(dlg.locator('[data-field=end-date]').inputValue()).resolves.toBe(iso(at(8)));
    await expect(dlg.locator('[data-field=end-date]').getAttribute('readonly')).resolves.not.toBeNull();
    await h!.screenshot('browser-cal-two-dates');
    await dlg.getByRole('button', { name: 'Close', exact: true }).last().click();
    await dlg.waitFor({ state: 'detached' });

    // Next week: the fair's Monday and Tuesday, no meeting on the excluded Monday.
    await page.getByRole('button', { name: 'Next' }).click();
    await expect.poll(async () => days(await band(2))).toEqual(['Trade fair', 'until T Trade fair', '-', '-', '-', '-', '-']);
    expect(days(await band(3))).toEqual(Array(7).fill('Season'));
    expect(await week.locator('.block[data-event="50"]').count()).toBe(0);
    // The week after: the series' meeting back on Monday.
    await page.getByRole('button', { name: 'Next' }).click();
    await expect.poll(() => week.locator('.block[data-event="50"]').count()).toBe(1);
    await expect(week.locator('.block[data-event="50"]').getAttribute('data-key')).resolves.toBe(`50@${at(14, 9)}`);
  });

  it('draws the week inside its width, the first hour whole and a long title in whole lines', async () => {
    const d = new Date();
    const mon = new Date(d.getFullYear(), d.getMonth(), d.getDate() - ((d.getDay() + 6) % 7));
    const at = (days: number, h = 0) => new Date(mon.getFullYear(), mon.getMonth(), mon.getDate() + days, h).getTime() / 1000;
    const evs = [
      event(1, at(1, 10), at(1, 11), { summary: 'Lunch with Jörg Müller at the very long table of the harbour restaurant' }),
      // Runs on past Sunday: its bar reaches the week's edge.
      event(2, at(-2), at(10), { summary: 'Warehouse renovation', all_day: true }),
    ];
    const page = await openCalendar({ gcal_connected: () => true, list_events: () => evs });
    await page.getByRole('button', { name: 'Week', exact: true }).click();
    const week = page.locator('[data-testid=cal-week]');
    const block = week.locator('.block[data-event="1"]');
    await block.waitFor();
    await week.locator('.adcol').last().locator('.chip[data-event="2"]').waitFor();
    await expect
      .poll(() => page.locator('.grid').evaluate((g) => g.scrollWidth - g.clientWidth))
      .toBeLessThanOrEqual(0);
    // The scroll starts just above 07:00, its label whole below the band.
    await expect.poll(() => week.locator('.scroll').evaluate((e) => e.scrollTop)).toBeGreaterThan(0);
    const scrollTop = (await week.locator('.scroll').boundingBox())!.y;
    const seven = (await week.locator('.hl span').nth(7).boundingBox())!;
    expect(seven.y).toBeGreaterThanOrEqual(scrollTop);
    // The title stops at a whole line inside its block.
    const title = block.locator('.s');
    const inside = await title.evaluate((t) => {
      const b = t.parentElement!.getBoundingClientRect();
      return { bottom: t.getBoundingClientRect().bottom - b.bottom, clamped: t.scrollHeight > t.clientHeight };
    });
    expect(inside.bottom).toBeLessThanOrEqual(0);
    expect(inside.clamped).toBe(true);
    await h!.screenshot('browser-cal-week-whole-lines');
  });

  it('fits the smallest window', async () => {
    const evs = [event(1, today(10), today(11), { summary: 'Supplier call' }), event(2, today(10, 30), today(12), { summary: 'Overlap' })];
    const page = await openCalendar({ gcal_connected: () => true, list_events: () => evs }, { width: 940, height: 600 });
    await page.locator('[data-testid=cal-month] [data-event="1"]').first().waitFor();
    const add = (await page.getByRole('button', { name: '＋ Event' }).boundingBox())!;
    expect(add.x + add.width).toBeLessThanOrEqual(940);
    await h!.screenshot('browser-cal-narrow-month');
    await page.getByRole('button', { name: 'Week', exact: true }).click();
    const a = (await page.locator('[data-testid=cal-week] .block[data-event="1"]').boundingBox())!;
    const b = (await page.locator('[data-testid=cal-week] .block[data-event="2"]').boundingBox())!;
    // The two overlapping events share their day's width side by side.
    expect(b.x).toBeGreaterThanOrEqual(a.x + a.width - 1);
    await h!.screenshot('browser-cal-narrow-week');
  });

  it('drags a block 30 px down by 45 minutes and tells Google', async () => {
    let stored = [event(3, today(10), today(11), { summary: 'Drag me' })];
    const page = await openCalendar({
      gcal_connected: () => true,
      list_events: () => stored,
      update_local_event: (a) => {
        stored = stored.map((e) => (e.id === a.id ? { ...e, start_ts: a.startTs as number, end_ts: a.endTs as number } : e));
        return null;
      },
      gcal_update_event: () => null,
    });
    await page.getByRole('button', { name: 'Day', exact: true }).click();
    const block = page.locator('[data-testid=cal-week] .block[data-event="3"]');
    await block.waitFor();
    const box = (await block.boundingBox())!;
    const x = box.x + box.width / 2;
    const y = box.y + box.height / 2;
    // A press and release in place opens the editor instead.
    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x + 2, y + 2);
    await page.mouse.up();
    await page.locator('[data-testid=cal-editor]').waitFor();
    await page.keyboard.press('Escape');
    await page.locator('[data-testid=cal-editor]').waitFor({ state: 'detached' });
    expect(callsOf('update_local_event')).toHaveLength(0);

    await page.mouse.move(x, y);
    await page.mouse.down();
    await page.mouse.move(x, y + 15, { steps: 3 });
    await page.mouse.move(x, y + 30, { steps: 3 });
    await page.mouse.up();
    await toast().getByText('Event updated', { exact: true }).waitFor();
    expect(callsOf('update_local_event')[0]!.args).toEqual({ id: 3, startTs: today(10, 45), endTs: today(11, 45) });
    expect(callsOf('gcal_update_event')[0]!.args).toMatchObject({ calendarId: 'primary', eventId: 'g3', startTs: today(10, 45), attendees: [], addMeet: false });
    await h!.screenshot('browser-cal-dragged');
  });
});
