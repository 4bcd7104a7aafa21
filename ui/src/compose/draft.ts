// The compose window's draft keeping: a save 1200 ms after the last change, one in flight
// at a time, and Save & close, which keeps the window open when its save fails. Send and
// Schedule take the draft over: a save still on its way is waited for, so the draft it makes
// is known and goes once the message went.
// A file goes to the back end once, when it is added; saves then name it, and carry the
// body, the HTML and the attachments only when they changed since the last save.
import type { Clock } from '../shared/clock';
import type { AttachmentInput, DraftInput } from './rules';

export const AUTOSAVE_MS = 1200;

export type DraftAttachmentRef = { keep: number } | { upload: number };
export type DraftField = 'body' | 'html' | 'attachments';

export interface DraftChanges extends Omit<DraftInput, 'attachments'> {
  attachments: DraftAttachmentRef[];
  // Fields left as stored.
  kept: DraftField[];
}

export interface DraftKeeperDeps {
  clock: Clock;
  desktop: boolean;
  hasContent(): boolean;
  current(): DraftInput;
  saveChanges(c: DraftChanges): Promise<number>;
  stageAttachment(a: AttachmentInput): Promise<number>;
  deleteDraft(id: number): Promise<unknown>;
  draftsChanged(): void;
  log(msg: string): void;
  /** Whether a save is on its way to the store. */
  busy?(saving: boolean): void;
}

const same = (a: AttachmentInput, b: AttachmentInput) =>
  a.filename === b.filename && a.mime === b.mime && a.data_b64 === b.data_b64;

interface Staged {
  att: AttachmentInput;
  id: Promise<number>;
}

// `stored`: the attachments the draft's row holds, when known (a draft opened from the list).
export function createDraftKeeper(deps: DraftKeeperDeps, initialId: number | null, stored: AttachmentInput[] | null = null) {
  let id = initialId;
  let saved = initialId !== null;
  let timer: unknown = null;
  let inFlight: Promise<void> | null = null;
  // An autosave came due while another was on its way.
  let savePending = false;
  // Taken over by a send or a schedule: nothing more is saved from this window.
  let handedOver = false;
  // What the row holds after the last save of this window; null when not known.
  let rowAttachments: AttachmentInput[] | null = initialId !== null ? stored : null;
  let rowText: { body: string; html: string | null } | null = null;
  let staged: Staged[] = [];

  function stop() {
    if (timer !== null) deps.clock.clearTimeout(timer);
    timer = null;
    savePending = false;
  }

  function stage(a: AttachmentInput): Staged {
    const s: Staged = { att: a, id: deps.stageAttachment(a) };
    // A failed upload is made again by the save that needs it.
    s.id.catch((e) => {
      staged = staged.filter((x) => x !== s);
      deps.log(`stage_draft_attachment failed: ${e instanceof Error ? e.message : String(e)}`);
    });
    staged.push(s);
    return s;
  }

  async function refs(list: AttachmentInput[], used: Set<Staged>): Promise<DraftAttachmentRef[]> {
    const out: DraftAttachmentRef[] = [];
    const kept = new Set<number>();
    for (const a of list) {
      const k = rowAttachments ? rowAttachments.findIndex((r, i) => !kept.has(i) && same(r, a)) : -1;
      if (k >= 0) {
        kept.add(k);
        out.push({ keep: k });
        continue;
      }
      const s = staged.find((x) => !used.has(x) && same(x.att, a)) ?? stage(a);
      used.add(s);
      out.push({ upload: await s.id });
    }
    return out;
  }

  async function save(): Promise<void> {
    const cur = deps.current();
    const used = new Set<Staged>();
    try {
      const attachments = await refs(cur.attachments, used);
      const kept: DraftField[] = [];
      if (id !== null) {
        if (rowText && rowText.body === cur.body) kept.push('body');
        if (rowText && rowText.html === cur.html) kept.push('html');
        if (rowAttachments && attachments.length === rowAttachments.length &&
            attachments.every((r, i) => 'keep' in r && r.keep === i)) {
          kept.push('attachments');
        }
      }
      const changes: DraftChanges = {
        ...cur,
        id,
        body: kept.includes('body') ? '' : cur.body,
        html: kept.includes('html') ? null : cur.html,
        attachments: kept.includes('attachments') ? [] : attachments,
        kept,
      };
      const r = await deps.saveChanges(changes);
      id = r;
      rowAttachments = [...cur.attachments];
      rowText = { body: cur.body, html: cur.html };
    } catch (e) {
      // The row is no longer known: the next save carries everything again.
      rowAttachments = null;
      rowText = null;
      throw e;
    } finally {
      staged = staged.filter((s) => !used.has(s));
    }
    saved = true;
    deps.draftsChanged();
  }

  function autosave() {
    timer = null;
    if (!deps.desktop || handedOver || !deps.hasContent()) return;
    // One save at a time; the changes made while one is on its way are saved when it ends,
    // not left unsaved until the next change.
    if (inFlight) {
      savePending = true;
      return;
    }
    deps.busy?.(true);
    inFlight = save()
      .catch((e) => deps.log(`autosave failed: ${e instanceof Error ? e.message : String(e)}`))
      .finally(() => {
        inFlight = null;
        deps.busy?.(false);
        if (savePending && timer === null) {
          savePending = false;
          autosave();
        }
      });
  }

  return {
    get id() {
      return id;
    },
    get saved() {
      return saved;
    },
    changed() {
      stop();
      if (handedOver) return;
      timer = deps.clock.setTimeout(autosave, AUTOSAVE_MS);
    },
    /** A file the user just attached: sent to the back end now, named by the saves after. */
    attachmentAdded(a: AttachmentInput) {
      if (deps.desktop) stage(a);
    },
    stop,
    /** Save & close: true when the window may close; else the error for its status line. */
    async saveAndClose(): Promise<{ close: true } | { close: false; error: string }> {
      stop();
      if (inFlight) await inFlight;
      if (!deps.desktop) return { close: true };
      try {
        if (deps.hasContent()) await save();
        else if (id !== null) {
          await deps.deleteDraft(id);
          id = null;
          saved = false;
          deps.draftsChanged();
        }
        return { close: true };
      } catch (e) {
        return { close: false, error: `Couldn't save the draft — ${e instanceof Error ? e.message : String(e)}` };
      }
    },
    /**
     * Send or Schedule: no further save; a save on its way is waited for. The draft's id,
     * also when that save made it, or null when there is none.
     */
    async handOver(): Promise<number | null> {
      handedOver = true;
      stop();
      if (inFlight) await inFlight;
      return id;
    },
    /** Discard: the stored draft goes (a failure is only logged). */
    async discard(): Promise<void> {
      stop();
      if (inFlight) await inFlight;
      if (id === null || !deps.desktop) return;
      try {
        await deps.deleteDraft(id);
        deps.draftsChanged();
      } catch (e) {
        deps.log(`delete_draft failed: ${e instanceof Error ? e.message : String(e)}`);
      }
      id = null;
      saved = false;
    },
  };
}
