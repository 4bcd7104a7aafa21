// The saved drafts: the list behind the Drafts view and its badge, opening one in the
// compose window and discarding one.
import * as ipc from '../shared/ipc';
import type { DraftFull, DraftListItem } from '../shared/contract';
import type { Prefill } from '../shared/prefill';
import { showToast } from '../shared/toast.svelte';

export type { DraftListItem };

export const drafts = $state({ items: [] as DraftListItem[], loaded: false });

export async function loadDrafts(): Promise<void> {
  if (!ipc.isDesktop()) return;
  try {
    drafts.items = await ipc.listDrafts();
    drafts.loaded = true;
  } catch (e) {
    console.error('list_drafts:', e);
  }
}

// Plain text kept in a draft without HTML, as paragraphs the editor can take.
function textAsHtml(text: string): string {
  const esc = text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
  return esc
    .split('\n')
    .map((l) => `<p>${l || '<br>'}</p>`)
    .join('');
}

// The compose window's prefill for a stored draft.
export function draftPrefill(d: DraftFull): Prefill {
  return {
    accountId: d.account_id ?? undefined,
    to: d.to,
    cc: d.cc ?? undefined,
    bcc: d.bcc ?? undefined,
    subject: d.subject,
    html: d.html ?? (d.body ? textAsHtml(d.body) : ''),
    inReplyTo: d.in_reply_to,
    attachments: d.attachments ?? [],
    draftId: d.id,
    draftAttachmentsStored: true,
  };
}

export async function openDraft(id: number, compose: (p: Prefill) => void): Promise<void> {
  try {
    const d = await ipc.getDraft(id);
    compose(draftPrefill(d));
  } catch (e) {
    console.error('get_draft:', e);
    showToast('err', "Couldn't open that draft");
  }
}

export async function discardDraft(id: number, ask: (q: string) => boolean | Promise<boolean>): Promise<void> {
  if (!(await ask("Discard this draft? This can't be undone."))) return;
  try {
    await ipc.deleteDraft(id);
  } catch (e) {
    console.error('delete_draft:', e);
  }
  await loadDrafts();
}

// Short month, day, hour and minute.
export function draftTime(ts: number): string {
  if (!ts) return '';
  return new Date(ts * 1000).toLocaleString(undefined, {
    month: 'short',
    day: 'numeric',
    hour: 'numeric',
    minute: '2-digit',
  });
}
