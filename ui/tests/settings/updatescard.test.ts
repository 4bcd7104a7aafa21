import { afterEach, describe, expect, it } from 'vitest';
import { flushSync, mount, unmount } from 'svelte';
import UpdatesCard from '../../src/settings/UpdatesCard.svelte';
import { updates } from '../../src/settings/updates.svelte';

afterEach(() => {
  document.body.innerHTML = '';
});

describe('UpdatesCard', () => {
  afterEach(() => Object.assign(updates, { error: '', checkedAt: 0, currentVersion: '' }));
  it.each([
    ['the update public key is not a minisign public key', 'The update public key is not a minisign public key'],
    ['Offline', 'Offline'],
    ['é unreadable', 'É unreadable'],
  ])('a failed check reads as two sentences: %s', (error, shown) => {
    Object.assign(updates, { error, currentVersion: '0.1.4' });
    const c = mount(UpdatesCard, { target: document.body });
    flushSync();
    expect(document.querySelector('.sub')?.textContent?.trim()).toBe(
      `Couldn’t check for updates. ${shown}`,
    );
    unmount(c);
  });
});
