// One run of prepared replies: the first candidates each get a reply drafted in the user's
// voice and stored, so a draft waits when the to-do is opened. Nothing is ever sent here.
import type { ChatFn } from '../ai/ai';
import type { Ipc } from '../ai/embeddings';
import type { ReplyDraftRequest } from '../ai/drafting';
import type { VoiceProfile } from '../ai/profile';
import type { MessageDto } from '../mail';
import { NOTHING_TO_PREPARE, PREPARE_BATCH, preparedToast } from './strip';

export type DraftReplyFn = (req: ReplyDraftRequest, deps: { chat: ChatFn; ipc: Ipc }) => Promise<string>;

export interface PrepareTarget {
  id: number;
  key: string;
  account_id: number;
  folder: string;
  uid: number;
  message_id: string | null;
  address: string;
}

export interface PrepareDeps {
  chat: ChatFn;
  ipc: Ipc;
  draftReply: DraftReplyFn;
  ready: () => Promise<boolean>;
  // The message read in full (its body enters the message cache).
  getMessage: (id: number) => Promise<MessageDto | null>;
  threadText: (m: MessageDto) => string;
  // Read once per run.
  profile: () => Promise<VoiceProfile | null>;
  knownFacts: () => Promise<string>;
  provider: string;
  model: string;
  senderName: string;
  agentName: string;
  selfCritique: boolean;
  unavailableText: string;
  progress: (p: readonly [number, number] | null) => void;
  stored: (key: string, draft: string) => void;
  toast: (kind: 'ok' | 'err', text: string) => void;
  log: (line: string) => void;
}

const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Answers the number of to-dos processed.
export async function prepareReplies(candidates: readonly PrepareTarget[], deps: PrepareDeps): Promise<number> {
  if (!(await deps.ready())) {
    deps.toast('err', deps.unavailableText);
    return 0;
  }
  const batch = candidates.slice(0, PREPARE_BATCH);
  if (batch.length === 0) {
    deps.toast('ok', NOTHING_TO_PREPARE);
    return 0;
  }
  const [profile, knownFacts] = await Promise.all([
    deps.profile().catch(() => null),
    deps.knownFacts().catch(() => ''),
  ]);
  let done = 0;
  try {
    for (const t of batch) {
      done += 1;
      deps.progress([done, batch.length]);
      try {
        const m = await deps.getMessage(t.id);
        if (!m) throw new Error('the message is no longer stored');
        const draft = await deps.draftReply(
          {
            provider: deps.provider,
            model: deps.model,
            senderName: deps.senderName,
            agentName: deps.agentName,
            profile,
            threadText: deps.threadText(m),
            toList: [t.address],
            selfCritique: deps.selfCritique,
            knownFacts: knownFacts.trim(),
          },
          { chat: deps.chat, ipc: deps.ipc },
        );
        if (!draft.trim()) continue;
        await deps.ipc.saveAutoDraft(t.account_id, t.folder, t.uid, t.message_id, draft);
        deps.stored(t.key, draft);
      } catch (e) {
        deps.log(`DuriDeda: prepare reply — ${errText(e)}`);
      }
    }
  } finally {
    deps.progress(null);
  }
  deps.toast('ok', preparedToast(deps.agentName, done));
  return done;
}
