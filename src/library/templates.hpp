#pragma once
// Named subject and body pairs the user starts mail from.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/record_reader.hpp"
#include "lib/result.hpp"
#include "store/sqlite.hpp"

namespace qd {

struct TemplateDto {
  std::int64_t id = 0;
  std::string name;
  std::string subject;
  std::string body;
};

// By name ignoring ASCII case; unreadable rows are left out.
Result<std::vector<TemplateDto>> list_templates(sql::Connection& c);
// Updates template `id` when it is 1 or more (returning it even when no row has it),
// otherwise inserts a new one and returns its id.
Result<std::int64_t> save_template(sql::Connection& c, std::optional<std::int64_t> id,
                                   const std::string& name, const std::string& subject,
                                   const std::string& body);
Result<void> delete_template(sql::Connection& c, std::int64_t id);

OJson templates_json(const std::vector<TemplateDto>& list);

}  // namespace qd

// Written to the page field by field, in this order.
QD_RECORD(qd::TemplateDto, "TemplateDto",
          {field("id", &TemplateDto::id), field("name", &TemplateDto::name),
           field("subject", &TemplateDto::subject), field("body", &TemplateDto::body)})
