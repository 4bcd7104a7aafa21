// What happens to a message handed over by the compose window: a send behind a 6-second
// undo window, one copy per recipient, or a scheduled send. Nothing handed over is lost:
// a failure reopens the window, or stores a draft when the window holds another message.
import type { Clock } from '../shared/clock';
import type { DraftInput, SendInput } from './rules';
import { scheduledToastTime, sentToSet } from './rules';

export const UNDO_MS = 6000;

import type { MessageRef } from '../shared/mailrecords';

export type { MessageRef };

export interface TolvinInfo {
  tolvinDraftId: number;
  inserted: boolean;
}

export interface Reopen {
  input: SendInput;
  tolvinDraftId: number | null;
  draftId: number | null;
  individualTo?: string[];
}

export interface ToastButton {
  label: string;
  run: () => void;
}

export interface SendDeps {
  clock: Clock;
  sendMessage(input: SendInput): Promise<unknown>;
  scheduleMessage(input: SendInput, sendAt: number): Promise<unknown>;
  saveDraft(input: DraftInput): Promise<number>;
  deleteDraft(id: number): Promise<unknown>;
  finalizeTolvinDraft(id: number, body: string, inserted: boolean): Promise<unknown>;
  markAnswered(ref: MessageRef): Promise<unknown>;
  markRead(ref: MessageRef): Promise<unknown>;
  /** Opens the compose window with the message; false when it already holds another one. */
  reopen(r: Reopen): boolean;
  toast(kind: 'ok' | 'err', text: string, duration?: number): void;
  /** The "Sending…" toast with Undo, or null to take it down. */
  pending(text: string | null, undo?: ToastButton): void;
  confirm(text: string): Promise<boolean>;
  log(msg: string): void;
  draftsChanged(): void;
  scheduledChanged(): void;
  /** After a send: prune follow-up lists, drop a prepared reply, reload the inboxes. */
  afterSend?(info: { input: SendInput; replyTo: MessageRef | null; sentTo: Set<string> }): void;
  markedAnswered?(ref: MessageRef): void;
}

interface Pending {
  input: SendInput;
  replyTo: MessageRef | null;
  tolvin: TolvinInfo | null;
  draftId: number | null;
  timer: unknown;
}

const plural = (n: number, one: string, many: string) => (n === 1 ? one : many);

export function createSender(deps: SendDeps) {
  let pending: Pending | null = null;

  function errText(e: unknown): string {
    return e instanceof Error ? e.message : String(e);
  }

  // Back into the window, or into Drafts when the window is busy with another message.
  async function giveBack(r: Reopen, reopenedText: string | null, savedText: string) {
    if (deps.reopen(r)) {
      if (reopenedText) deps.toast('err', reopenedText, UNDO_MS);
      return;
    }
    try {
      const id = await deps.saveDraft({ ...r.input, id: r.draftId });
      deps.draftsChanged();
      deps.log(`compose: kept message as draft ${id}`);
      deps.toast('err', savedText, UNDO_MS);
    } catch (e) {
      deps.log(`compose: couldn't keep message as draft: ${errText(e)}`);
      deps.toast('err', `${savedText.split(' — ')[0]} — ${errText(e)}`, UNDO_MS);
    }
  }

  async function finalize(tolvin: TolvinInfo | null, input: SendInput) {
    if (!tolvin) return;
    try {
      await deps.finalizeTolvinDraft(tolvin.tolvinDraftId, input.body, tolvin.inserted);
    } catch (e) {
      deps.log(`compose: finalize_tolvin_draft failed: ${errText(e)}`);
    }
  }

  async function dropDraft(draftId: number | null) {
    if (draftId == null) return;
    try {
      await deps.deleteDraft(draftId);
      deps.draftsChanged();
    } catch (e) {
      deps.log(`compose: delete_draft failed: ${errText(e)}`);
    }
  }

  async function deliver(p: Pending) {
    try {
      await deps.sendMessage(p.input);
    } catch (e) {
      deps.log(`compose: send failed: ${errText(e)}`);
      await giveBack(
        { input: p.input, tolvinDraftId: p.tolvin?.tolvinDraftId ?? null, draftId: p.draftId },
        'Send failed — reopened your draft',
        'Send failed — saved to Drafts',
      );
      return;
    }
    deps.toast('ok', 'Message sent ✓');
    await dropDraft(p.draftId);
    await finalize(p.tolvin, p.input);
    if (p.replyTo) {
      const ref = p.replyTo;
      deps
        .markAnswered(ref)
        .then(() => deps.markedAnswered?.(ref))
        .catch((e) => deps.log(`compose: mark_answered failed: ${errText(e)}`));
      deps.markRead(ref).catch((e) => deps.log(`compose: mark_read failed: ${errText(e)}`));
    }
    deps.afterSend?.({ input: p.input, replyTo: p.replyTo, sentTo: sentToSet(p.input) });
  }

  // The pending send goes now: its undo window ends.
  function flush(): Promise<void> {
    const p = pending;
    if (!p) return Promise.resolve();
    pending = null;
    deps.clock.clearTimeout(p.timer);
    deps.pending(null);
    return deliver(p);
  }

  function undo() {
    const p = pending;
    if (!p) return;
    pending = null;
    deps.clock.clearTimeout(p.timer);
    deps.pending(null);
    const r: Reopen = { input: p.input, tolvinDraftId: p.tolvin?.tolvinDraftId ?? null, draftId: p.draftId };
    void giveBack(r, null, 'Not sent — saved to Drafts');
  }

  async function individual(
    input: SendInput,
    people: string[],
    tolvin: TolvinInfo | null,
    draftId: number | null,
  ) {
    const n = people.length;
    const ok = await deps.confirm(
      `Send this message individually to ${n} ${plural(n, 'person', 'people')}? Each gets their own copy. This can't be undone.`,
    );
    if (!ok) {
      const r = { input, tolvinDraftId: tolvin?.tolvinDraftId ?? null, draftId, individualTo: people };
      await giveBack(r, null, 'Not sent — saved to Drafts');
      return;
    }
    let sent = 0;
    deps.pending(`Sending 0/${n}…`);
    for (const to of people) {
      try {
        await deps.sendMessage(copyFor(input, to));
        sent += 1;
        deps.pending(`Sending ${sent}/${n}…`);
      } catch (e) {
        deps.log(`compose: individual send to ${to} failed: ${errText(e)}`);
      }
    }
    deps.pending(null);
    const noun = plural(n, 'email', 'emails');
    if (sent === n) deps.toast('ok', `Sent ${sent} of ${n} individual ${noun} ✓`);
    else deps.toast('err', `Sent ${sent} of ${n} individual ${noun} — some failed`, UNDO_MS);
    if (sent > 0) {
      await finalize(tolvin, input);
      await dropDraft(draftId);
    }
  }

  return {
    get hasPending() {
      return pending !== null;
    },

    async submit(
      input: SendInput,
      tolvin: TolvinInfo | null,
      individualTo: string[] | null,
      draftId: number | null,
      replyTarget: MessageRef | null,
    ): Promise<void> {
      if (individualTo && individualTo.length > 0) {
        await individual(input, individualTo, tolvin, draftId);
        return;
      }
      const earlier = flush();
      const p: Pending = {
        input,
        replyTo: input.in_reply_to ? replyTarget : null,
        tolvin,
        draftId,
        timer: null,
      };
      p.timer = deps.clock.setTimeout(() => {
        if (pending === p) void flush();
      }, UNDO_MS);
      pending = p;
      deps.pending('Sending…', { label: 'Undo', run: undo });
      await earlier;
    },

    undo,
    flush,

    async schedule(
      input: SendInput,
      sendAt: number,
      tolvin: TolvinInfo | null,
      draftId: number | null,
      individualTo: string[] | null = null,
    ): Promise<void> {
      const copies = individualTo && individualTo.length > 0 ? individualTo : null;
      const targets = copies ?? [null];
      let done = 0;
      try {
        for (const to of targets) {
          await deps.scheduleMessage(to === null ? input : copyFor(input, to), sendAt);
          done += 1;
        }
      } catch (e) {
        deps.log(`compose: schedule failed: ${errText(e)}`);
        if (done > 0) deps.scheduledChanged();
        const r: Reopen = { input, tolvinDraftId: tolvin?.tolvinDraftId ?? null, draftId };
        if (copies) r.individualTo = copies.slice(done);
        await giveBack(r, "Couldn't schedule — reopened your draft", "Couldn't schedule — saved to Drafts");
        return;
      }
      await finalize(tolvin, input);
      await dropDraft(draftId);
      deps.toast('ok', `Scheduled for ${scheduledToastTime(new Date(sendAt * 1000))}`);
      deps.scheduledChanged();
    },
  };
}

export type Sender = ReturnType<typeof createSender>;

// One recipient's own copy: only them, no Cc, Bcc or reply threading.
export function copyFor(input: SendInput, to: string): SendInput {
  return { ...input, to, cc: null, bcc: null, in_reply_to: null };
}
