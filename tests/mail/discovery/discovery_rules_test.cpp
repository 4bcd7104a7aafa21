// The rules of discovery that need no network: the address reader, configuration documents,
// record ordering and the choice of servers.
#include <gtest/gtest.h>

#include "mail/discovery/address.hpp"
#include "mail/discovery/config_document.hpp"
#include "mail/discovery/discover.hpp"

namespace qd::discovery {
namespace {

TEST(DiscoveryAddress, ReaderTable) {
  struct Case {
    const char* text;
    const char* local;   // nullptr: refused
    const char* domain;  // or the part of the message
  };
  const Case cases[] = {
      {"me@example.test", "me", "example.test"},
      {"a+b&c#d@.example.test.", "a+b&c#d", "example.test"},
      {"x@bücher.example", "x", "bücher.example"},
      {"me.example.test", nullptr, "no @"},
      {"a@b@example.test", nullptr, "more than one @"},
      {"@example.test", nullptr, "nothing before the @"},
      {"me@", nullptr, "no domain"},
      {"me@...", nullptr, "no domain"},
      {"me @example.test", nullptr, "blank"},
      {"me@exa\tmple.test", nullptr, "blank"},
      {"me@example.test\r\n", nullptr, "control"},
      {"me@exa_mple.test", nullptr, "cannot hold"},
      {"me@example.test/x", nullptr, "cannot hold"},
      {"me@example.test:993", nullptr, "cannot hold"},
      {"me@ex\xff.test", nullptr, "UTF-8"},
      {"", nullptr, "empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto r = read_address(c.text);
    if (c.local) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->local, c.local);
      EXPECT_EQ(r->domain, c.domain);
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().text.find(c.domain), std::string::npos) << r.error().text;
    }
  }
}

constexpr const char* kDoc = R"(<?xml version="1.0"?>
<clientConfig version="1.1"><emailProvider id="example.test">
  <incomingServer type="pop3"><hostname>pop.example.test</hostname><port>995</port></incomingServer>
  <incomingServer type="imap"><hostname>plain.example.test</hostname><port>143</port>
    <socketType>STARTTLS</socketType></incomingServer>
  <incomingServer type="imap"><hostname> imap.example.test </hostname><port>993</port>
    <socketType>SSL</socketType></incomingServer>
  <outgoingServer type="smtp"><hostname>smtp.example.test</hostname><port>465</port></outgoingServer>
</emailProvider></clientConfig>)";

TEST(DiscoveryDocument, WhatCountsAsADocument) {
  auto d = read_config_document(kDoc);
  ASSERT_TRUE(d);
  ASSERT_EQ(d->incoming.size(), 3u);
  EXPECT_EQ(d->incoming[2].hostname.value_or(""), "imap.example.test");
  EXPECT_EQ(d->incoming[2].socket_type, "SSL");

  for (const char* body :
       {"", "not xml at all", "<clientConfig/>", "<other><emailProvider/></other>",
        "<clientConfig><emailProvider>", "<clientConfig><provider/></clientConfig>"}) {
    EXPECT_FALSE(read_config_document(body)) << body;
  }
  std::string huge = "<clientConfig><emailProvider>" + std::string(kMaxDocumentBytes, ' ') +
                     "</emailProvider></clientConfig>";
  EXPECT_FALSE(read_config_document(huge));
}

TEST(DiscoveryDocument, PortsOutsideOneTo65535CountAsMissing) {
  const std::pair<const char*, std::optional<std::uint16_t>> cases[] = {
      {"993", 993},
      {" 587\n", 587},
      {"1", 1},
      {"65535", 65535},
      {"0", std::nullopt},
      {"65536", std::nullopt},
      {"-1", std::nullopt},
      {"99x", std::nullopt},
      {"", std::nullopt},
      {"99999999999999999999", std::nullopt}};
  for (const auto& [text, want] : cases) {
    const std::string body = std::string(
                                 "<clientConfig><emailProvider><incomingServer type=\"imap\">"
                                 "<port>") +
                             text + "</port></incomingServer></emailProvider></clientConfig>";
    auto d = read_config_document(body);
    ASSERT_TRUE(d) << text;
    EXPECT_EQ(d->incoming.at(0).port, want) << text;
  }
}

TEST(DiscoveryChoice, SslImapFirstThenDefaultsAndMessages) {
  auto chosen = choose_servers(*read_config_document(kDoc));
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->imap_host, "imap.example.test");
  EXPECT_EQ(chosen->imap_port, 993);
  EXPECT_EQ(chosen->smtp_host, "smtp.example.test");
  EXPECT_EQ(chosen->smtp_port, 465);

  ConfigDocument starttls_only;
  starttls_only.incoming = {{"imap", "a.test", 143, "STARTTLS"}, {"imap", "b.test", 144, "plain"}};
  starttls_only.outgoing = {{"smtp", std::nullopt, std::nullopt, ""}};
  chosen = choose_servers(starttls_only);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->imap_host, "a.test");
  EXPECT_EQ(chosen->smtp_host, "");
  EXPECT_EQ(chosen->smtp_port, 587);

  ConfigDocument bare;
  bare.incoming = {{"imap", std::nullopt, std::nullopt, ""}};
  bare.outgoing = {{"smtp", "s.test", std::nullopt, ""}};
  chosen = choose_servers(bare);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->imap_host, "");
  EXPECT_EQ(chosen->imap_port, 993);

  ConfigDocument pop_only;
  pop_only.incoming = {{"pop3", "p.test", 995, "SSL"}};
  pop_only.outgoing = {{"smtp", "s.test", 465, "SSL"}};
  EXPECT_EQ(choose_servers(pop_only).error(),
            AppError::auth("no IMAP server found via auto-discovery"));
  bare.outgoing.clear();
  EXPECT_EQ(choose_servers(bare).error(),
            AppError::auth("no SMTP server found via auto-discovery"));
  EXPECT_EQ(choose_servers(ConfigDocument{}).error(),
            AppError::auth("no IMAP server found via auto-discovery"));
}

TEST(DiscoveryOrder, MxPreferenceThenAnswerOrder) {
  EXPECT_EQ(first_mx_host({{20, "b.test."}, {10, "a.test."}}), "a.test");
  EXPECT_EQ(first_mx_host({{10, "first.test"}, {10, "second.test"}}), "first.test");
  EXPECT_EQ(first_mx_host({{5, "bad\\032name.test"}, {10, "ok.test"}}), std::nullopt);
  EXPECT_EQ(first_mx_host({}), std::nullopt);
  EXPECT_EQ(first_mx_host({{0, ""}}), std::nullopt);
}

TEST(DiscoveryOrder, SrvPriorityWeightAndRootTargets) {
  struct Case {
    std::vector<SrvRecord> records;
    std::optional<std::string> target;
  };
  const Case cases[] = {
      {{{10, 0, 993, "late.test."}, {0, 0, 993, "early.test."}}, "early.test"},
      {{{5, 10, 993, "light.test"}, {5, 60, 993, "heavy.test"}}, "heavy.test"},
      {{{0, 0, 0, ""}, {7, 0, 993, "only.test"}}, "only.test"},
      {{{0, 0, 0, ""}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    auto best = best_srv(c.records);
    EXPECT_EQ(best ? std::optional<std::string>(best->target) : std::nullopt, c.target);
  }
}

TEST(DiscoveryOrder, SrvDocumentPrefersImapsAndTypesTheSubmissionPort) {
  const SrvRecord imap{0, 0, 143, "starttls.test"}, imaps{0, 0, 993, "tls.test"};
  for (auto [port, socket] : {std::pair{587, "STARTTLS"}, {25, "plain"}, {465, "SSL"}}) {
    const SrvRecord sub{0, 0, static_cast<std::uint16_t>(port), "smtp.test"};
    auto doc = srv_document(imap, imaps, sub);
    ASSERT_EQ(doc.outgoing.size(), 1u);
    EXPECT_EQ(doc.outgoing[0].socket_type, socket);
    auto chosen = choose_servers(doc);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->imap_host, "tls.test");
    EXPECT_EQ(chosen->imap_port, 993);
    EXPECT_EQ(chosen->smtp_port, port);
  }
  auto only_starttls = choose_servers(srv_document(imap, std::nullopt, std::nullopt));
  EXPECT_EQ(only_starttls.error(), AppError::auth("no SMTP server found via auto-discovery"));
}

}  // namespace
}  // namespace qd::discovery
