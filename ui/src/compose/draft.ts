// The compose window's draft keeping: a save 1200 ms after the last change, one in flight
// at a time, and Save & close, which keeps the window open when its save fails.
import type { Clock } from '../shared/clock';
import type { DraftInput } from './rules';

export const AUTOSAVE_MS = 1200;

export interface DraftKeeperDeps {
  clock: Clock;
  desktop: boolean;
  hasContent(): boolean;
  current(): DraftInput;
  saveDraft(d: DraftInput): Promise<number>;
  deleteDraft(id: number): Promise<unknown>;
  draftsChanged(): void;
  log(msg: string): void;
}

export function createDraftKeeper(deps: DraftKeeperDeps, initialId: number | null) {
  let id = initialId;
  let saved = initialId !== null;
  let timer: unknown = null;
  let inFlight: Promise<void> | null = null;

  function stop() {
    if (timer !== null) deps.clock.clearTimeout(timer);
    timer = null;
  }

  async function save(): Promise<void> {
    const r = await deps.saveDraft({ ...deps.current(), id });
    id = r;
    saved = true;
    deps.draftsChanged();
  }

  function autosave() {
    timer = null;
    if (!deps.desktop || inFlight || !deps.hasContent()) return;
    inFlight = save()
      .catch((e) => deps.log(`autosave failed: ${e instanceof Error ? e.message : String(e)}`))
      .finally(() => {
        inFlight = null;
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
      timer = deps.clock.setTimeout(autosave, AUTOSAVE_MS);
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
