// The page's contract with the back end, generated from the command table, the bound
// bodies and the record descriptions; do not edit. Regenerate with
// QD_UPDATE_COMMAND_LIST=1 build/qd_tests --gtest_filter=CommandList.*
/* eslint-disable */

export const GONE_ELSEWHERE_MARK = "\u2060";
export const GONE_ELSEWHERE_KIND = "gone";

export interface AccountDto {
  id: number;
  name: string;
  email: string;
  imap_host: string | null;
  imap_port: number;
  unread: number;
}

export interface AccountRecord {
  id: number;
  name: string;
  email: string;
  imap_host: string;
  imap_port: number;
  smtp_host: string;
  smtp_port: number;
  caldav_url: string;
  caldav_user: string;
}

export interface AccountStat {
  account_id: number;
  inbox_total: number;
  unread: number;
  sent_total: number;
  received_7d: number;
  sent_7d: number;
}

export interface AgentCard {
  id: string;
  name: string;
  status: string;
  markets: string[];
  target: number;
  found: number;
  qualified: number;
  contacted: number;
  replied: number;
  meetings: number;
  emails: string[];
}

export interface AttachmentInput {
  filename: string;
  mime: string;
  data_b64: string;
}

export interface AttachmentInputArg {
  filename: string;
  mime: string;
  data_b64: string;
}

export interface AutoDraftDto {
  account_id: number;
  folder: string;
  uid: number;
  draft_text: string;
  created_at: number;
}

export interface BulkFailure {
  account_id: number;
  folder: string;
  uids: number[];
  error: string;
  kind: string;
}

export interface BulkOutcome {
  done: number;
  failed: BulkFailure[];
}

export interface BuyerCard {
  id: string;
  company: string;
  country: string;
  buyer_type: string;
  fit_reason: string;
  email: string;
  person: string;
  website: string;
  status: string;
  contact_status: string;
  mailbox: string;
  outreach_ready: boolean;
  released: boolean;
  pipeline_stage: string;
  created_at: string;
}

export interface CalendarDto {
  url: string;
  name: string;
  color: string;
  account_id: number | null;
}

export interface CalendarMiss {
  calendar: string;
  kind: string;
  reason: string;
}

export interface CalendarSetup {
  built_in_client: boolean;
  local_calendars: number;
}

export interface CalendarSyncOutcome {
  written: number;
  missed: CalendarMiss[];
}

export interface ChatMessageArg {
  role: string;
  content: string;
}

export interface ChatRequestArg {
  provider: string;
  model: string;
  messages: ChatMessageArg[];
  temperature?: number | null;
  maxTokens?: number | null;
  feature?: string | null;
}

export interface ChatResponse {
  text: string;
  model: string;
  inputTokens: number | null;
  outputTokens: number | null;
}

export interface ContactListDto {
  id: number;
  name: string;
  count: number;
}

export interface CorrectionDto {
  kind: string;
  prompt: string;
  draft: string;
  final_text: string;
}

export interface DeepSyncDone {
  done: boolean;
}

export interface DeepSyncStep {
  account: string;
  index: number;
  total: number;
  folder: string;
}

export interface DiscoverResult {
  already_ran: boolean;
  found: number;
}

export interface Discovered {
  imap_host: string;
  imap_port: number;
  smtp_host: string;
  smtp_port: number;
}

export interface DraftAttachmentRefArg {
  keep?: number | null;
  upload?: number | null;
}

export interface DraftChangesArg {
  id?: number | null;
  account_id?: number | null;
  to?: string;
  cc?: string | null;
  bcc?: string | null;
  subject?: string;
  in_reply_to?: string | null;
  body?: string;
  html?: string | null;
  attachments?: DraftAttachmentRefArg[];
  kept?: string[];
}

export interface DraftFull {
  id: number;
  account_id: number | null;
  to: string;
  cc: string | null;
  bcc: string | null;
  subject: string;
  body: string;
  html: string | null;
  in_reply_to: string | null;
  attachments: AttachmentInput[];
  updated_at: number;
}

export interface DraftInputArg {
  id?: number | null;
  account_id?: number | null;
  to?: string;
  cc?: string | null;
  bcc?: string | null;
  subject?: string;
  body?: string;
  html?: string | null;
  in_reply_to?: string | null;
  attachments?: AttachmentInputArg[];
}

export interface DraftListItem {
  id: number;
  account_id: number | null;
  to: string;
  subject: string;
  snippet: string;
  attach_count: number;
  updated_at: number;
}

export interface EmailVerdictDto {
  account_id: number;
  folder: string;
  uid: number;
  verdict: string;
}

export interface EventDto {
  id: number;
  summary: string;
  start_ts: number;
  end_ts: number;
  location: string;
  calendar: string;
  all_day: boolean;
  color: string;
  account_id: number | null;
  uid: string;
  cal_url: string;
  description: string;
  meet_url: string;
  event_color: string;
  recurring: boolean;
}

export interface FetchedAttachment {
  filename: string;
  mime: string;
  size: number;
  data_b64: string;
}

export interface FolderChange {
  account_id: number;
  folder: string;
  gone: boolean;
}

export interface FolderInfo {
  name: string;
  kind: string | null;
  key: string;
  total: number;
  unread: number;
}

export interface InboxSyncOutcome {
  account_id: number;
  ok: boolean;
  count: number;
  error: string;
}

export interface InboxUpdate {
  changed: boolean;
  accounts: InboxSyncOutcome[];
  folders: FolderChange[];
}

export interface InviteInfo {
  summary: string;
  organizer: string;
}

export interface JoplinFolder {
  id: string;
  title: string;
}

export interface JoplinNote {
  id: string;
  title: string;
  parent_id: string;
  updated_time: number;
  body: string;
}

export interface LeadDto {
  id: number;
  email: string;
  name: string;
  company: string;
  pathway: string;
  status: string;
  source: string;
  notes: string;
  created_at: number;
  agent_draft: string;
  agent_fit: string;
  agent_qualification: string;
  replied_at: number | null;
  outcome: string | null;
  country: string | null;
  follow_up_at: number | null;
}

export interface LeadImport {
  inserted: number;
  refused: RefusedLead[];
}

export interface LeadInputArg {
  email: string;
  name?: string | null;
  company?: string | null;
}

export interface ListMemberDto {
  email: string;
  name: string;
}

export interface MemoryDto {
  id: number;
  category: string;
  subject: string;
  text: string;
  source: string;
}

export interface MemoryInArg {
  category: string;
  subject: string;
  text: string;
  source: string;
}

export interface MessageDto {
  id: number;
  account_id: number;
  folder: string;
  uid: number;
  message_id: string;
  name: string;
  from_addr: string;
  subject: string;
  snippet: string;
  date_ts: number;
  seen: boolean;
  flagged: boolean;
  answered: boolean;
  has_attach: boolean;
  body_text: string | null;
  body_html: string | null;
  to_addrs: string;
  cc: string;
  bcc: string;
}

export interface MessageKey {
  account_id: number;
  folder: string;
  uid: number;
}

export interface MsgRefArg {
  account_id: number;
  folder: string;
  uid: number;
}

export interface NewAccountArg {
  name: string;
  email: string;
  imap_host: string;
  imap_port: number;
  smtp_host: string;
  smtp_port: number;
  password: string;
}

export interface NewMailItem {
  from: string;
  subject: string;
}

export interface NewMailNotice {
  account: string;
  count: number;
  items: NewMailItem[];
}

export interface OutboxDto {
  id: number;
  account_id: number;
  to_addrs: string;
  subject: string;
  send_at: number;
  status: string;
  error: string | null;
  attach_count: number;
}

export interface OutreachTemplateDto {
  pathway_key: string;
  step: number;
  day_offset: number;
  subject: string;
  body: string;
}

export interface PathwayDto {
  key: string;
  label: string;
  description: string;
  sort: number;
}

export interface PersonDto {
  name: string;
  email: string;
  count: number;
  last_ts: number;
}

export interface PinnedFileDto {
  id: number;
  filename: string;
  mime: string;
  size: number;
}

export interface QuorState {
  engine: boolean;
  engine_email: string;
  agents: boolean;
  agents_email: string;
}

export interface QuorSyncResult {
  pulled: number;
  suppressed: number;
  promoted: number;
  statuses: number;
}

export interface RefusedLead {
  row: number;
  email: string;
  error: string;
}

export interface RejectionDto {
  id: number;
  email: string;
  company: string;
  reason: string;
  note: string;
  pushed: boolean;
  created_at: number;
}

export interface RelayUsage {
  plan: string;
  status: string;
  monthSpendMicros: number;
  capMicros: number | null;
  overCap: boolean;
}

export interface ReleaseNote {
  version: string;
  notes: string | null;
  date: string | null;
}

export interface RuleRecord {
  id: number | null;
  name: string;
  enabled: boolean;
  match_field: string;
  match_op: string;
  match_value: string;
  action: string;
}

export interface RuleRecordArg {
  id?: number | null;
  name: string;
  enabled: boolean;
  match_field: string;
  match_op: string;
  match_value: string;
  action: string;
}

export interface SaveSignatureArg {
  id?: number | null;
  account_id?: number | null;
  lang: string;
  name: string;
  html: string;
}

export interface SearchDone {
  done: boolean;
  total: number;
}

export interface SearchHits {
  total: number;
  ids: number[];
}

export interface SearchProgress {
  account: string;
  folder: string;
  key: string;
  folderIndex: number;
  folderTotal: number;
  foundInFolder: number;
  total: number;
}

export interface SendInputArg {
  account_id: number;
  to: string;
  cc?: string | null;
  bcc?: string | null;
  subject: string;
  body: string;
  html?: string | null;
  in_reply_to?: string | null;
  attachments?: AttachmentInputArg[];
}

export interface SentSample {
  to_addr: string;
  subject: string;
  body: string;
}

export interface SequenceDto {
  id: number;
  lead_id: number;
  lead_name: string;
  lead_email: string;
  lead_company: string;
  pathway: string;
  status: string;
  created_at: number;
  touches: TouchDto[];
  bounce_kind: string | null;
  outcome: string | null;
  held: string | null;
}

export interface SignatureDto {
  id: number;
  account_id: number | null;
  lang: string;
  name: string;
  html: string;
  is_default: boolean;
}

export interface SnoozedDto {
  id: number;
  account_id: number;
  folder: string;
  uid: number;
  until_ts: number;
  subject: string;
  from_name: string;
}

export interface TemplateDto {
  id: number;
  name: string;
  subject: string;
  body: string;
}

export interface TolvinDraftInputArg {
  account_id?: number | null;
  kind: string;
  provider: string;
  model: string;
  prompt: string;
  thread_text: string;
  draft_text: string;
}

export interface TolvinStats {
  drafts: number;
  edited: number;
  avg_alignment: number;
  recent_alignment: number;
  recent_score: number;
  prev_score: number;
  avg_score: number;
  target_score: number;
}

export interface TouchDto {
  id: number;
  step: number;
  day_offset: number;
  subject: string;
  body: string;
  status: string;
  send_at: number | null;
  sent_at: number | null;
}

export interface TouchInArg {
  step: number;
  day_offset: number;
  subject: string;
  body: string;
}

export interface TouchInputArg {
  step: number;
  day_offset: number;
  subject: string;
  body: string;
}

export interface TriageDto {
  id: number;
  label: string;
  reason: string;
}

export interface UpdateAccountArg {
  name: string;
  imap_host: string;
  imap_port: number;
  smtp_host: string;
  smtp_port: number;
  password?: string | null;
  caldav_url?: string;
  caldav_user?: string;
  caldav_pass?: string | null;
}

export interface CommandArgs {
  ping: Record<string, never>;
  client_log: { msg: string; };
  open_external: { url: string; };
  autostart_enabled: Record<string, never>;
  set_autostart: { on: boolean; };
  db_health: Record<string, never>;
  save_diagnostics: Record<string, never>;
  send_diagnostics: { email: string; note: string; };
  check_update: Record<string, never>;
  install_update: Record<string, never>;
  app_version: Record<string, never>;
  list_accounts: Record<string, never>;
  discover_account: { email: string; };
  get_setting: { key: string; };
  set_setting: { key: string; value: string; };
  test_account: { input: NewAccountArg; };
  add_account: { input: NewAccountArg; };
  delete_account: { accountId: number; };
  get_account: { accountId: number; };
  update_account: { accountId: number; input: UpdateAccountArg; };
  list_signatures: Record<string, never>;
  save_signature: { input: SaveSignatureArg; };
  delete_signature: { id: number; };
  sync_account: { accountId: number; folder: string; };
  list_messages: { accountId?: number | null; folder: string; limit?: number | null; withBodies?: boolean | null; };
  search_messages: { query: string; limit?: number | null; hitIds?: number[] | null; };
  search_server: { query: string; };
  documents: { limit?: number | null; };
  message_attachments: { accountId: number; folder: string; uid: number; };
  read_attachment_text: { accountId: number; folder: string; uid: number; };
  save_attachment: { filename: string; dataB64: string; open: boolean; };
  get_message: { id: number; };
  mark_read: { accountId: number; folder: string; uid: number; seen: boolean; };
  mark_read_bulk: { refs: MsgRefArg[]; seen: boolean; };
  mark_answered: { accountId: number; folder: string; uid: number; };
  set_flagged: { accountId: number; folder: string; uid: number; flagged: boolean; };
  delete_message: { accountId: number; folder: string; uid: number; };
  mark_spam: { accountId: number; folder: string; uid: number; };
  sync_sent: { accountId: number; };
  sync_spam: { accountId: number; };
  move_to_inbox: { accountId: number; folder: string; uid: number; };
  archive_message: { accountId: number; folder: string; uid: number; };
  delete_bulk: { refs: MsgRefArg[]; };
  move_to_inbox_bulk: { refs: MsgRefArg[]; };
  record_spam_feedback: { accountId: number; folder: string; uid: number; messageId?: string | null; fromAddr: string; subject: string; verdict: string; };
  spam_feedback_count: Record<string, never>;
  spam_local_count: Record<string, never>;
  deep_sync: Record<string, never>;
  account_stats: Record<string, never>;
  folder_counts: { accountId: number; };
  contacts: { query?: string | null; limit?: number | null; };
  people: { query?: string | null; limit?: number | null; };
  hide_person: { email: string; };
  unhide_person: { email: string; };
  list_leads: Record<string, never>;
  add_lead: { email: string; name?: string | null; company?: string | null; pathway?: string | null; source?: string | null; notes?: string | null; };
  import_leads: { rows: LeadInputArg[]; pathway?: string | null; source?: string | null; };
  set_lead_pathway: { id: number; pathway: string; };
  set_lead_status: { id: number; status: string; };
  set_lead_outcome: { leadId: number; outcome?: string | null; };
  set_lead_followup: { leadId: number; at?: number | null; };
  list_lead_rejections: Record<string, never>;
  undo_lead_rejection: { id: number; };
  delete_lead: { id: number; reason?: string | null; note?: string | null; };
  create_sequence: { leadId: number; pathway: string; touches: TouchInputArg[]; };
  list_sequences: Record<string, never>;
  update_touch: { id: number; subject: string; body: string; };
  delete_sequence: { id: number; };
  activate_sequence: { seqId: number; sendAts: number[]; };
  set_sequence_status: { seqId: number; status: string; };
  resume_sequence: { seqId: number; };
  find_lead_reply: { email: string; since: number; };
  find_bounce_message: { email: string; since: number; };
  list_pathways: Record<string, never>;
  save_pathway: { key: string; label: string; description: string; sort: number; };
  delete_pathway: { key: string; };
  list_outreach_templates: Record<string, never>;
  save_outreach_templates: { pathwayKey: string; touches: TouchInArg[]; };
  quor_status: Record<string, never>;
  quor_connect: { kind: string; url: string; anonKey: string; email: string; password: string; };
  quor_disconnect: { kind: string; };
  quor_sync: Record<string, never>;
  quor_agents: Record<string, never>;
  quor_agent_buyers: { agentId: string; };
  quor_create_agent: { agentName: string; company: string; products: string; markets: string[]; buyerTypes: string[]; perWeek: number; };
  quor_discover: { agentId: string; };
  triage_todos: Record<string, never>;
  list_todos: { limit?: number | null; withBodies?: boolean | null; };
  count_inbox_unread: Record<string, never>;
  save_auto_draft: { accountId: number; folder: string; uid: number; messageId?: string | null; draftText: string; };
  list_auto_drafts: Record<string, never>;
  delete_auto_draft: { accountId: number; folder: string; uid: number; };
  save_email_class: { accountId: number; folder: string; uid: number; messageId?: string | null; verdict: string; reason: string; };
  list_email_verdicts: Record<string, never>;
  list_price_requests: { limit?: number | null; };
  dismiss_price_request: { accountId: number; folder: string; uid: number; };
  list_followups: { days?: number | null; limit?: number | null; };
  snooze_followup: { accountId: number; folder: string; uid: number; untilTs: number; };
  dismiss_followup: { accountId: number; folder: string; uid: number; };
  create_list: { name: string; };
  rename_list: { id: number; name: string; };
  delete_list: { id: number; };
  list_lists: Record<string, never>;
  list_members: { listId: number; };
  add_list_member: { listId: number; email: string; name: string; };
  remove_list_member: { listId: number; email: string; };
  list_pinned_files: Record<string, never>;
  pin_file: { filename: string; mime: string; dataB64: string; };
  unpin_file: { id: number; };
  get_pinned_file: { id: number; };
  list_templates: Record<string, never>;
  save_template: { id?: number | null; name: string; subject: string; body: string; };
  delete_template: { id: number; };
  list_memories: Record<string, never>;
  save_memories: { items: MemoryInArg[]; };
  delete_memory: { id: number; };
  update_memory: { id: number; subject: string; text: string; };
  sync_email_invites: Record<string, never>;
  import_ics: { content: string; };
  joplin_connected: Record<string, never>;
  joplin_connect: { token: string; port?: number | null; };
  joplin_disconnect: Record<string, never>;
  joplin_folders: Record<string, never>;
  joplin_notes: { folderId?: string | null; };
  joplin_note: { id: string; };
  joplin_create_note: { title: string; body: string; parentId?: string | null; };
  joplin_update_note: { id: string; title: string; body: string; };
  snooze_message: { accountId: number; folder: string; uid: number; messageId?: string | null; untilTs: number; };
  unsnooze_message: { accountId: number; folder: string; uid: number; };
  list_snoozed: Record<string, never>;
  hide_from_todo: { accountId: number; folder: string; uid: number; messageId?: string | null; };
  unhide_from_todo: { accountId: number; folder: string; uid: number; };
  list_todo_hidden: Record<string, never>;
  list_rules: Record<string, never>;
  save_rule: { input: RuleRecordArg; };
  delete_rule: { id: number; };
  record_tolvin_draft: { input: TolvinDraftInputArg; };
  finalize_tolvin_draft: { id: number; finalText: string; inserted: boolean; };
  tolvin_sent_sample: { limit: number; random?: boolean | null; };
  tolvin_corrections: { limit: number; };
  tolvin_stats: Record<string, never>;
  send_message: { input: SendInputArg; };
  schedule_message: { input: SendInputArg; sendAt: number; };
  list_outbox: Record<string, never>;
  cancel_outbox: { id: number; };
  ai_set_key: { provider: string; key: string; };
  ai_has_key: { provider: string; };
  ai_chat: { req: ChatRequestArg; };
  ai_usage: Record<string, never>;
  ai_embed: { provider: string; texts: string[]; };
  notify: { title: string; body: string; };
  set_memory_embedding: { id: number; vector: number[]; };
  memories_needing_embedding: Record<string, never>;
  search_memories: { query: number[]; k: number; };
  messages_needing_embedding: { limit: number; };
  set_message_embedding: { id: number; vector: number[]; };
  embedding_progress: Record<string, never>;
  search_messages_vector: { query: number[]; k: number; };
  gcal_connected: Record<string, never>;
  gcal_connect: { clientId?: string | null; clientSecret?: string | null; };
  gcal_disconnect: Record<string, never>;
  gcal_sync: Record<string, never>;
  list_events: { fromTs: number; toTs: number; };
  gcal_calendars: Record<string, never>;
  gcal_create_event: { calendarId: string; summary: string; description: string; location: string; startTs: number; endTs: number; attendees: string[]; addMeet: boolean; colorId: string; allDay: boolean; };
  gcal_update_event: { calendarId: string; eventId: string; summary: string; description: string; location: string; startTs: number; endTs: number; attendees: string[]; addMeet: boolean; colorId: string; allDay: boolean; };
  gcal_delete_event: { calendarId: string; eventId: string; };
  delete_local_event: { id: number; };
  update_local_event: { id: number; startTs: number; endTs: number; };
  caldav_sync: { accountId: number; };
  import_thunderbird_calendar: Record<string, never>;
  push_local_events_to_google: { dryRun: boolean; };
  message_invite: { accountId: number; folder: string; uid: number; };
  rsvp_invite: { accountId: number; folder: string; uid: number; decision: string; };
  save_draft: { input: DraftInputArg; };
  list_drafts: Record<string, never>;
  get_draft: { id: number; };
  delete_draft: { id: number; };
  stage_draft_attachment: { attachment: AttachmentInputArg; };
  save_draft_changes: { input: DraftChangesArg; };
  calendar_setup: Record<string, never>;
  mark_spam_bulk: { refs: MsgRefArg[]; };
  outreach_live: Record<string, never>;
  show_hidden_events: Record<string, never>;
  set_open_folder: { accountId?: number | null; folder: string; };
}

export interface CommandAnswers {
  ping: string;
  client_log: null;
  open_external: null;
  autostart_enabled: boolean;
  set_autostart: null;
  db_health: number;
  save_diagnostics: string;
  send_diagnostics: null;
  check_update: ReleaseNote | null;
  install_update: null;
  app_version: string;
  list_accounts: AccountDto[];
  discover_account: Discovered;
  get_setting: string | null;
  set_setting: null;
  test_account: string[];
  add_account: number;
  delete_account: null;
  get_account: AccountRecord;
  update_account: null;
  list_signatures: SignatureDto[];
  save_signature: number;
  delete_signature: null;
  sync_account: number;
  list_messages: MessageDto[];
  search_messages: MessageDto[];
  search_server: number;
  documents: MessageDto[];
  message_attachments: FetchedAttachment[];
  read_attachment_text: string;
  save_attachment: string;
  get_message: MessageDto;
  mark_read: null;
  mark_read_bulk: BulkOutcome;
  mark_answered: null;
  set_flagged: null;
  delete_message: null;
  mark_spam: null;
  sync_sent: number;
  sync_spam: number;
  move_to_inbox: null;
  archive_message: null;
  delete_bulk: BulkOutcome;
  move_to_inbox_bulk: BulkOutcome;
  record_spam_feedback: null;
  spam_feedback_count: number;
  spam_local_count: number;
  deep_sync: number;
  account_stats: AccountStat[];
  folder_counts: FolderInfo[];
  contacts: string[];
  people: PersonDto[];
  hide_person: null;
  unhide_person: null;
  list_leads: LeadDto[];
  add_lead: number;
  import_leads: LeadImport;
  set_lead_pathway: null;
  set_lead_status: null;
  set_lead_outcome: null;
  set_lead_followup: null;
  list_lead_rejections: RejectionDto[];
  undo_lead_rejection: null;
  delete_lead: null;
  create_sequence: number;
  list_sequences: SequenceDto[];
  update_touch: null;
  delete_sequence: null;
  activate_sequence: null;
  set_sequence_status: null;
  resume_sequence: null;
  find_lead_reply: number | null;
  find_bounce_message: number | null;
  list_pathways: PathwayDto[];
  save_pathway: null;
  delete_pathway: null;
  list_outreach_templates: OutreachTemplateDto[];
  save_outreach_templates: null;
  quor_status: QuorState;
  quor_connect: string;
  quor_disconnect: null;
  quor_sync: QuorSyncResult;
  quor_agents: AgentCard[];
  quor_agent_buyers: BuyerCard[];
  quor_create_agent: string;
  quor_discover: DiscoverResult;
  triage_todos: TriageDto[];
  list_todos: MessageDto[];
  count_inbox_unread: number;
  save_auto_draft: null;
  list_auto_drafts: AutoDraftDto[];
  delete_auto_draft: null;
  save_email_class: null;
  list_email_verdicts: EmailVerdictDto[];
  list_price_requests: MessageDto[];
  dismiss_price_request: null;
  list_followups: MessageDto[];
  snooze_followup: null;
  dismiss_followup: null;
  create_list: number;
  rename_list: null;
  delete_list: null;
  list_lists: ContactListDto[];
  list_members: ListMemberDto[];
  add_list_member: null;
  remove_list_member: null;
  list_pinned_files: PinnedFileDto[];
  pin_file: number;
  unpin_file: null;
  get_pinned_file: AttachmentInput;
  list_templates: TemplateDto[];
  save_template: number;
  delete_template: null;
  list_memories: MemoryDto[];
  save_memories: number;
  delete_memory: null;
  update_memory: null;
  sync_email_invites: number;
  import_ics: number;
  joplin_connected: boolean;
  joplin_connect: null;
  joplin_disconnect: null;
  joplin_folders: JoplinFolder[];
  joplin_notes: JoplinNote[];
  joplin_note: JoplinNote;
  joplin_create_note: string;
  joplin_update_note: null;
  snooze_message: null;
  unsnooze_message: null;
  list_snoozed: SnoozedDto[];
  hide_from_todo: null;
  unhide_from_todo: null;
  list_todo_hidden: MessageKey[];
  list_rules: RuleRecord[];
  save_rule: number;
  delete_rule: null;
  record_tolvin_draft: number;
  finalize_tolvin_draft: null;
  tolvin_sent_sample: SentSample[];
  tolvin_corrections: CorrectionDto[];
  tolvin_stats: TolvinStats;
  send_message: null;
  schedule_message: number;
  list_outbox: OutboxDto[];
  cancel_outbox: null;
  ai_set_key: null;
  ai_has_key: boolean;
  ai_chat: ChatResponse;
  ai_usage: RelayUsage;
  ai_embed: number[][];
  notify: null;
  set_memory_embedding: null;
  memories_needing_embedding: ([number, string])[];
  search_memories: MemoryDto[];
  messages_needing_embedding: ([number, string])[];
  set_message_embedding: null;
  embedding_progress: [number, number];
  search_messages_vector: MessageDto[];
  gcal_connected: boolean;
  gcal_connect: null;
  gcal_disconnect: null;
  gcal_sync: CalendarSyncOutcome;
  list_events: EventDto[];
  gcal_calendars: CalendarDto[];
  gcal_create_event: null;
  gcal_update_event: null;
  gcal_delete_event: null;
  delete_local_event: null;
  update_local_event: null;
  caldav_sync: CalendarSyncOutcome;
  import_thunderbird_calendar: number;
  push_local_events_to_google: number;
  message_invite: InviteInfo | null;
  rsvp_invite: null;
  save_draft: number;
  list_drafts: DraftListItem[];
  get_draft: DraftFull;
  delete_draft: null;
  stage_draft_attachment: number;
  save_draft_changes: number;
  calendar_setup: CalendarSetup;
  mark_spam_bulk: BulkOutcome;
  outreach_live: boolean;
  show_hidden_events: number;
  set_open_folder: null;
}

export interface EventPayloads {
  "new-mail": NewMailNotice;
  "inbox-updated": InboxUpdate;
  "outbox-updated": null;
  "sequences-updated": null;
  "deep-sync-progress": DeepSyncStep | DeepSyncDone;
  "search-progress": SearchProgress | SearchDone;
  "search-hits": SearchHits;
}

export type CommandName = keyof CommandArgs;
export type EventName = keyof EventPayloads;
