import * as ipc from '../shared/ipc';

// The folder the screen shows besides the inboxes, which the back end's round keeps level
// with its server while it is shown: the Sent and Spam views hold every account's, a folder
// one account's; none otherwise.
export interface ShownFolder {
  accountId: number | null;
  folder: string;
}

export function shownFolder(view: string, open: { accountId: number; folder: string } | null): ShownFolder {
  if (view === 'sent') return { accountId: null, folder: 'SENT' };
  if (view === 'spam') return { accountId: null, folder: 'SPAM' };
  if (view === 'mail' && open && open.folder !== 'INBOX') return { accountId: open.accountId, folder: open.folder };
  return { accountId: null, folder: '' };
}

let told: ShownFolder = { accountId: null, folder: '' };

// Tells the back end when what is shown changed; a failure leaves it to the next change.
export function tellShownFolder(view: string, open: { accountId: number; folder: string } | null): void {
  const now = shownFolder(view, open);
  if (now.accountId === told.accountId && now.folder === told.folder) return;
  told = now;
  ipc.setOpenFolder(now.accountId, now.folder).catch((e) => console.error('set_open_folder:', e));
}
