#pragma once
// Each area binds the bodies of its commands; names without a body answer
// "not implemented yet: {name}".
#include "ipc/command_args.hpp"

namespace qd::ipc {

void bind_all_bodies(BodyRegistry& r);

void bind_app_commands(BodyRegistry& r);      // ping, settings, autostart, notify, ...
void bind_account_commands(BodyRegistry& r);  // accounts and signatures
void bind_link_commands(BodyRegistry& r);     // credential-store status and disconnects
void bind_message_commands(BodyRegistry& r);  // message lists, search, spam counts
void bind_library_commands(BodyRegistry& r);  // pinned files and templates
void bind_draft_commands(BodyRegistry& r);    // drafts and outbox
void bind_mail_commands(BodyRegistry& r);     // IMAP: connection test, folder counts
void bind_content_commands(BodyRegistry& r);  // message bodies, attachments, attachment text
void bind_send_commands(BodyRegistry& r);     // send_message
// Account discovery.
void bind_discovery_commands(BodyRegistry& r);
// Update check and install; the diagnostics report.
void bind_update_commands(BodyRegistry& r);
void bind_diagnostics_commands(BodyRegistry& r);
void bind_people_commands(BodyRegistry& r);    // people, contacts, contact lists
void bind_todo_commands(BodyRegistry& r);      // to-dos, triage and their side records
void bind_followup_commands(BodyRegistry& r);  // follow-ups, snoozes, mail rules
void bind_outreach_commands(BodyRegistry& r);  // leads, sequences, pathways
void bind_sync_commands(BodyRegistry& r);      // folder, Sent, spam and deep synchronisation
void bind_ops_commands(BodyRegistry& r);       // flag, move and delete commands
void bind_ai_commands(BodyRegistry& r);        // model calls, relay usage, sent-mail sample
void bind_calendar_commands(BodyRegistry& r);  // calendars, events, imports, invitations
void bind_notes_commands(BodyRegistry& r);     // the Joplin notes link
// The assistant's draft records, memories, embeddings and vector searches.
void bind_assistant_commands(BodyRegistry& r);
void bind_quor_commands(BodyRegistry& r);  // the maker's services

}  // namespace qd::ipc
