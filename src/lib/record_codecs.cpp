/*
 * Writes an attachment through the field list declared in the header.
 */
#include "lib/record_codecs.hpp"

namespace qd {

OJson attachment_to_json(const AttachmentInput& a) {
  return rec::write_record(a);
}

}  // namespace qd
