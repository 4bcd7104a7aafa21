#pragma once
// What the assistant learns the user's writing from: a sample of sent messages, each cut to
// its recipients, subject and the start of its text. Bodies not fetched yet are fetched now
// and kept, so later samples need no server.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/record_reader.hpp"
#include "mail/content/message_content.hpp"

namespace qd {

struct SentSample {
  std::string to_addr;
  std::string subject;
  std::string body;  // trimmed, at most kSampleBodyChars characters
};

inline constexpr std::int64_t kMaxSentSamples = 60;
inline constexpr std::size_t kSampleBodyChars = 1000;
// Shorter texts ("Thanks!", a forwarded file) say nothing about how the user writes.
inline constexpr std::size_t kMinSampleChars = 31;

// Up to `limit` (clamped to 1..60) sent messages, newest first or in random order, without
// those whose text is shorter than 31 characters. A body that cannot be fetched leaves its
// message out; an account that cannot be loaded fails the whole sample.
rt::Task<Result<std::vector<SentSample>>> sent_sample(std::shared_ptr<Db> db, FetchRawMessage fetch,
                                                      std::int64_t limit, bool random);

}  // namespace qd

QD_RECORD(qd::SentSample, "SentSample",
          {field("to_addr", &SentSample::to_addr), field("subject", &SentSample::subject),
           field("body", &SentSample::body)})
