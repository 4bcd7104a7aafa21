#include "lib/record_codecs.hpp"

namespace qd {

OJson attachment_to_json(const AttachmentInput& a) {
  return rec::write_record(a);
}
OJson serialize_joplin_note(const JoplinNote& n) {
  return rec::write_record(n);
}

}  // namespace qd
