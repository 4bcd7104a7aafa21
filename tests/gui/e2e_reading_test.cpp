// Reading and searching mail in the real program against Dovecot: remote images held back
// until asked for, links handed to the desktop's default handler, risky attachments asked
// about, Save all into Downloads, the local and the deep search (each message one row, Sent's
// too, however often it runs; hits in bodies not stored here listed, and the closing line
// counting the rows listed).
#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "store/setup_store.hpp"
#include "store/sqlite.hpp"
#include "support/dovecot.hpp"
#include "support/e2e.hpp"
#include "support/http_fake.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

class ReadingFlow : public E2eFlow {
 protected:
  // A Dovecot user with the given messages in INBOX, added as the program's one account.
  ::testing::AssertionResult account_with(Dovecot& dv, const std::vector<std::string>& inbox) {
    user_ = dv.new_user();
    if (!inbox.empty() && !dv.save_all(user_, "INBOX", inbox))
      return ::testing::AssertionFailure() << "seeding failed";
    auto answers = invoke(
        {add_account_request("Reader", user_.address, user_.password, dv.host(), dv.port())});
    if (!answers[1].contains("ok")) return ::testing::AssertionFailure() << answers[1].dump();
    return ::testing::AssertionSuccess();
  }

  // Downloads in the flow's own folder, named through user-dirs.dirs.
  std::filesystem::path downloads() {
    auto d = tmp_.path() / "downloads";
    std::filesystem::create_directories(d);
    std::filesystem::create_directories(tmp_.path() / "config");
    std::ofstream(tmp_.path() / "config" / "user-dirs.dirs")
        << "XDG_DOWNLOAD_DIR=\"" << d.string() << "\"\n";
    return d;
  }

  // Opens the inbox and the message whose row shows `subject`.
  ::testing::AssertionResult open_message(const std::string& subject) {
    auto inbox = wd_->wait_element("[data-view=mail]");
    if (inbox.empty() || !wd_->click(inbox)) return ::testing::AssertionFailure() << log();
    auto row = wd_->wait_element("[data-row]", subject);
    if (row.empty() || !wd_->click(row))
      return ::testing::AssertionFailure() << "no row " << subject << "\n" << log();
    return ::testing::AssertionSuccess();
  }

  // Runs `js` inside the body frame's document; `doc` names it.
  WdAnswer in_frame(const std::string& js) {
    return wd_->script(
        "const f = document.querySelector('[data-testid=message-body] iframe');"
        "const doc = f && f.contentDocument; if (!doc || !doc.body) return null;" +
        js);
  }

  // Opens the search box, types `word` and waits for the one local result.
  ::testing::AssertionResult type_search(const std::string& word) {
    if (!wd_->click(wd_->wait_element("[data-testid=search-toggle]")))
      return ::testing::AssertionFailure() << "no search button\n" << log();
    auto box = wd_->wait_element("[data-testid=search] input[type=search]");
    if (box.empty() || !wd_->send_keys(box, word))
      return ::testing::AssertionFailure() << "no search box\n" << log();
    if (!WebDriver::wait_for([&] { return wd_->find_all("[data-row]").size() == 1; }))
      return ::testing::AssertionFailure() << "not one result\n" << log();
    return ::testing::AssertionSuccess();
  }

  // Types `text` into the search box (opened when closed, emptied first) and waits for `rows`
  // result rows.
  ::testing::AssertionResult search_for(const std::string& text, std::size_t rows) {
    if (wd_->find("[data-testid=search] input[type=search]").empty() &&
        !wd_->click(wd_->wait_element("[data-testid=search-toggle]")))
      return ::testing::AssertionFailure() << "no search button\n" << log();
    auto box = wd_->wait_element("[data-testid=search] input[type=search]");
    if (box.empty() || !wd_->script("arguments[0].value = '';", element(box)).ok() ||
        !wd_->send_keys(box, text))
      return ::testing::AssertionFailure() << "no search box\n" << log();
    if (!WebDriver::wait_for([&] { return wd_->find_all("[data-row]").size() == rows; }))
      return ::testing::AssertionFailure()
             << wd_->find_all("[data-row]").size() << " rows for " << text << "\n"
             << log();
    return ::testing::AssertionSuccess();
  }

  // How many rows show each subject.
  std::map<std::string, int> rows_by_subject(const std::vector<std::string>& subjects) {
    std::map<std::string, int> out;
    for (const auto& row : wd_->find_all("[data-row]")) {
      const std::string t = wd_->text(row);
      for (const auto& s : subjects)
        if (t.find(s) != std::string::npos) ++out[s];
    }
    return out;
  }

  // The stored rows of these subjects whose body text the store holds, as "subject:folder".
  std::vector<std::string> stored_with_text(const std::vector<std::string>& subjects) {
    auto c = sql::Connection::open((appdata_ / "com.quordesk.app" / kStoreFileName).string());
    if (!c) return {"store not readable"};
    auto rows = (*c)->query_column<std::string>(
        "SELECT subject || ':' || folder FROM messages WHERE COALESCE(body_text, body_html, '') "
        "<> '' AND subject IN (SELECT value FROM json_each(?1)) ORDER BY subject",
        {json(subjects).dump()});
    return rows ? *rows : std::vector<std::string>{"store not readable"};
  }

  MailUser user_;
};

std::string typed_message(const std::string& subject, const std::string& content_type,
                          const std::string& body) {
  std::string id = subject;
  for (char& c : id)
    if (c == ' ') c = '-';
  return "From: News Desk <news@example.com>\r\nTo: reader@example.com\r\nSubject: " + subject +
         "\r\nDate: Mon, 14 Dec 2026 09:00:00 +0000\r\nMessage-ID: <" + id +
         "@example.com>\r\nMIME-Version: 1.0\r\nContent-Type: " + content_type + "\r\n\r\n" + body +
         "\r\n";
}

std::string with_attachments(const std::string& subject,
                             const std::vector<std::pair<std::string, std::string>>& files) {
  std::string body = "--b\r\nContent-Type: text/plain\r\n\r\nFiles attached.\r\n";
  for (const auto& [name, b64] : files) {
    body +=
        "--b\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; "
        "filename=\"" +
        name + "\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" + b64 + "\r\n";
  }
  body += "--b--";
  return typed_message(subject, "multipart/mixed; boundary=\"b\"", body);
}

TEST_F(ReadingFlow, ANewsletterLoadsItsImagesOnlyAfterShowImagesAndLinksGoToTheDesktop) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "message_attachments", "open_external");
  QD_REQUIRE_DOVECOT(dv);
  HttpFake images;
  ASSERT_TRUE(images.ok());
  images.set_routes({{"/pixel.png",
                      {{"status", 200},
                       {"headers", {{"Content-Type", "image/png"}}},
                       {"body", "not really a png"}}}});
  const std::string img = "http://127.0.0.1:" + std::to_string(images.http_port()) + "/pixel.png";
  const std::string html =
      "<h1>December news</h1><p><img src=\"" + img +
      "\" width=\"60\" height=\"60\" alt=\"pixel\"></p>"
      "<p><a id=\"go\" href=\"https://example.com/offer?id=7\">Read more</a></p>";
  ASSERT_TRUE(
      account_with(*dv, {typed_message("December newsletter", "text/html; charset=utf-8", html)}));

  // The desktop's default https handler: a desktop entry that records the address.
  const auto urls = tmp_.path() / "opened.txt";
  std::filesystem::create_directories(tmp_.path() / "share" / "applications");
  std::ofstream(tmp_.path() / "share" / "applications" / "qd-recorder.desktop")
      << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=sh -c 'echo \"$1\" >> "
      << urls.string() << "' sh %u\nMimeType=x-scheme-handler/https;\n";
  std::filesystem::create_directories(tmp_.path() / "config");
  std::ofstream(tmp_.path() / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/https=qd-recorder.desktop\n";

  ASSERT_TRUE(launch());
  ASSERT_TRUE(open_message("December newsletter"));
  auto banner = wd_->wait_element("[data-testid=show-images]", "Show images");
  ASSERT_FALSE(banner.empty()) << log();
  ASSERT_TRUE(WebDriver::wait_for([&] {
    auto h = in_frame("return doc.body.textContent;");
    return h.ok() && h.value.is_string() &&
           h.value.get<std::string>().find("December news") != std::string::npos;
  })) << log();
  shot("1-blocked");
  EXPECT_TRUE(images.requests().empty());

  ASSERT_TRUE(wd_->click(banner));
  EXPECT_TRUE(WebDriver::wait_for([&] { return !images.requests().empty(); })) << log();
  shot("2-images-shown");

  // A real click on the link, inside the body frame (which runs no scripts: only finds and
  // clicks there).
  ASSERT_TRUE(wd_->switch_to_frame(wd_->find("[data-testid=message-body] iframe")));
  auto link = wd_->wait_element("#go");
  ASSERT_FALSE(link.empty());
  ASSERT_TRUE(wd_->click(link));
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return read_file(urls).find("https://example.com/offer?id=7") != std::string::npos;
  })) << log();
  // A middle click goes the same way, once.
  ASSERT_TRUE(wd_->middle_click(link));
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return read_file(urls) == "https://example.com/offer?id=7\nhttps://example.com/offer?id=7\n";
  })) << read_file(urls);
  ASSERT_TRUE(wd_->to_parent());
  shot("3-link-opened-outside");
  // The page and the body frame stayed where they were.
  auto here = wd_->script("return location.href;");
  ASSERT_TRUE(here.ok());
  EXPECT_EQ(here.value.get<std::string>().rfind("quordesk://app", 0), 0u);
  auto body = in_frame("return doc.body.textContent;");
  ASSERT_TRUE(body.ok() && body.value.is_string());
  EXPECT_NE(body.value.get<std::string>().find("December news"), std::string::npos);
}

TEST_F(ReadingFlow, ABigNewsletterFillsItsFrameAndKeepsItsImagesBackUntilAsked) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "message_attachments");
  QD_REQUIRE_DOVECOT(dv);
  HttpFake images;
  ASSERT_TRUE(images.ok());
  images.set_routes({{"/pixel.png",
                      {{"status", 200},
                       {"headers", {{"Content-Type", "image/png"}}},
                       {"body", "not really a png"}}}});
  const std::string img = "http://127.0.0.1:" + std::to_string(images.http_port()) + "/pixel.png";
  // Big enough to be sanitised and drawn in slices; hostile parts in every story.
  std::string html = "<table><tbody>";
  for (int i = 0; i < 1200; ++i) {
    const auto n = std::to_string(i);
    html += "<tr><td style=\"background:#1f2937;color:#fff\"><h2>Story " + n +
            "</h2></td></tr><tr><td><img src=\"" + img + "?" + n +
            "\" onerror=\"parent.bad=1\" width=\"20\" height=\"20\"><p>words " + n +
            "</p></td></tr>\r\n";
  }
  html += "</tbody></table><script>parent.bad=1</script><p>qdbigend</p>";
  ASSERT_GT(html.size(), 100000u);
  ASSERT_TRUE(
      account_with(*dv, {typed_message("Big newsletter", "text/html; charset=utf-8", html)}));

  ASSERT_TRUE(launch());
  ASSERT_TRUE(open_message("Big newsletter"));
  const auto filled = [&](const char* images_js) {
    auto h = in_frame(std::string("return doc.body.textContent.trim().endsWith('qdbigend') && ") +
                      images_js + ";");
    return h.ok() && h.value.is_boolean() && h.value.get<bool>();
  };
  // A hang guard: on a loaded machine the slices of 1,200 stories take a minute and more.
  ASSERT_TRUE(WebDriver::wait_for(
      [&] { return filled("doc.querySelectorAll('img[data-blocked-src]').length === 1200"); },
      std::chrono::seconds(180)))
      << log();
  auto banner = wd_->wait_element("[data-testid=show-images]", "Show images");
  ASSERT_FALSE(banner.empty()) << log();
  shot("big-1-blocked");
  EXPECT_TRUE(images.requests().empty());
  auto hostile = in_frame("return doc.querySelectorAll('img[src], script, [onerror]').length;");
  ASSERT_TRUE(hostile.ok());
  EXPECT_EQ(hostile.value, 0);

  ASSERT_TRUE(wd_->click(banner));
  ASSERT_TRUE(WebDriver::wait_for(
      [&] { return filled("doc.querySelectorAll('img[src]').length === 1200"); },
      std::chrono::seconds(180)))
      << log();
  EXPECT_TRUE(WebDriver::wait_for([&] { return !images.requests().empty(); })) << log();
  shot("big-2-images-shown");
  auto bad = wd_->script(
      "return window.bad === undefined && "
      "document.querySelector('[data-testid=message-body] iframe')"
      ".offsetHeight > 2000;");
  ASSERT_TRUE(bad.ok());
  EXPECT_EQ(bad.value, true);
}

TEST_F(ReadingFlow, ADisguisedProgramIsAskedAboutAndSaveAllFillsDownloads) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "message_attachments", "save_attachment");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(account_with(
      *dv, {with_attachments("Your invoice", {{"invoice.pdf.exe", "TVqQAAMAAAAEAAAA"}}),
            with_attachments("Two reports",
                             {{"q3.txt", "cTMgbnVtYmVycw=="}, {"q4.txt", "cTQgbnVtYmVycw=="}})}));
  const auto dl = downloads();
  ASSERT_TRUE(launch());

  ASSERT_TRUE(open_message("Your invoice"));
  auto att = wd_->wait_element("[data-testid=attachments] button", "invoice.pdf.exe");
  ASSERT_FALSE(att.empty()) << log();
  shot("1-high-risk");
  // The question opens while the click is handled; the driver may answer the click either way.
  (void)wd_->click(att);
  std::optional<std::string> question;
  ASSERT_TRUE(WebDriver::wait_for([&] { return (question = wd_->alert_text()).has_value(); }));
  EXPECT_NE(question->find("is disguised"), std::string::npos) << *question;
  ASSERT_TRUE(wd_->dismiss_alert());

  ASSERT_TRUE(open_message("Two reports"));
  auto all = wd_->wait_element("[data-testid=attachments] button", "Save all (2)");
  ASSERT_FALSE(all.empty()) << log();
  ASSERT_TRUE(wd_->click(all));
  // A file is seen as soon as it is created: wait for its bytes too.
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return std::filesystem::exists(dl / "q3.txt") && read_file(dl / "q4.txt") == "q4 numbers";
  })) << log();
  EXPECT_EQ(read_file(dl / "q4.txt"), "q4 numbers");
  // The refused program never reached the folder.
  EXPECT_FALSE(std::filesystem::exists(dl / "invoice.pdf.exe"));
  EXPECT_FALSE(wd_->wait_element("body", "Saved 2 files to Downloads.").empty());
  shot("2-saved-all");
}

TEST_F(ReadingFlow, ATypedWordListsResults) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "message_attachments", "search_messages");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(
      account_with(*dv, {typed_message("Quarterly pelican report", "text/plain", "Numbers."),
                         typed_message("Lunch on Friday", "text/plain", "Pizza?")}));
  ASSERT_TRUE(launch());
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Lunch on Friday").empty()) << log();
  ASSERT_TRUE(type_search("pelican"));
  EXPECT_FALSE(wd_->wait_element("[data-row]", "Quarterly pelican report").empty());
  EXPECT_FALSE(wd_->wait_element("[data-testid=mail-list] h2", "Search").empty());
  // The one row is the match: the message without the word is not listed.
  std::vector<std::string> rows;
  for (const auto& row : wd_->find_all("[data-row]")) rows.push_back(wd_->text(row));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find("Quarterly pelican report"), std::string::npos) << rows[0];
  EXPECT_EQ(rows[0].find("Lunch on Friday"), std::string::npos) << rows[0];
  shot("1-local-results");
}

TEST_F(ReadingFlow, ADeepSearchFindsServerOnlyMail) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "message_attachments", "search_messages", "search_server");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(
      account_with(*dv, {typed_message("Quarterly pelican report", "text/plain", "Numbers."),
                         typed_message("Lunch on Friday", "text/plain", "Pizza?")}));
  ASSERT_TRUE(launch());
  ASSERT_FALSE(wd_->wait_element("[data-row]", "Lunch on Friday").empty()) << log();
  // A message that arrives only on the server, in a folder the program has not synced.
  ASSERT_EQ(dv->doveadm({"mailbox", "create", "-u", user_.address, "Projects"}), 0);
  ASSERT_TRUE(dv->save(user_, "Projects",
                       typed_message("Pelican habitat study", "text/plain", "Server only.")));
  ASSERT_TRUE(type_search("pelican"));

  ASSERT_TRUE(
      wd_->click(wd_->wait_element("[data-testid=search] button", "Search all my mailboxes")));
  EXPECT_FALSE(wd_->wait_element("[data-row]", "Pelican habitat study").empty()) << log();
  EXPECT_FALSE(wd_->wait_element("[data-testid=search-status]", "across all mailboxes").empty());
  shot("1-deep-results");
}

// A deep search open while the background synchronisation brings new mail: the reload of the
// lists keeps the hits from the server's Sent and Archive folders, so the rows and the line
// "Found 3 matches" still agree once the new mail is in.
TEST_F(ReadingFlow, ADeepSearchKeepsItsRowsAndLineWhileNewMailArrives) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "search_messages", "search_server", "account_stats");
  QD_REQUIRE_DOVECOT(dv);
  const std::string order = "Ocean blue paint order", reply = "Re: ocean blue samples",
                    notes = "Blue notes from the ocean";
  ASSERT_TRUE(account_with(*dv, {typed_message(order, "text/plain", "Forty tins.")}));
  ASSERT_TRUE(dv->save(user_, "Sent", typed_message(reply, "text/plain", "Sent them today.")));
  ASSERT_TRUE(dv->save(user_, "Archive", typed_message(notes, "text/plain", "Tide tables.")));
  env_["QD_WORKER_PERIOD_MS"] = "400";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_FALSE(wd_->wait_element("[data-row]", order).empty()) << log();
  ASSERT_FALSE(wd_->wait_element("[data-badge=mail]", "1").empty()) << log();

  ASSERT_TRUE(search_for("ocean blue", 1));
  ASSERT_TRUE(
      wd_->click(wd_->wait_element("[data-testid=search] button", "Search all my mailboxes")));
  const std::string line = "Found 3 matches across all mailboxes.";
  EXPECT_FALSE(wd_->wait_element("[data-testid=search-status]", line).empty()) << log();
  const std::map<std::string, int> once = {{order, 1}, {reply, 1}, {notes, 1}};
  ASSERT_TRUE(WebDriver::wait_for([&] {
    return rows_by_subject({order, reply, notes}) == once;
  })) << log();

  // New mail on the server; the background synchronisation brings it and the inbox's count
  // says so.
  ASSERT_TRUE(dv->save(user_, "INBOX", typed_message("Crate delivery", "text/plain", "Monday.")));
  ASSERT_FALSE(wd_->wait_element("[data-badge=mail]", "2").empty()) << log();
  EXPECT_EQ(rows_by_subject({order, reply, notes}), once);
  EXPECT_EQ(wd_->find_all("[data-row]").size(), 3u);
  EXPECT_FALSE(wd_->wait_element("[data-testid=search-status]", line).empty()) << log();
  shot("1-after-new-mail");
}

// The Sent view synchronised first, then deep searches for two words: the server's Sent folder
// and an archived copy of an inbox message find the rows already here, so every message is
// listed once, as often as the search runs; a quoted phrase keeps only the messages holding it.
TEST_F(ReadingFlow, ADeepSearchListsEveryMessageOnceSentIncluded) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "sync_sent", "search_messages", "search_server");
  QD_REQUIRE_DOVECOT(dv);
  const std::string order = "Ocean blue paint order", reply = "Re: ocean blue samples",
                    notes = "Blue notes from the ocean";
  ASSERT_TRUE(account_with(*dv, {typed_message(order, "text/plain", "Forty tins.")}));
  ASSERT_TRUE(dv->save(user_, "Sent", typed_message(reply, "text/plain", "Sent them today.")));
  // An archived copy of the inbox message (the same Message-ID), and a message only there.
  ASSERT_TRUE(dv->save(user_, "Archive", typed_message(order, "text/plain", "Forty tins.")));
  ASSERT_TRUE(dv->save(user_, "Archive", typed_message(notes, "text/plain", "Tide tables.")));
  env_["GTK_THEME"] = "Adwaita:dark";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->set_window_size(940, 600)) << wd_->last_error();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=sent]")));
  ASSERT_FALSE(wd_->wait_element("[data-row]", reply).empty()) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=mail]")));
  ASSERT_FALSE(wd_->wait_element("[data-row]", order).empty()) << log();

  const std::map<std::string, int> once = {{order, 1}, {reply, 1}, {notes, 1}};
  ASSERT_TRUE(search_for("ocean blue", 2));
  EXPECT_EQ(rows_by_subject({order, reply}), (std::map<std::string, int>{{order, 1}, {reply, 1}}));
  shot("1-local");
  for (int round = 1; round <= 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(
        wd_->click(wd_->wait_element("[data-testid=search] button", "Search all my mailboxes")));
    EXPECT_FALSE(
        wd_->wait_element("[data-testid=search-status]", "Found 3 matches across all mailboxes.")
            .empty())
        << log();
    ASSERT_TRUE(WebDriver::wait_for([&] { return wd_->find_all("[data-row]").size() == 3; }))
        << wd_->find_all("[data-row]").size();
    EXPECT_EQ(rows_by_subject({order, reply, notes}), once);
    shot("2-deep-" + std::to_string(round));
    // A later search of the store alone lists each once too.
    ASSERT_TRUE(search_for("blue ocean", 3));
    EXPECT_EQ(rows_by_subject({order, reply, notes}), once);
    ASSERT_TRUE(search_for("ocean blue", 3));
  }
  // The Sent view too: one row for the one sent message.
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-testid=search-toggle]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=sent]")));
  // Listed again after the view's synchronisation: still the one row.
  ASSERT_FALSE(wd_->wait_element("[data-testid=mail-list]", "1 sent message").empty()) << log();
  EXPECT_EQ(wd_->find_all("[data-row]").size(), 1u);
  EXPECT_EQ(rows_by_subject({reply}), (std::map<std::string, int>{{reply, 1}}));
  shot("3-sent-once");

  // Quote marks keep the two words together: the notes hold both, not the phrase.
  ASSERT_TRUE(search_for("\"ocean blue\"", 2));
  EXPECT_EQ(rows_by_subject({order, reply, notes}),
            (std::map<std::string, int>{{order, 1}, {reply, 1}}));
  shot("4-phrase");
}

constexpr std::int64_t kDay = 1'796'000'000;  // a fixed morning; messages an hour apart

// Six messages hold the phrase only in bodies the program has not fetched: older inbox rows
// stored with their headers, and mail in a folder never opened.
TEST_F(ReadingFlow, EveryServerHitTheLineCountsIsAListedRow) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "search_messages", "search_server");
  QD_REQUIRE_DOVECOT(dv);
  const std::string from = "Mara Lind <mara@example.com>";
  // Newest: two with the phrase in the subject, which the store's search finds at once.
  const std::vector<std::string> named = {"Ocean blue swatches", "Ocean blue reorder"};
  // Older inbox mail below the rows whose bodies are fetched ahead, and mail in Archive: the
  // phrase only in the body. No subject holds what the query is on its way to ("oc", "oce"…),
  // whose rows would be listed and their bodies fetched while it is typed.
  const std::vector<std::string> inbox_bodies = {"Hull colours", "Berth schedule"};
  const std::vector<std::string> archived = {"Spring catalogue", "Supplier visit"};
  const std::string apart = "Harbour notes";  // both words, not the phrase

  std::vector<std::string> inbox;
  for (std::size_t i = 0; i < inbox_bodies.size(); ++i)
    inbox.push_back(message_at(inbox_bodies[i], from, kDay + 3600 * std::int64_t(i),
                               "We settled on ocean blue for the hull."));
  for (int i = 0; i < 24; ++i)
    inbox.push_back(message_at("Weekly status " + std::to_string(i), from, kDay + 3600 * (10 + i),
                               "Nothing to report."));
  for (std::size_t i = 0; i < named.size(); ++i)
    inbox.push_back(
        message_at(named[i], from, kDay + 3600 * (40 + std::int64_t(i)), "Swatches attached."));
  ASSERT_TRUE(account_with(*dv, inbox));
  for (std::size_t i = 0; i < archived.size(); ++i)
    ASSERT_TRUE(dv->save(user_, "Archive",
                         message_at(archived[i], from, kDay - 86400 * (1 + std::int64_t(i)),
                                    "The ocean blue range sold out first.")));
  ASSERT_TRUE(
      dv->save(user_, "Archive",
               message_at(apart, from, kDay - 86400 * 5, "Blue skies over the ocean all week.")));
  std::vector<std::string> all = named;
  all.insert(all.end(), inbox_bodies.begin(), inbox_bodies.end());
  all.insert(all.end(), archived.begin(), archived.end());
  ASSERT_EQ(all.size(), 6u);  // the messages holding the phrase on the server

  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->set_window_size(1280, 800)) << wd_->last_error();
  ASSERT_FALSE(wd_->wait_element("[data-row]", named[1]).empty()) << log();

  ASSERT_TRUE(search_for("\"ocean blue\"", 2));
  EXPECT_EQ(rows_by_subject(all), (std::map<std::string, int>{{named[0], 1}, {named[1], 1}}));
  // The older inbox rows are stored with their headers only: the store's search can't see the
  // phrase in them.
  EXPECT_EQ(stored_with_text({inbox_bodies[0], inbox_bodies[1], archived[0], archived[1]}),
            std::vector<std::string>{});
  shot("1-local");

  ASSERT_TRUE(
      wd_->click(wd_->wait_element("[data-testid=search] button", "Search all my mailboxes")));
  EXPECT_FALSE(
      wd_->wait_element("[data-testid=search-status]", "Found 6 matches across all mailboxes.")
          .empty())
      << log();
  ASSERT_TRUE(WebDriver::wait_for([&] { return wd_->find_all("[data-row]").size() == 6; }))
      << wd_->find_all("[data-row]").size() << "\n"
      << log();
  std::map<std::string, int> once;
  for (const auto& s : all) once[s] = 1;
  EXPECT_EQ(rows_by_subject(all), once);
  EXPECT_EQ(rows_by_subject({apart}), (std::map<std::string, int>{}));
  shot("2-deep");

  // The same query typed again still lists the servers' hits; another query lists the store's
  // own matches.
  ASSERT_TRUE(search_for("reorder", 1));
  ASSERT_TRUE(search_for("\"ocean blue\"", 6));
  EXPECT_EQ(rows_by_subject(all), once);
  shot("3-again");
}

}  // namespace
}  // namespace qd::test
