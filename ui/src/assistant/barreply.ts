// The application's side of a reply the command bar opens: the message read again, and the
// compose window opened as a reply to it with the answered message beside the draft, the
// assistant drafting it from the instruction and the send time preset for scheduling.
import type { ComposeWork } from '../compose';
import type { MessageDto } from '../mail';
import { FOLLOWUP_INSTRUCTION } from '../opportunities';

export interface ReplyOpening {
  work: ComposeWork;
  showOriginal: boolean;
  scheduleAt?: number;
}

export interface BarReplyDeps {
  read(id: number): Promise<MessageDto | null>;
  // The copy the lists hold, for when the read fails.
  cached(id: number): MessageDto | undefined;
  // False when the window did not open (it already holds a message).
  openReply(m: MessageDto, opening: ReplyOpening): Promise<boolean>;
}

export function barReplyInstruction(instruction: string, followup: boolean): string {
  const said = instruction.trim();
  if (!followup) return said;
  return said ? `${FOLLOWUP_INSTRUCTION} The user adds: ${said}` : FOLLOWUP_INSTRUCTION;
}

export async function openBarReply(
  deps: BarReplyDeps,
  id: number,
  instruction: string,
  followup: boolean,
  scheduleAt: number | null,
): Promise<boolean> {
  const m = (await deps.read(id).catch(() => null)) ?? deps.cached(id);
  if (!m) return false;
  const opening: ReplyOpening = {
    work: { kind: 'autoReply', instruction: barReplyInstruction(instruction, followup) },
    showOriginal: true,
    ...(scheduleAt !== null ? { scheduleAt } : {}),
  };
  return deps.openReply(m, opening);
}
