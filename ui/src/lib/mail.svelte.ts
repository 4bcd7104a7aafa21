// The account list and the reload routine the shell runs at start, on refresh and on
// every inbox update. The mail lists fill in the rest of the routine.
import * as ipc from './ipc';
import { SAMPLE_ACCOUNTS, SAMPLE_MESSAGES, type AccountDto, type SampleMessage } from './sample';

export interface AccountStatus {
  ok: boolean;
  message: string;
}

export const mail = $state({
  desktop: false,
  accounts: [] as AccountDto[],
  statuses: {} as Record<number, AccountStatus>,
  fullName: '',
  profilePhoto: '',
  aiProvider: 'relay',
  aiModel: '',
  sampleMessages: [] as SampleMessage[],
});

export async function loadInboxes(sync = true): Promise<boolean> {
  mail.desktop = ipc.isDesktop();
  if (!mail.desktop) {
    mail.accounts = SAMPLE_ACCOUNTS.map((a) => ({ ...a }));
    mail.sampleMessages = SAMPLE_MESSAGES.map((m) => ({ ...m }));
    return true;
  }
  try {
    const [fullName, provider, model, photo, accounts] = await Promise.all([
      ipc.getSetting('full_name'),
      ipc.getSetting('ai_provider'),
      ipc.getSetting('ai_model'),
      ipc.getSetting('profile_photo'),
      ipc.listAccounts() as Promise<AccountDto[]>,
    ]);
    mail.fullName = fullName ?? '';
    mail.aiProvider = provider || 'relay';
    mail.aiModel = model ?? '';
    mail.profilePhoto = photo ?? '';
    mail.accounts = accounts;
    if (accounts.length === 0) return true;
    void sync;
    return true;
  } catch (e) {
    await ipc.clientLog(`loadInboxes failed: ${e instanceof Error ? e.message : String(e)}`);
    return false;
  }
}
