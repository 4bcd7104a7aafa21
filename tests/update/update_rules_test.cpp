// Version order, the manifest, the release date and minisign verification.
#include <gtest/gtest.h>

#include <fstream>

#include "lib/base64_strict.hpp"
#include "support/temp_dir.hpp"
#include "support/update_signer.hpp"
#include "update/manifest.hpp"
#include "update/minisign.hpp"
#include "update/semver.hpp"

namespace qd::update {
namespace {

// Both strings must parse before they are compared, and the sign says which side is newer. A
// pre-release ranks below its own release but above the release before it, so 0.1.5-beta.1 sits
// between 0.1.4 and 0.1.5. Numeric identifiers compare as numbers (beta.2 is below beta.11), and
// build metadata and a leading v change nothing.
TEST(UpdateSemver, OrderTable) {
  struct Case {
    const char* a;
    const char* b;
    int sign;
  };
  const Case cases[] = {
      {"0.1.4", "0.1.4", 0},
      {"0.1.5", "0.1.4", 1},
      {"0.2.0", "0.1.9", 1},
      {"1.0.0", "0.99.99", 1},
      {"0.1.4-beta.1", "0.1.4", -1},
      {"0.1.5-beta.1", "0.1.4", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-alpha.beta", "1.0.0-beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1},
      {"1.0.0-rc.1", "1.0.0-beta.11", 1},
      {"1.0.0-1", "1.0.0-alpha", -1},
      {"0.1.4+build.7", "0.1.4", 0},
      {"v0.1.5", "0.1.4", 1},
      {"0.10.0", "0.9.0", 1},
  };
  for (const auto& c : cases) {
    auto a = parse_semver(c.a), b = parse_semver(c.b);
    // Stops the test here, since the next line dereferences both results.
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    const int got = compare(*a, *b);
    // Only the sign of compare() matters, not its size: a result of 7 folds to 1 - 0 = 1, and -7
    // to 0 - 1 = -1.
    EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.a << " vs " << c.b;
  }
  // Incomplete or overlong cores, leading zeros, empty identifiers and surrounding spaces must all
  // be refused rather than repaired.
  for (const char* bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-01", "1.2.x",
                          "1.2.3+", "1.2.3-a..b", " 1.2.3", "1.2.3 "})
    EXPECT_FALSE(parse_semver(bad)) << bad;
}

// The hour loses its leading zero, and the fraction loses trailing zeros but keeps at least one
// digit: .250 becomes .25, and no fraction becomes .0. The offset is written out with seconds and
// the time is not shifted to UTC. A date that is not in the calendar, such as 29 February 2025, or
// a time without an offset gives nullopt.
TEST(UpdateManifest, DateDisplayForm) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"2026-07-20T09:05:00Z", "2026-07-20 9:05:00.0 +00:00:00"},
      {"2026-07-20T19:05:07.250Z", "2026-07-20 19:05:07.25 +00:00:00"},
      {"2024-02-29T00:00:00.123456789+02:30", "2024-02-29 0:00:00.123456789 +02:30:00"},
      {"2026-01-02T03:04:05-05:00", "2026-01-02 3:04:05.0 -05:00:00"},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-07-20 09:05", std::nullopt},
      {"yesterday", std::nullopt},
      {"2026-07-20T09:05:00", std::nullopt},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(format_pub_date(in), want) << in;
}

// A manifest either lists builds under platforms, where the linux-x86_64 entry must be picked, or
// carries one url and signature at the top level. When platforms is there without that entry, the
// error names the missing build.
TEST(UpdateManifest, ReadingTable) {
  struct Case {
    const char* body;
    const char* url;  // nullptr: an error holding `error`
    const char* error;
  };
  const Case cases[] = {
      {R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://d/l","signature":"s"},
          "windows-x86_64":{"url":"https://d/w","signature":"t"}}})",
       "https://d/l", ""},
      {R"({"version":"0.2.0","url":"https://d/top","signature":"s"})", "https://d/top", ""},
      {R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"https://d/w","signature":"t"}}})",
       nullptr, "no build for linux-x86_64"},
      {R"({"version":"0.2.0","signature":"s"})", nullptr, "`url` field was not set"},
      {R"({"version":"0.2.0","url":"https://d"})", nullptr, "`signature` field was not set"},
      {R"({"version":"two","url":"https://d","signature":"s"})", nullptr, "valid release JSON"},
      {"<html>", nullptr, "valid release JSON"},
      {"[]", nullptr, "valid release JSON"},
  };
  for (const auto& c : cases) {
    auto r = read_manifest(c.body);
    // A null url marks a row that must fail; its error is matched as a substring, so the text
    // around it may differ.
    if (c.url) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->url, c.url);
    } else {
      ASSERT_FALSE(r) << c.body;
      EXPECT_NE(r.error().text.find(c.error), std::string::npos) << r.error().text;
    }
  }
  // The publication date goes in as pub_date and comes out under date, already in display form.
  auto full = read_manifest(R"({"version":"0.2.0","notes":"n","pub_date":"2026-07-20T09:05:00Z",
                                "url":"u","signature":"s"})");
  ASSERT_TRUE(full);
  EXPECT_EQ(rec::write_record<ReleaseNote>(*full).dump(),
            R"({"version":"0.2.0","notes":"n","date":"2026-07-20 9:05:00.0 +00:00:00"})");
  // An unreadable date does not fail the manifest: it is written as null, just as absent notes
  // are.
  auto bare = read_manifest(R"({"version":"0.2.0","pub_date":"soon","url":"u","signature":"s"})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(rec::write_record<ReleaseNote>(*bare).dump(),
            R"({"version":"0.2.0","notes":null,"date":null})");
  EXPECT_EQ(
      manifest_url("https://u.test/api/updates/{{target}}/{{arch}}/{{current_version}}", "0.1.4"),
      "https://u.test/api/updates/linux/x86_64/0.1.4");
}

// Each forgery changes one thing in an otherwise valid signature, so a check that is dropped from
// the verifier shows up as its own failure.
TEST(UpdateMinisign, BothFormsAndEveryForgery) {
  test::TempDir dir;
  test::UpdateSigner signer(dir.path());
  ASSERT_TRUE(signer.ok());
  test::UpdateSigner other(dir.path() / "other");
  ASSERT_TRUE(other.ok());
  const std::string data = "the new executable\n";

  // Minisign marks the algorithm in the signature: ED signs a hash of the data, Ed the data
  // itself. Every check has to hold for both.
  for (bool prehashed : {true, false}) {
    SCOPED_TRACE(prehashed ? "ED" : "Ed");
    const std::string sig = signer.sign(data, prehashed);
    EXPECT_TRUE(verify_minisign(data, sig, signer.public_key_b64()));

    std::string flipped = data;
    // Flips the lowest bit of the fourth byte, turning the space after "the" into an exclamation
    // mark; the length stays the same.
    flipped[3] ^= 1;
    EXPECT_FALSE(verify_minisign(flipped, sig, signer.public_key_b64()));
    EXPECT_FALSE(verify_minisign(data, other.sign(data, prehashed), signer.public_key_b64()));
    // The other key's signature with our key id: the key ids match, the signature does not.
    EXPECT_FALSE(
        verify_minisign(data, test::UpdateSigner::with_key_id_of(other.sign(data, prehashed), sig),
                        signer.public_key_b64()));
    // Our signature carrying another key id.
    auto mismatch =
        verify_minisign(data, test::UpdateSigner::with_key_id_of(sig, other.sign(data, prehashed)),
                        signer.public_key_b64());
    ASSERT_FALSE(mismatch);
    EXPECT_NE(mismatch.error().text.find("another key"), std::string::npos);
    // In minisign the trusted comment is covered by a second signature, so altering it must fail
    // even though the data and its own signature still match.
    auto comment = verify_minisign(data, test::UpdateSigner::with_trusted_comment(sig, "altered"),
                                   signer.public_key_b64());
    ASSERT_FALSE(comment);
    EXPECT_NE(comment.error().text.find("trusted comment"), std::string::npos);
  }
  // Malformed input, in the signature or in the public key, comes back as a failed result.
  EXPECT_FALSE(verify_minisign(data, "not base64", signer.public_key_b64()));
  EXPECT_FALSE(verify_minisign(data, signer.sign(data, true), "bm9wZQ=="));
}

}  // namespace
}  // namespace qd::update
