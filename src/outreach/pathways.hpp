#pragma once
// Pathways (named outreach plans) and their template touches.
#include <cstdint>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/records.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct PathwayDto {
  std::string key, label, description;
  std::int64_t sort = 0;
};

struct OutreachTemplateDto {
  std::string pathway_key;
  std::int64_t step = 0;
  std::int64_t day_offset = 0;
  std::string subject, body;
};

// Trimmed, lower-cased, spaces written as "_".
std::string normalize_pathway_key(const std::string& key);

Result<std::vector<PathwayDto>> list_pathways(sql::Connection& c);
Result<void> save_pathway(sql::Connection& c, const std::string& key, const std::string& label,
                          const std::string& description, std::int64_t sort);
// The key as given; templates first, then the pathway, in one transaction.
Result<void> delete_pathway(sql::Connection& c, const std::string& key);
Result<std::vector<OutreachTemplateDto>> list_outreach_templates(sql::Connection& c);
// Replaces the key's whole series in one transaction: a failure keeps the old one.
Result<void> save_outreach_templates(sql::Connection& c, const std::string& pathway_key,
                                     const std::vector<TouchIn>& touches);

}  // namespace qd

QD_RECORD(qd::PathwayDto, "PathwayDto",
          {field("key", &PathwayDto::key), field("label", &PathwayDto::label),
           field("description", &PathwayDto::description), field("sort", &PathwayDto::sort)})
QD_RECORD(qd::OutreachTemplateDto, "OutreachTemplateDto",
          {field("pathway_key", &OutreachTemplateDto::pathway_key),
           field("step", &OutreachTemplateDto::step),
           field("day_offset", &OutreachTemplateDto::day_offset),
           field("subject", &OutreachTemplateDto::subject),
           field("body", &OutreachTemplateDto::body)})
