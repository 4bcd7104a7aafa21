#include <gtest/gtest.h>

#include "library/pinned_files.hpp"
#include "library/templates.hpp"
#include "support/mail_store.hpp"

namespace qd {
namespace {

using test::MailStore;

TEST(PinnedFiles, SizeEstimateFromTheBase64Length) {
  for (auto [text, size] : {std::pair<std::string, std::int64_t>{"", 0},
                            {"QUJD", 3},
                            {"QUJDREVG", 6},
                            {"QUJDREVGRw==", 9},
                            {"QUJDREVGRw", 7}}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(pinned_size_estimate(text), size);
  }
}

TEST(PinnedFiles, PinListGetUnpin) {
  MailStore store;
  auto g = store.lock();
  auto& c = g.conn();
  auto b = pin_file(c, "beta.pdf", "application/pdf", "QUJDREVGRw==");
  auto a = pin_file(c, "Alpha.txt", "", "not base64 at all");
  ASSERT_TRUE(a.ok() && b.ok());

  auto list = list_pinned_files(c);
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].filename, "Alpha.txt");
  EXPECT_EQ((*list)[1].size, 9);
  EXPECT_EQ(rec::write_record_list(*list)[1].dump(),
            R"({"id":)" + std::to_string(*b) +
                R"(,"filename":"beta.pdf","mime":"application/pdf","size":9})");

  auto f = get_pinned_file(c, *a);
  ASSERT_TRUE(f.ok());
  EXPECT_EQ(f->filename, "Alpha.txt");
  EXPECT_EQ(f->mime, "");
  EXPECT_EQ(f->data_b64, "not base64 at all");

  ASSERT_TRUE(unpin_file(c, *a).ok());
  ASSERT_TRUE(unpin_file(c, *a).ok());  // gone already: still fine
  auto gone = get_pinned_file(c, *a);
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(app_error_display(gone.error()), "database error: Query returned no rows");
}

TEST(PinnedFiles, UnreadableRowsAreLeftOut) {
  MailStore store;
  store.exec(
      "INSERT INTO pinned_files (filename, mime, size, data_b64) VALUES ('a', 'm', 'big', 'x')");
  store.exec("INSERT INTO pinned_files (filename, mime, size, data_b64) VALUES ('b', 'm', 1, 'x')");
  auto g = store.lock();
  auto list = list_pinned_files(g.conn());
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].filename, "b");
}

TEST(Templates, SaveUpdateListDelete) {
  MailStore store;
  auto g = store.lock();
  auto& c = g.conn();
  auto beta = save_template(c, std::nullopt, "beta", "s", "b");
  auto alpha = save_template(c, 0, "Alpha", "s", "b");
  auto gamma = save_template(c, -3, "gamma", "s", "b");
  auto beta2 = save_template(c, std::nullopt, "beta", "s", "b");
  ASSERT_TRUE(beta.ok() && alpha.ok() && gamma.ok() && beta2.ok());
  EXPECT_NE(*beta, *beta2);

  ASSERT_EQ(*save_template(c, *alpha, "Alpha", "new subject", ""), *alpha);
  ASSERT_TRUE(delete_template(c, *gamma).ok());
  // Saving under a deleted id answers that id and creates nothing.
  ASSERT_EQ(*save_template(c, *gamma, "gamma", "s", "b"), *gamma);

  auto list = list_templates(c);
  ASSERT_TRUE(list.ok());
  std::vector<std::string> names;
  for (const auto& t : *list) names.push_back(t.name);
  EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "beta", "beta"}));
  EXPECT_EQ((*list)[0].subject, "new subject");
  EXPECT_EQ(templates_json({(*list)[0]}).dump(),
            R"([{"id":)" + std::to_string(*alpha) +
                R"(,"name":"Alpha","subject":"new subject","body":""}])");
}

}  // namespace
}  // namespace qd
