// The notes screen in the real program against the Web Clipper fake and the keyring: the
// token entered once, a note opened, edited and saved, a new one created, Joplin closed and
// reopened with Retry; templates and pinned files added and removed.
#include <gtest/gtest.h>

#include "support/e2e.hpp"
#include "support/joplin_fake.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

class NotesFlow : public E2eFlow {
 protected:
  bool type(const std::string& css, const std::string& text, bool clear = true) {
    auto e = wd_->wait_element(css);
    if (e.empty()) return false;
    if (clear) wd_->script("arguments[0].value = '';", element(e));
    return wd_->send_keys(e, text);
  }
  std::string value(const std::string& css) {
    auto a = wd_->script("return arguments[0].value;", element(wd_->wait_element(css)));
    return a.ok() && a.value.is_string() ? a.value.get<std::string>() : "";
  }
  bool gone(const std::string& css) {
    return WebDriver::wait_for([&] { return wd_->find_all(css).empty(); });
  }
  // The note titled `title` as Joplin holds it; an empty object (and a failure) when none.
  json note(JoplinFake& j, const std::string& title) {
    const json state = j.state();
    for (const auto& n : state["notes"])
      if (n.value("title", "") == title) return n;
    ADD_FAILURE() << "no note " << title << " in " << state.dump();
    return json::object();
  }
};

TEST_F(NotesFlow, ANoteIsOpenedEditedCreatedAndSavedAgainAfterJoplinComesBack) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "joplin_connected", "joplin_connect",
                      "joplin_folders", "joplin_notes", "joplin_note", "joplin_create_note",
                      "joplin_update_note");
  JoplinFake joplin;
  ASSERT_TRUE(joplin.ok());
  joplin.set_state({{"token", "joplin-token-5b1f"},
                    {"folders", json::array({{{"id", "f1"}, {"title", "Work"}}})},
                    {"notes", json::array({{{"id", "a1"},
                                            {"title", "Fair plan"},
                                            {"parent_id", "f1"},
                                            {"updated_time", 1765700000000LL},
                                            {"body", "# Stand 4"}}})}});
  env_["QD_CONNECT_TO"] = joplin.default_port_here();
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=tolvin]"))) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-link=notes]")));
  ASSERT_FALSE(wd_->wait_element("[data-testid=notes]", "Connect Joplin").empty());
  shot("1-connect");

  // The default port, entered by keyboard alone.
  ASSERT_TRUE(type("[data-field=joplin-token]", "  joplin-token-5b1f \uE007"));
  auto row = wd_->wait_element("[data-note=a1]", "Fair plan");
  ASSERT_FALSE(row.empty()) << log();
  shot("2-connected");
  ASSERT_TRUE(wd_->click(row));
  ASSERT_TRUE(WebDriver::wait_for([&] { return value("[data-field=note-body]") == "# Stand 4"; }));
  ASSERT_TRUE(type("[data-field=note-body]", " Bring the banner.", false));
  ASSERT_FALSE(wd_->wait_element("[data-testid=unsaved]", "Unsaved changes").empty());
  shot("3-edited");
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Save")));
  ASSERT_TRUE(gone("[data-testid=unsaved]"));
  EXPECT_EQ(note(joplin, "Fair plan").value("body", ""), "# Stand 4 Bring the banner.");

  // A new note in the chosen notebook, saved twice: created once.
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "＋ New note")));
  ASSERT_TRUE(type("[data-field=note-title]", "Hotel"));
  ASSERT_TRUE(type("[data-field=note-body]", "Two nights"));
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Save")));
  ASSERT_FALSE(wd_->wait_element("[data-note]", "Hotel").empty()) << log();
  ASSERT_TRUE(type("[data-field=note-body]", ", near the hall", false));
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Save")));
  ASSERT_TRUE(gone("[data-testid=unsaved]"));
  EXPECT_EQ(joplin.state()["notes"].size(), 2u);
  EXPECT_EQ(note(joplin, "Hotel").value("body", ""), "Two nights, near the hall");
  shot("4-created");

  // Joplin closed: the edit stays on screen; reopened: Retry lists again without the token.
  joplin.stop();
  ASSERT_TRUE(type("[data-field=note-body]", "!", false));
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Save")));
  ASSERT_FALSE(wd_->wait_element("[data-testid=notes-error]", "Couldn't reach Joplin.").empty())
      << log();
  EXPECT_EQ(value("[data-field=note-body]"), "Two nights, near the hall!");
  shot("5-unreachable");
  ASSERT_TRUE(joplin.start());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-testid=notes-error] button", "Retry")));
  ASSERT_TRUE(gone("[data-testid=notes-error]"));
  EXPECT_FALSE(wd_->wait_element("[data-note=a1]", "Fair plan").empty());
  EXPECT_EQ(value("[data-field=note-body]"), "Two nights, near the hall!");
  shot("6-retried");
  EXPECT_EQ(log().find("joplin-token-5b1f"), std::string::npos);
}

TEST_F(NotesFlow, TemplatesAndPinnedFilesAreAddedAndRemoved) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "joplin_connected", "list_templates",
                      "save_template", "delete_template", "list_pinned_files", "pin_file",
                      "unpin_file");
  ASSERT_TRUE(launch());
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-view=tolvin]"))) << log();
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-link=notes]")));
  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=tab]", "Templates")));
  ASSERT_FALSE(wd_->wait_element("body", "No templates yet").empty());
  ASSERT_TRUE(type("[data-field=template-name]", "UK intro"));
  ASSERT_TRUE(type("[data-field=template-subject]", "Hello from the fair"));
  ASSERT_TRUE(type("[data-field=template-body]", "Good to meet you."));
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Create template")));
  auto t = wd_->wait_element("[data-template='UK intro']", "Hello from the fair");
  ASSERT_FALSE(t.empty()) << log();
  shot("1-template");
  ASSERT_TRUE(wd_->click(t));
  ASSERT_TRUE(wd_->click(wd_->wait_element("button", "Delete")));
  ASSERT_FALSE(wd_->wait_element("body", "No templates yet").empty());

  ASSERT_TRUE(wd_->click(wd_->wait_element("[role=tab]", "Files")));
  ASSERT_FALSE(wd_->wait_element("body", "No pinned files yet").empty());
  // The file chooser is the desktop's; the chosen files are handed to the input as it would.
  auto picked = wd_->script(
      "const dt = new DataTransfer();"
      "dt.items.add(new File(['%PDF-1.4 deck'], 'deck.pdf', {type: 'application/pdf'}));"
      "dt.items.add(new File(['a,b'], 'prices.csv', {type: ''}));"
      "const i = document.querySelector('[data-field=pin-files]');"
      "i.files = dt.files; i.dispatchEvent(new Event('change', {bubbles: true})); return true;");
  ASSERT_TRUE(picked.ok()) << picked.error;
  EXPECT_FALSE(wd_->wait_element("body", "Added to My files ✓").empty());
  ASSERT_FALSE(wd_->wait_element("[data-file='prices.csv']").empty()) << log();
  ASSERT_FALSE(wd_->wait_element("[data-file='deck.pdf']").empty());
  shot("2-files");
  auto files = invoke({{{"id", 1}, {"cmd", "list_pinned_files"}, {"args", json::object()}}});
  ASSERT_TRUE(files[1].contains("ok")) << files[1].dump();
  ASSERT_EQ(files[1]["ok"].size(), 2u);
  for (const auto& f : files[1]["ok"])
    EXPECT_EQ(f["mime"],
              f["filename"] == "deck.pdf" ? "application/pdf" : "application/octet-stream");
  ASSERT_TRUE(wd_->click(wd_->wait_element("[data-file='deck.pdf'] button[title=Remove]")));
  ASSERT_TRUE(WebDriver::wait_for([&] { return wd_->find_all("[data-file='deck.pdf']").empty(); }));
  EXPECT_FALSE(wd_->wait_element("[data-file='prices.csv']").empty());
}

}  // namespace
}  // namespace qd::test
