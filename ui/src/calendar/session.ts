// What the calendar screen keeps while the program runs: whether the silent invitation scan
// has run, and the open screen's reload for the shell's automatic synchronisation.
export const session: { invitesScanned: boolean; reload: (() => Promise<void>) | null } = {
  invitesScanned: false,
  reload: null,
};

// After the shell's automatic synchronisation: the open screen reads its lists again.
export async function afterCalendarSync(): Promise<void> {
  await session.reload?.();
}
