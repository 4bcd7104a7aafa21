// The mail screens as a user meets them, in the real program against Dovecot with a mailbox of
// a few hundred varied messages: a dark desktop, a narrow window and menus at its edges; the
// unread counts after each action; the keyboard from the list into the compose window.
#include <gtest/gtest.h>

#include "gui/mailbox_fixture.hpp"
#include "support/dovecot.hpp"
#include "support/e2e_mailbox.hpp"

namespace qd::test {
namespace {

using nlohmann::json;

constexpr int kMessages = 240;

class ScreensFlow : public MailboxFlow {
 protected:
  ::testing::AssertionResult seeded(Dovecot& dv) {
    MailboxSetup m;
    for (int i = 0; i < kMessages; ++i) m.inbox.push_back(fixture_message(i));
    m.sync = true;
    return seed_mailbox(dv, m);
  }

  ::testing::AssertionResult click(const std::string& css, const std::string& needle = "") {
    auto e = wd_->wait_element(css, needle);
    if (e.empty() || !wd_->click(e))
      return ::testing::AssertionFailure() << "no " << css << " " << needle << "\n" << log();
    return ::testing::AssertionSuccess();
  }

  json run(const std::string& script, const json& args = json::array()) {
    auto a = wd_->script(script, args);
    EXPECT_TRUE(a.ok()) << a.error << " in " << script;
    return a.value;
  }
};

// Text against what is drawn behind it, as WCAG reckons contrast: the first ancestor with a
// background colour of its own, else the page's.
constexpr const char* kContrast = R"JS(
const rgb = (c) => (c.match(/[\d.]+/g) || []).map(Number);
const lum = (c) => {
  const [r, g, b] = rgb(c).map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
};
const behind = (el) => {
  for (let e = el; e; e = e.parentElement) {
    const c = getComputedStyle(e).backgroundColor, v = rgb(c);
    if (v.length < 4 || v[3] > 0) return c;
  }
  return getComputedStyle(document.documentElement).backgroundColor;
};
return arguments[0].map((sel) => {
  const el = document.querySelector(sel);
  if (!el) return { sel, missing: true };
  const fg = getComputedStyle(el).color, bg = behind(el);
  const [a, b] = [lum(fg), lum(bg)].sort((x, y) => y - x);
  return { sel, fg, bg, ratio: (a + 0.05) / (b + 0.05) };
});
)JS";

TEST_F(ScreensFlow, DarkDesktopNarrowWindowAndMenusAtItsEdges) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "mark_read");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(seeded(*dv));
  env_["GTK_THEME"] = "Adwaita:dark";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(click("[data-view=mail]"));
  ASSERT_TRUE(click("[data-row]"));
  ASSERT_FALSE(wd_->wait_element("[data-testid=reading-pane] h2").empty()) << log();

  // The desktop is dark: the page behind the application says so.
  EXPECT_EQ(run("return document.documentElement.classList.contains('dark');"), json(true))
      << "the dark desktop did not reach the page";
  EXPECT_EQ(run("return getComputedStyle(document.documentElement).backgroundColor;"),
            "rgb(20, 22, 26)");
  const json contrast =
      run(kContrast, json::array({json::array(
                         {"[data-row] .name", "[data-row] .subject", "[data-testid=mail-list] h2",
                          "[data-testid=mail-list] .strip", "[data-testid=reading-pane] h2",
                          "[data-view=mail]", "[data-account='1'] .name"})}));
  for (const auto& c : contrast) {
    ASSERT_FALSE(c.value("missing", false)) << c.dump();
    EXPECT_GE(c.value("ratio", 0.0), 4.5) << c.dump();
  }
  shot("1-dark-desktop");

  // The smallest window: the list pane gives way, the body stays inside its pane.
  ASSERT_TRUE(use_smallest_window());
  ASSERT_TRUE(click("[data-row]", "4711"));  // a newsletter laid out 640 px wide
  const std::string frame = wd_->wait_element("[data-testid=reading-pane] iframe");
  ASSERT_FALSE(frame.empty()) << log();
  ASSERT_TRUE(WebDriver::wait_for([&] {
    return run("const d = arguments[0].contentDocument;"
               "return !!d && !!d.querySelector('h1');",
               json::array({{{"element-6066-11e4-a52e-4f735466cecf", frame}}})) == json(true);
  }));
  const json body = run(
      "const f = arguments[0], d = f.contentDocument.scrollingElement;"
      "d.scrollLeft = 100000;"
      "const pane = document.querySelector('[data-testid=reading-pane]').getBoundingClientRect();"
      "return { frameRight: f.getBoundingClientRect().right, paneRight: pane.right,"
      " width: innerWidth, scrollW: d.scrollWidth, clientW: d.clientWidth,"
      " scrolled: d.scrollLeft, overflowX: getComputedStyle(d).overflowX };",
      json::array({{{"element-6066-11e4-a52e-4f735466cecf", frame}}}));
  EXPECT_LE(body.value("frameRight", 1e9), body.value("width", 0.0) + 0.5) << body.dump();
  EXPECT_LE(body.value("paneRight", 1e9), body.value("width", 0.0) + 0.5) << body.dump();
  // Wrapped to the pane, or scrolled inside it: nothing beyond the right edge is out of reach.
  EXPECT_TRUE(body.value("scrollW", 0) <= body.value("clientW", 0) || body.value("scrolled", 0) > 0)
      << body.dump();
  const double narrow_list =
      run("return document.querySelector('[data-testid=mail-list]').getBoundingClientRect().width;")
          .get<double>();
  EXPECT_LT(narrow_list, 412);
  shot("2-narrow-window");

  // A row's menu opened near the bottom edge opens upwards, all of it inside the window.
  // (The right button of WebKit's automation draws no page menu: the row gets the event a
  // right click sends, at the place of one.)
  const char* kRightClick =
      "const r = document.querySelector(\"[data-row='\" + arguments[0] + \"']\");"
      "r.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true,"
      " button: 2, clientX: arguments[1], clientY: arguments[2]}));";
  const json last_row =
      run("const rs = [...document.querySelectorAll('[data-row]')]"
          ".filter(r => r.getBoundingClientRect().bottom <= innerHeight);"
          "const r = rs[rs.length - 1], b = r.getBoundingClientRect();"
          "return { id: r.dataset.row, x: b.left + 40, y: b.bottom - 4 };");
  run(kRightClick, json::array({last_row["id"], last_row["x"], last_row["y"]}));
  ASSERT_FALSE(wd_->wait_element("[data-testid=row-menu]", "Delete").empty());
  const char* kMenuBox =
      "const m = document.querySelector(arguments[0]); if (!m) return null;"
      "const r = m.getBoundingClientRect();"
      "const last = [...m.querySelectorAll('button')].pop().getBoundingClientRect();"
      "return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, W: innerWidth,"
      " H: innerHeight, lastBottom: last.bottom };";
  json menu = run(kMenuBox, json::array({"[data-testid=row-menu]"}));
  ASSERT_TRUE(menu.is_object());
  EXPECT_LE(menu["bottom"].get<double>(), menu["H"].get<double>()) << menu.dump();
  EXPECT_LE(menu["lastBottom"].get<double>(), menu["H"].get<double>()) << menu.dump();
  EXPECT_GE(menu["top"].get<double>(), 0) << menu.dump();
  shot("3-menu-at-the-bottom-edge");
  run("document.body.click();");

  // Opened at the bottom right corner, it flips left as well.
  run(kRightClick, json::array({last_row["id"], 937, 597}));
  ASSERT_FALSE(wd_->wait_element("[data-testid=row-menu]", "Mark as spam").empty());
  menu = run(kMenuBox, json::array({"[data-testid=row-menu]"}));
  EXPECT_LE(menu["right"].get<double>(), menu["W"].get<double>()) << menu.dump();
  EXPECT_LE(menu["bottom"].get<double>(), menu["H"].get<double>()) << menu.dump();
  EXPECT_GE(menu["left"].get<double>(), 0) << menu.dump();
  shot("4-menu-at-the-corner");
  run("document.body.click();");

  // The reading pane's Snooze menu, its button near the right edge, stays inside too.
  ASSERT_TRUE(click("[data-testid=reading-pane] button[title=Snooze]"));
  ASSERT_FALSE(wd_->wait_element("[data-testid=snooze-menu]", "Snooze until").empty());
  menu = run(kMenuBox, json::array({"[data-testid=snooze-menu]"}));
  EXPECT_LE(menu["right"].get<double>(), menu["W"].get<double>()) << menu.dump();
  EXPECT_LE(menu["bottom"].get<double>(), menu["H"].get<double>()) << menu.dump();
  shot("5-snooze-menu-narrow");
  ASSERT_TRUE(wd_->keys(kEscape));

  // Wider again: the list pane takes its width back.
  ASSERT_TRUE(wd_->set_window_size(1400, 900)) << wd_->last_error();
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return run("return document.querySelector('[data-testid=mail-list]')"
               ".getBoundingClientRect().width;") == json(412);
  }))
      << run("return document.querySelector('[data-testid=mail-list]').getBoundingClientRect()"
             ".width;");
  shot("6-wide-again");
}

// What every count shows, and what the store says.
constexpr const char* kShownCounts = R"JS(
const num = (sel) => { const e = document.querySelector(sel); return e ? Number(e.textContent.replace(/[^0-9]/g, '')) : 0; };
const strip = document.querySelector('[data-testid=mail-list] .strip');
return {
  inbox: num('[data-badge=mail]'),
  title: strip ? Number((strip.textContent.match(/([0-9,]+) unread/) || [0, '-1'])[1].replace(/,/g, '')) : -1,
  account: num("[data-account='1'] .count"),
  tree: num("[data-folders='1'] [data-folder=INBOX] .unread"),
  todos: num('[data-badge=todos]'),
};
)JS";

TEST_F(ScreensFlow, EveryCountAgreesWithTheStoreAfterEachAction) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "list_todos", "get_message", "mark_read", "count_inbox_unread",
                      "archive_message", "delete_message", "search_messages", "folder_counts");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(seeded(*dv));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(click("[data-view=mail]"));
  ASSERT_TRUE(click("[data-tree='1']"));
  ASSERT_FALSE(wd_->wait_element("[data-folders='1'] [data-folder=INBOX]").empty()) << log();

  // The store's unread inbox count and its to-dos; Settings' figure (account_stats) and the
  // account list's count are the same one.
  auto store = [&] {
    auto a = invoke({{{"id", 1}, {"cmd", "count_inbox_unread"}},
                     {{"id", 2}, {"cmd", "list_todos"}, {"args", {{"limit", 2000}}}},
                     {{"id", 3}, {"cmd", "account_stats"}},
                     {{"id", 4}, {"cmd", "list_accounts"}}});
    const int unread = a[1].value("ok", -1);
    const auto stats = a[3].value("ok", json::array());
    const auto accounts = a[4].value("ok", json::array());
    const bool same = stats.size() == 1 && accounts.size() == 1 &&
                      stats[0].value("unread", -2) == unread &&
                      accounts[0].value("unread", -2) == unread;
    return std::pair{same ? unread : -1, static_cast<int>(a[2].value("ok", json::array()).size())};
  };
  // `titled`: the list's title line counts unread mail (a folder's counts its messages).
  auto agree = [&](const std::string& step, bool titled = true) {
    json shown;
    std::pair<int, int> s;
    const bool ok = WebDriver::wait_for(
        [&] {
          s = store();
          shown = run(kShownCounts);
          return shown["inbox"] == s.first && (!titled || shown["title"] == s.first) &&
                 shown["account"] == s.first && shown["tree"] == s.first &&
                 shown["todos"] == s.second;
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(ok) << step << ": shown " << shown.dump() << ", store " << s.first << " unread, "
                    << s.second << " to-dos";
    return s;
  };
  const auto start = agree("start");
  EXPECT_EQ(start.first, kMessages);

  // Read with the pane's button, then unread again with u.
  ASSERT_TRUE(click("[data-row]"));
  ASSERT_TRUE(click("[data-testid=reading-pane] button[title='Mark read']"));
  EXPECT_EQ(run(kShownCounts)["inbox"], kMessages - 1) << "the count lags the action";
  EXPECT_EQ(agree("mark read").first, kMessages - 1);
  run("document.activeElement && document.activeElement.blur();");
  ASSERT_TRUE(wd_->keys("u"));
  EXPECT_EQ(agree("u").first, kMessages);
  ASSERT_TRUE(wd_->keys("u"));
  EXPECT_EQ(agree("u again").first, kMessages - 1);

  // Archive and delete an unread message each.
  ASSERT_TRUE(wd_->keys("j"));
  ASSERT_TRUE(click("[data-testid=reading-pane] button[title=Archive]"));
  EXPECT_EQ(agree("archive").first, kMessages - 2);
  // The pane now shows the first row again (read above); the next one is unread.
  ASSERT_TRUE(wd_->keys("j"));
  ASSERT_TRUE(click("[data-testid=reading-pane] button[title=Delete]"));
  EXPECT_EQ(agree("delete").first, kMessages - 3);
  shot("1-counts-after-actions");

  // A search, a folder and the conversation switch change the list, not the to-dos.
  ASSERT_TRUE(wd_->keys("/"));
  auto box = wd_->wait_element("input[placeholder^='Search by sender']");
  ASSERT_FALSE(box.empty());
  ASSERT_TRUE(wd_->keys("4711"));
  ASSERT_FALSE(wd_->wait_element("[data-testid=mail-list] h2", "Search").empty());
  ASSERT_TRUE(WebDriver::wait_for([&] {
    return run("return document.querySelectorAll('[data-row]').length;").get<int>() < 60;
  }));
  agree("search");
  shot("2-counts-while-searching");
  ASSERT_TRUE(wd_->keys(kEscape));
  ASSERT_TRUE(click("[data-testid=threading]"));
  agree("conversations");
  ASSERT_TRUE(click("[data-folders='1'] [data-folder=INBOX]"));
  agree("folder", false);
}

// Each screen that loads on first use, opened on a dark desktop in the smallest window: it
// arrives, draws on the dark surface and keeps everything within the window's width.
TEST_F(ScreensFlow, EveryScreenOpensDarkInTheSmallestWindow) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account",
                      "list_messages");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(seeded(*dv));
  env_["GTK_THEME"] = "Adwaita:dark";
  ASSERT_TRUE(launch());
  ASSERT_TRUE(use_smallest_window());
  for (const char* view : {"cal", "agents", "outreach", "opportunities", "tolvin", "todos"}) {
    SCOPED_TRACE(view);
    ASSERT_TRUE(click(std::string("[data-view=") + view + "]"));
    // Drawn once the screen's chunk has loaded and mounted inside the main pane.
    ASSERT_TRUE(WebDriver::wait_for([&] {
      return run("const m = document.querySelector('main.main');"
                 "return !!m && m.dataset.view === arguments[0] && m.innerText.trim().length > 20;",
                 json::array({view})) == json(true);
    })) << log();
    const json fit =
        run("const m = document.querySelector('main.main');"
            "return { doc: document.documentElement.scrollWidth, width: innerWidth,"
            " right: m.getBoundingClientRect().right, dark: document.documentElement.classList"
            ".contains('dark') };");
    EXPECT_LE(fit.value("doc", 1e9), fit.value("width", 0.0)) << fit.dump();
    EXPECT_LE(fit.value("right", 1e9), fit.value("width", 0.0) + 0.5) << fit.dump();
    EXPECT_EQ(fit.value("dark", false), true) << fit.dump();
    shot(std::string("3-") + view);
  }
}

TEST_F(ScreensFlow, KeysAndFocusFromTheListIntoTheComposeWindow) {
  QD_REQUIRE_COMMANDS("client_log", "list_accounts", "add_account", "sync_account", "list_messages",
                      "get_message", "save_draft", "delete_draft");
  QD_REQUIRE_DOVECOT(dv);
  ASSERT_TRUE(seeded(*dv));
  ASSERT_TRUE(launch());
  ASSERT_TRUE(click("[data-view=mail]"));
  ASSERT_TRUE(click("[data-row]"));
  const auto selected = [&] {
    return run(
        "const r = document.querySelector('[data-row][aria-selected=true]');"
        "return r ? Number(r.dataset.row) : null;");
  };
  const auto focused = [&] {
    return run(
        "const a = document.activeElement;"
        "return { row: a && a.dataset.row ? Number(a.dataset.row) : null,"
        " outline: getComputedStyle(a).outlineStyle, tag: a.tagName,"
        " editable: a.isContentEditable, label: a.getAttribute('aria-label') || '',"
        " field: a.closest('[data-field]')?.dataset.field || '' };");
  };
  const json first = selected();
  ASSERT_TRUE(first.is_number());

  // Down and Up move like j and k; the focus follows, with its outline.
  ASSERT_TRUE(wd_->keys(kDown));
  ASSERT_TRUE(WebDriver::wait_for([&] { return selected() != first; }));
  const json second = selected();
  json f = focused();
  EXPECT_EQ(f["row"], second) << f.dump();
  EXPECT_NE(f["outline"], "none") << f.dump();
  shot("1-focus-on-a-row");
  ASSERT_TRUE(wd_->keys(kUp));
  EXPECT_TRUE(WebDriver::wait_for([&] { return selected() == first; }));
  // End and Home reach the ends of the list (rows beyond the view are drawn as it scrolls).
  ASSERT_TRUE(wd_->keys(kEnd));
  EXPECT_TRUE(WebDriver::wait_for([&] {
    return run("const rs = [...document.querySelectorAll('[data-row]')];"
               "const s = rs.find(r => r.getAttribute('aria-selected') === 'true');"
               "return !!s && s === rs.sort((a, b) => a.offsetTop - b.offsetTop).pop();") ==
           json(true);
  }));
  ASSERT_TRUE(wd_->keys(kHome));
  EXPECT_TRUE(WebDriver::wait_for([&] { return selected() == first; }));
  // Enter opens the focused row.
  ASSERT_TRUE(wd_->keys(kDown));
  ASSERT_TRUE(wd_->keys(kEnter));
  EXPECT_TRUE(WebDriver::wait_for([&] { return selected() == second; }));

  // Compose starts in To; Tab from the subject goes to the body; typing stays plain.
  ASSERT_TRUE(wd_->keys("c"));
  ASSERT_FALSE(wd_->wait_element("[aria-label=Compose]").empty()) << log();
  EXPECT_TRUE(WebDriver::wait_for([&] { return focused()["tag"] == "INPUT"; })) << focused();
  EXPECT_EQ(run("return !!document.activeElement.closest('.row') &&"
                " document.activeElement.closest('.row').textContent.includes('To');"),
            json(true));
  ASSERT_TRUE(wd_->keys(std::string("sophie@example.com") + kTab));
  ASSERT_TRUE(click("input[aria-label=Subject]"));
  ASSERT_TRUE(wd_->keys(std::string("Prices") + kTab));
  EXPECT_TRUE(WebDriver::wait_for([&] { return focused()["editable"] == json(true); }))
      << focused();
  ASSERT_TRUE(wd_->keys("Hi Sophie"));
  const json typed = run(
      "const a = document.querySelector('[contenteditable=true][role=textbox]');"
      "return { text: a.innerText, html: a.innerHTML, bold: document.queryCommandState('bold') };");
  EXPECT_EQ(typed["text"].get<std::string>().find("Hi Sophie"), 0u) << typed.dump();
  EXPECT_EQ(typed["html"].get<std::string>().find("<b>"), std::string::npos) << typed.dump();
  EXPECT_EQ(typed["html"].get<std::string>().find("<strong>"), std::string::npos) << typed.dump();
  EXPECT_EQ(typed["bold"], json(false)) << typed.dump();
  shot("2-compose-typed");
  ASSERT_TRUE(wd_->keys(kEscape));
  ASSERT_TRUE(WebDriver::wait_for([&] { return wd_->find("[aria-label=Compose]").empty(); }));

  // Reply starts at the top of the body, above the quote.
  run("document.activeElement && document.activeElement.blur();");
  ASSERT_TRUE(wd_->keys("r"));
  ASSERT_FALSE(wd_->wait_element("[aria-label=Reply]").empty()) << log();
  EXPECT_TRUE(WebDriver::wait_for([&] { return focused()["editable"] == json(true); }))
      << focused();
  ASSERT_TRUE(wd_->keys("Thanks Sofia"));
  const json reply =
      run("const a = document.querySelector('[contenteditable=true][role=textbox]');"
          "const q = a.querySelector('[data-ququote]');"
          "return { text: a.innerText, before: !!q && a.innerText.indexOf('Thanks Sofia') <"
          " a.innerText.indexOf(q.innerText.trim().slice(0, 10)) };");
  EXPECT_EQ(reply["text"].get<std::string>().find("Thanks Sofia"), 0u) << reply.dump();
  EXPECT_EQ(reply["before"], json(true)) << reply.dump();
  shot("3-reply-typed");
  ASSERT_TRUE(wd_->keys(kEscape));
  ASSERT_TRUE(WebDriver::wait_for([&] { return wd_->find("[aria-label=Reply]").empty(); }));

  // A dialog starts in its first field.
  ASSERT_TRUE(click("[data-testid=settings]"));
  ASSERT_TRUE(click("[role=tab]", "Accounts"));
  ASSERT_TRUE(click("button", "Add inbox"));
  ASSERT_FALSE(wd_->wait_element("[data-testid=add-inbox]").empty());
  EXPECT_TRUE(WebDriver::wait_for([&] { return focused()["field"] == "email"; })) << focused();
  shot("4-dialog-focus");
}

}  // namespace
}  // namespace qd::test
