// The message list, search and spam commands: each argument struct beside its body.
#include "ipc/bind_all.hpp"
#include "messages/account_counts.hpp"
#include "messages/message_lists.hpp"
#include "messages/save_attachment.hpp"
#include "messages/spam_feedback.hpp"
#include "search/fts_index.hpp"
#include "search/message_search.hpp"
#include "store/message_record.hpp"

namespace qd::ipc {

namespace {

struct ListMessages {
  std::optional<std::int64_t> account_id;
  std::string folder;
  std::optional<std::int64_t> limit;
  std::optional<bool> with_bodies;
  static constexpr auto args() {
    return std::tuple{arg("accountId", &ListMessages::account_id),
                      arg("folder", &ListMessages::folder), arg("limit", &ListMessages::limit),
                      arg("withBodies", &ListMessages::with_bodies)};
  }
};

struct SearchMessages {
  std::string query;
  std::optional<std::int64_t> limit;
  std::optional<std::vector<std::int64_t>> hit_ids;
  static constexpr auto args() {
    return std::tuple{arg("query", &SearchMessages::query), arg("limit", &SearchMessages::limit),
                      arg("hitIds", &SearchMessages::hit_ids)};
  }
};

struct Documents {
  std::optional<std::int64_t> limit;
  static constexpr auto args() { return std::tuple{arg("limit", &Documents::limit)}; }
};

struct SaveAttachment {
  std::string filename;
  std::string data_b64;
  bool open = false;
  static constexpr auto args() {
    return std::tuple{arg("filename", &SaveAttachment::filename),
                      arg("dataB64", &SaveAttachment::data_b64),
                      arg("open", &SaveAttachment::open)};
  }
};

struct RecordSpamFeedback {
  std::int64_t account_id = 0;
  std::string folder;
  std::int64_t uid = 0;
  std::optional<std::string> message_id;
  std::string from_addr;
  std::string subject;
  std::string verdict;
  static constexpr auto args() {
    using S = RecordSpamFeedback;
    return std::tuple{arg("accountId", &S::account_id),
                      arg("folder", &S::folder),
                      arg("uid", &S::uid),
                      arg("messageId", &S::message_id),
                      arg("fromAddr", &S::from_addr),
                      arg("subject", &S::subject),
                      arg("verdict", &S::verdict)};
  }
};

}  // namespace

void bind_message_commands(BodyRegistry& r) {
  r.sync<ListMessages>("list_messages", [](Invocation& inv, const ListMessages& a) {
    return list_messages(inv.conn(), a.account_id, a.folder, a.limit, a.with_bodies.value_or(true));
  });
  r.sync<SearchMessages>("search_messages", [](Invocation& inv, const SearchMessages& a) {
    return search_with_hits(inv.conn(), a.query, a.limit, fts_ready(),
                            a.hit_ids.value_or(std::vector<std::int64_t>{}));
  });
  r.sync<Documents>("documents", [](Invocation& inv, const Documents& a) {
    return documents(inv.conn(), a.limit);
  });
  r.sync<SaveAttachment>("save_attachment", [](Invocation&, const SaveAttachment& a) {
    return save_attachment(a.filename, a.data_b64, a.open, default_save_attachment_env());
  });
  r.sync("count_inbox_unread", [](Invocation& inv) { return count_inbox_unread(inv.conn()); });
  r.sync("account_stats", [](Invocation& inv) { return account_stats(inv.conn()); });
  r.sync<RecordSpamFeedback>(
      "record_spam_feedback", [](Invocation& inv, const RecordSpamFeedback& a) -> Result<void> {
        QD_TRY(record_spam_feedback(inv.conn(), {a.account_id, a.folder, a.uid, a.message_id,
                                                 a.from_addr, a.subject, a.verdict}));
        return {};
      });
  r.sync("spam_feedback_count", [](Invocation& inv) { return spam_feedback_count(inv.conn()); });
  r.sync("spam_local_count",
         [](Invocation& inv) -> Result<std::int64_t> { return spam_local_count(inv.conn()); });
}

}  // namespace qd::ipc
