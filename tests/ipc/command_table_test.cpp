#include "ipc/command_table.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "ipc/command_list.hpp"

namespace qd::ipc {
namespace {

// The matching order as the command list states it, position by position.
const char* kOrder =
    "1 `ping`, 2 `client_log`, 3 `open_external`, 4 `autostart_enabled`, 5 `set_autostart`, "
    "6 `db_health`, 7 `save_diagnostics`, 8 `send_diagnostics`, 9 `check_update`, "
    "10 `install_update`, 11 `app_version`, 12 `list_accounts`, 13 `discover_account`, "
    "14 `get_setting`, 15 `set_setting`, 16 `test_account`, 17 `add_account`, "
    "18 `delete_account`, 19 `get_account`, 20 `update_account`, 21 `list_signatures`, "
    "22 `save_signature`, 23 `delete_signature`, 24 `sync_account`, 25 `list_messages`, "
    "26 `search_messages`, 27 `search_server`, 28 `documents`, 29 `message_attachments`, "
    "30 `read_attachment_text`, 31 `save_attachment`, 32 `get_message`, 33 `mark_read`, "
    "34 `mark_read_bulk`, 35 `mark_answered`, 36 `set_flagged`, 37 `delete_message`, "
    "38 `mark_spam`, 39 `sync_sent`, 40 `sync_spam`, 41 `move_to_inbox`, 42 `archive_message`, "
    "43 `delete_bulk`, 44 `move_to_inbox_bulk`, 45 `record_spam_feedback`, "
    "46 `spam_feedback_count`, 47 `spam_local_count`, 48 `deep_sync`, 49 `account_stats`, "
    "50 `folder_counts`, 51 `contacts`, 52 `people`, 53 `hide_person`, 54 `unhide_person`, "
    "55 `list_leads`, 56 `add_lead`, 57 `import_leads`, 58 `set_lead_pathway`, "
    "59 `set_lead_status`, 60 `set_lead_outcome`, 61 `set_lead_followup`, "
    "62 `list_lead_rejections`, 63 `undo_lead_rejection`, 64 `delete_lead`, "
    "65 `create_sequence`, 66 `list_sequences`, 67 `update_touch`, 68 `delete_sequence`, "
    "69 `activate_sequence`, 70 `set_sequence_status`, 71 `resume_sequence`, "
    "72 `find_lead_reply`, 73 `find_bounce_message`, 74 `list_pathways`, 75 `save_pathway`, "
    "76 `delete_pathway`, 77 `list_outreach_templates`, 78 `save_outreach_templates`, "
    "79 `quor_status`, 80 `quor_connect`, 81 `quor_disconnect`, 82 `quor_sync`, "
    "83 `quor_agents`, 84 `quor_agent_buyers`, 85 `quor_create_agent`, 86 `quor_discover`, "
    "87 `triage_todos`, 88 `list_todos`, 89 `count_inbox_unread`, 90 `save_auto_draft`, "
    "91 `list_auto_drafts`, 92 `delete_auto_draft`, 93 `save_email_class`, "
    "94 `list_email_verdicts`, 95 `list_price_requests`, 96 `dismiss_price_request`, "
    "97 `list_followups`, 98 `snooze_followup`, 99 `dismiss_followup`, 100 `create_list`, "
    "101 `rename_list`, 102 `delete_list`, 103 `list_lists`, 104 `list_members`, "
    "105 `add_list_member`, 106 `remove_list_member`, 107 `list_pinned_files`, 108 `pin_file`, "
    "109 `unpin_file`, 110 `get_pinned_file`, 111 `list_templates`, 112 `save_template`, "
    "113 `delete_template`, 114 `list_memories`, 115 `save_memories`, 116 `delete_memory`, "
    "117 `update_memory`, 118 `sync_email_invites`, 119 `import_ics`, 120 `joplin_connected`, "
    "121 `joplin_connect`, 122 `joplin_disconnect`, 123 `joplin_folders`, 124 `joplin_notes`, "
    "125 `joplin_note`, 126 `joplin_create_note`, 127 `joplin_update_note`, "
    "128 `snooze_message`, 129 `unsnooze_message`, 130 `list_snoozed`, 131 `hide_from_todo`, "
    "132 `unhide_from_todo`, 133 `list_todo_hidden`, 134 `list_rules`, 135 `save_rule`, "
    "136 `delete_rule`, 137 `record_tolvin_draft`, 138 `finalize_tolvin_draft`, "
    "139 `tolvin_sent_sample`, 140 `tolvin_corrections`, 141 `tolvin_stats`, "
    "142 `send_message`, 143 `schedule_message`, 144 `list_outbox`, 145 `cancel_outbox`, "
    "146 `ai_set_key`, 147 `ai_has_key`, 148 `ai_chat`, 149 `ai_usage`, 150 `ai_embed`, "
    "151 `notify`, 152 `set_memory_embedding`, 153 `memories_needing_embedding`, "
    "154 `search_memories`, 155 `messages_needing_embedding`, 156 `set_message_embedding`, "
    "157 `embedding_progress`, 158 `search_messages_vector`, 159 `gcal_connected`, "
    "160 `gcal_connect`, 161 `gcal_disconnect`, 162 `gcal_sync`, 163 `list_events`, "
    "164 `gcal_calendars`, 165 `gcal_create_event`, 166 `gcal_update_event`, "
    "167 `gcal_delete_event`, 168 `delete_local_event`, 169 `update_local_event`, "
    "170 `caldav_sync`, 171 `import_thunderbird_calendar`, 172 `push_local_events_to_google`, "
    "173 `message_invite`, 174 `rsvp_invite`, 175 `save_draft`, 176 `list_drafts`, "
    "177 `get_draft`, 178 `delete_draft`, "
    // The draft saves in pieces, after the rest.
    "179 `stage_draft_attachment`, 180 `save_draft_changes`, "
    // How the calendar screen starts without Google, after them.
    "181 `calendar_setup`, "
    // Spam over a selection, after them.
    "182 `mark_spam_bulk`, "
    // Whether outreach can send now, after them.
    "183 `outreach_live`, "
    // Hidden calendar events shown again, after them.
    "184 `show_hidden_events`, "
    // The folder the page shows, after them.
    "185 `set_open_folder`.";

const std::set<std::string> kAsync = {"stage_draft_attachment",
                                      "save_draft_changes",
                                      "get_draft",
                                      "delete_draft",
                                      "contacts",
                                      "people",
                                      "check_update",
                                      "install_update",
                                      "send_diagnostics",
                                      "discover_account",
                                      "test_account",
                                      "sync_account",
                                      "search_server",
                                      "mark_read",
                                      "mark_read_bulk",
                                      "mark_answered",
                                      "set_flagged",
                                      "delete_message",
                                      "mark_spam",
                                      "sync_sent",
                                      "sync_spam",
                                      "move_to_inbox",
                                      "archive_message",
                                      "delete_bulk",
                                      "move_to_inbox_bulk",
                                      "mark_spam_bulk",
                                      "deep_sync",
                                      "find_lead_reply",
                                      "find_bounce_message",
                                      "folder_counts",
                                      "message_attachments",
                                      "read_attachment_text",
                                      "get_message",
                                      "send_message",
                                      "tolvin_sent_sample",
                                      "ai_chat",
                                      "ai_usage",
                                      "ai_embed",
                                      "quor_connect",
                                      "quor_sync",
                                      "quor_agents",
                                      "quor_agent_buyers",
                                      "quor_create_agent",
                                      "quor_discover",
                                      "sync_email_invites",
                                      "gcal_connect",
                                      "gcal_sync",
                                      "gcal_create_event",
                                      "gcal_update_event",
                                      "gcal_delete_event",
                                      "caldav_sync",
                                      "push_local_events_to_google",
                                      "message_invite",
                                      "rsvp_invite",
                                      "joplin_connect",
                                      "joplin_folders",
                                      "joplin_notes",
                                      "joplin_note",
                                      "joplin_create_note",
                                      "joplin_update_note",
                                      "snooze_message",
                                      "unsnooze_message"};

const std::set<std::string> kSyncWithoutStore = {"ping",
                                                 "client_log",
                                                 "open_external",
                                                 "autostart_enabled",
                                                 "set_autostart",
                                                 "app_version",
                                                 "save_attachment",
                                                 "quor_status",
                                                 "quor_disconnect",
                                                 "joplin_connected",
                                                 "joplin_disconnect",
                                                 "ai_set_key",
                                                 "ai_has_key",
                                                 "notify",
                                                 "gcal_connected",
                                                 "set_open_folder"};

const std::set<std::string> kAppFirst = {"open_external",    "autostart_enabled", "set_autostart",
                                         "save_diagnostics", "save_attachment",   "notify"};

TEST(CommandTable, NamesInMatchingOrderWithTheirKinds) {
  std::vector<std::pair<int, std::string>> expected;
  const std::regex item(R"((\d+) `([a-z_]+)`)");
  const std::string order = kOrder;
  for (std::sregex_iterator it(order.begin(), order.end(), item), end; it != end; ++it)
    expected.emplace_back(std::stoi((*it)[1]), (*it)[2]);
  ASSERT_EQ(expected.size(), 185u);
  ASSERT_EQ(kAsync.size(), 62u);

  const auto& table = command_table();
  ASSERT_EQ(table.size(), 185u);
  std::size_t sync_count = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(expected[i].second);
    EXPECT_EQ(expected[i].first, static_cast<int>(i + 1));
    EXPECT_EQ(table[i].name, expected[i].second);
    const bool async = kAsync.count(expected[i].second) > 0;
    EXPECT_EQ(table[i].kind, async ? CommandKind::Async : CommandKind::Sync);
    if (!async) ++sync_count;
  }
  EXPECT_EQ(sync_count, 123u);
}

TEST(CommandTable, StoreAndApplicationHandlesComeFirst) {
  for (const auto& cmd : declared_commands()) {
    const std::string name(cmd.name);
    SCOPED_TRACE(name);
    if (cmd.kind == CommandKind::Sync) {
      EXPECT_EQ(cmd.uses_store(), kSyncWithoutStore.count(name) == 0);
    }
    // Every handle comes before the first argument read from the payload.
    bool payload_seen = false;
    for (const auto& a : cmd.args) {
      const bool handle = a.kind == ArgKind::Db || a.kind == ArgKind::App;
      if (handle) {
        EXPECT_FALSE(payload_seen);
      }
      if (!handle) payload_seen = true;
    }
    if (kAppFirst.count(name)) {
      ASSERT_FALSE(cmd.args.empty());
      EXPECT_EQ(cmd.args[0].kind, ArgKind::App);
    }
  }
}

TEST(CommandTable, MatchingIsExact) {
  EXPECT_EQ(find_command("notify"), 150);
  for (const char* name : {"Notify", "notify ", " notify", "", "notif", "notifyx"})
    EXPECT_EQ(find_command(name), -1) << '"' << name << '"';
}

TEST(CommandTable, DeclaredArgumentsOfSomeCommands) {
  struct Case {
    const char* name;
    std::vector<std::pair<ArgKind, std::string>> args;
  };
  const std::vector<Case> cases = {
      {"list_messages",
       {{ArgKind::Db, "db"},
        {ArgKind::OptI64, "accountId"},
        {ArgKind::Text, "folder"},
        {ArgKind::OptI64, "limit"},
        {ArgKind::OptBool, "withBodies"}}},
      {"record_spam_feedback",
       {{ArgKind::Db, "db"},
        {ArgKind::I64, "accountId"},
        {ArgKind::Text, "folder"},
        {ArgKind::I64, "uid"},
        {ArgKind::OptText, "messageId"},
        {ArgKind::Text, "fromAddr"},
        {ArgKind::Text, "subject"},
        {ArgKind::Text, "verdict"}}},
      {"search_memories",
       {{ArgKind::Db, "db"}, {ArgKind::F32List, "query"}, {ArgKind::Count, "k"}}},
      {"joplin_connect",
       {{ArgKind::App, "app"}, {ArgKind::Text, "token"}, {ArgKind::OptPort, "port"}}},
      {"tolvin_sent_sample",
       {{ArgKind::App, "app"}, {ArgKind::I64, "limit"}, {ArgKind::OptBool, "random"}}},
      {"activate_sequence",
       {{ArgKind::Db, "db"}, {ArgKind::I64, "seqId"}, {ArgKind::Record, "sendAts"}}},
      {"save_diagnostics", {{ArgKind::App, "app"}, {ArgKind::Db, "db"}}},
      {"ping", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto i = find_command(c.name);
    ASSERT_GE(i, 0);
    const auto args = declared_commands()[static_cast<std::size_t>(i)].args;
    ASSERT_EQ(args.size(), c.args.size());
    for (std::size_t k = 0; k < args.size(); ++k) {
      EXPECT_EQ(args[k].kind, c.args[k].first);
      EXPECT_EQ(args[k].key, c.args[k].second);
    }
  }
}

}  // namespace
}  // namespace qd::ipc
