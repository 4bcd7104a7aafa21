// The new-mail notice, the seen marker of the Updates card and the shell's symbols, in Chromium.
import { afterEach, describe, expect, it } from 'vitest';
import { join } from 'node:path';
import { open, ready, until, SCREENSHOTS, type Answer, type Harness } from '../shared/harness';

const skip = ready();
let h: Harness | null = null;
afterEach(async () => {
  await h?.close();
  h = null;
});

const accounts = [{ id: 1, name: 'Personal', email: 'me@example.com', unread: 0 }];

function answers(settings: Record<string, string>, extra: Record<string, Answer> = {}) {
  return {
    client_log: () => null,
    get_setting: (a: Record<string, unknown>) => settings[a.key as string] ?? null,
    set_setting: (a: Record<string, unknown>) => {
      settings[a.key as string] = a.value as string;
      return null;
    },
    app_version: () => '0.1.4',
    list_accounts: () => accounts,
    list_messages: () => [],
    count_inbox_unread: () => 0,
    notify: () => null,
    ...extra,
  };
}

// Records every tone the page's audio context starts: frequency and start offset.
function recordTones() {
  const w = window as unknown as { __tones: { freq: number; at: number }[] };
  w.__tones = [];
  const create = AudioContext.prototype.createOscillator;
  AudioContext.prototype.createOscillator = function (this: AudioContext) {
    const osc = create.call(this);
    const start = osc.start.bind(osc);
    osc.start = (when = 0) => {
      // The scheduled time itself: the clock may move on between the two calls.
      w.__tones.push({ freq: osc.frequency.value, at: when });
      start(when);
    };
    return osc;
  };
}

async function tones(h: Harness): Promise<{ freq: number; at: number }[]> {
  return h.page.evaluate(() => (window as unknown as { __tones: { freq: number; at: number }[] }).__tones);
}

// Sends the event until the page has subscribed (subscriptions start in the background).
async function emitUntil(h: Harness, event: string, payload: unknown, seen: () => boolean) {
  for (let i = 0; i < 100 && !seen(); i++) {
    await h.emit(event, payload);
    await new Promise((r) => setTimeout(r, 50));
  }
}

describe.skipIf(skip !== null)('new-mail notice in Chromium', () => {
  const mail = {
    account: 'Personal',
    count: 3,
    items: [{ from: 'Ada Lovelace', subject: 'Engine notes' }],
  };

  it('chimes and notifies while the window is in the background, once per event', async () => {
    h = await open({ answers: answers({}), initScript: recordTones });
    await h.page.locator('[data-account="1"]').waitFor();
    const cdp = await h.page.context().newCDPSession(h.page);
    await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
    await h.page.evaluate(() => (document.activeElement as HTMLElement | null)?.blur());
    const other = await h.page.context().newPage();
    await other.bringToFront();
    expect(await h.page.evaluate(() => document.hasFocus())).toBe(false);

    const calls = h.calls;
    const notified = () => calls.filter((c) => c.cmd === 'notify');
    await emitUntil(h, 'new-mail', mail, () => notified().length > 0);
    expect(notified().map((c) => c.args)).toEqual([
      { title: '3 new emails', body: 'Ada Lovelace: Engine notes · +2 more' },
    ]);
    const t = await tones(h);
    expect(t.map((x) => x.freq)).toEqual([880, 1320]);
    expect(t[1].at - t[0].at).toBeCloseTo(0.12, 2);
    await other.close();
  });

  it.each([
    ['the window has the focus', {}],
    ['notices are switched off', { notify_new_mail: '0' }],
  ])('stays silent while %s', async (_what, settings) => {
    h = await open({ answers: answers({ ...settings }), initScript: recordTones });
    await h.page.locator('[data-account="1"]').waitFor();
    const background = 'notify_new_mail' in settings;
    if (background) {
      const cdp = await h.page.context().newCDPSession(h.page);
      await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: false });
      await (await h.page.context().newPage()).bringToFront();
    }
    // A reload on inbox-updated shows the page has subscribed; new-mail is subscribed with it.
    const calls = h.calls;
    const loads = () => calls.filter((c) => c.cmd === 'list_accounts').length;
    const before = loads();
    await emitUntil(h, 'inbox-updated', { changed: true, accounts: [] }, () => loads() > before);
    expect(loads()).toBeGreaterThan(before);
    // The notice is given as new-mail arrives; a reload on a later inbox-updated comes after it.
    await h.emit('new-mail', mail);
    const reloads = loads();
    await h.emit('inbox-updated', { changed: true, accounts: [] });
    await until(() => loads() > reloads, 'the reload after new-mail');
    expect(calls.filter((c) => c.cmd === 'notify')).toEqual([]);
    expect(await tones(h)).toEqual([]);
  });
});

describe.skipIf(skip !== null)('update seen marker in Chromium', () => {
  it('drops the badge only once the Updates heading is scrolled into view, and remembers it', async () => {
    const settings: Record<string, string> = { update_seen_version: '1.9.0' };
    h = await open({
      answers: answers(settings, { check_update: () => ({ version: '2.0.0' }) }),
      viewport: { width: 1100, height: 420 },
    });
    const badge = h.page.getByLabel('1 update waiting');
    await badge.waitFor();
    expect(await h.page.getByTestId('settings').getAttribute('title')).toBe(
      'Version 2.0.0 is ready — open Settings to install it',
    );
    await h.page.getByTestId('settings').click();
    const heading = h.page.getByRole('heading', { name: 'Updates' });
    await heading.waitFor();
    // Below the fold: not seen yet.
    const inView = () =>
      heading.evaluate((e) => {
        const r = e.getBoundingClientRect();
        return r.top >= 0 && r.bottom <= window.innerHeight;
      });
    expect(await inView()).toBe(false);
    // An observer of our own, made after the page's, reports after it; then any write the
    // page's report made has reached the bridge.
    await heading.evaluate(
      (e) =>
        new Promise<void>((r) =>
          new IntersectionObserver((_, io) => {
            io.disconnect();
            r();
          }).observe(e),
        ),
    );
    await h.settle();
    expect(settings.update_seen_version).toBe('1.9.0');
    expect(await badge.count()).toBe(1);

    // Scroll with the wheel over the page until the heading shows.
    const main = (await h.page.locator('main').boundingBox())!;
    await h.page.mouse.move(main.x + main.width / 2, main.y + main.height / 2);
    for (let i = 0; i < 40 && !(await inView()); i++) {
      await h.page.mouse.wheel(0, 60);
      await new Promise((r) => setTimeout(r, 30));
    }
    expect(await inView()).toBe(true);
    await until(() => settings.update_seen_version === '2.0.0', 'the seen version written');
    await badge.waitFor({ state: 'detached' });
    expect(await h.page.getByTestId('settings').getAttribute('title')).toBe('Settings');
    const writes = h.calls.filter(
      (c) => c.cmd === 'set_setting' && c.args.key === 'update_seen_version',
    );
    expect(writes).toHaveLength(1);
    await h.close();

    // A restart with the same version announced shows no badge: once the Updates card shows
    // the version (below the fold, so not seen again), the remembered one has been read.
    h = await open({
      answers: answers(settings, { check_update: () => ({ version: '2.0.0' }) }),
      viewport: { width: 1100, height: 420 },
    });
    await until(() => h!.calls.some((c) => c.cmd === 'check_update'), 'the check');
    await h.page.locator('[data-account="1"]').waitFor();
    await h.page.getByTestId('settings').click();
    await h.page.getByText('Version 2.0.0 is ready').waitFor();
    expect(await h.page.getByLabel('1 update waiting').count()).toBe(0);
    expect(h.calls.filter((c) => c.cmd === 'set_setting' && c.args.key === 'update_seen_version')).toEqual([]);
  }, 120_000);
});

describe.skipIf(skip !== null)('shell symbols in Chromium', () => {
  it('draws the avatar plus and the greeting sparkles with a face that has them', async () => {
    h = await open({ answers: answers({}) });
    const avatar = h.page.locator('.avatar');
    await avatar.waitFor();
    await h.page.evaluate(() => document.fonts.ready);
    const cdp = await h.page.context().newCDPSession(h.page);
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: -1 });
    async function faces(selector: string): Promise<string[]> {
      const { nodeId } = await cdp.send('DOM.querySelector', { nodeId: root.nodeId, selector });
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      return fonts.map((f) => f.familyName);
    }
    expect(await h.page.locator('.avatar').textContent()).toContain('＋');
    expect(await faces('.avatar')).toEqual(['QuorDesk Symbols']);
    const greeting = await faces('.tag');
    expect(greeting).toContain('Hanken Grotesk');
    expect(greeting.some((f) => f === 'QuorDesk Symbols' || f === 'Noto Color Emoji')).toBe(true);
    await h.page.locator('.user').screenshot({ path: join(SCREENSHOTS, 'browser-user-row.png') });
  });
});
