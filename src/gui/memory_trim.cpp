#include "gui/memory_trim.hpp"

#include <malloc.h>

namespace qd {

namespace {

// Long enough that a run of answers is one burst; the trim itself takes a few milliseconds.
constexpr guint kQuietMs = 1000;

}  // namespace

QuietTrim::~QuietTrim() {
  if (source_) g_source_remove(source_);
}

void QuietTrim::work_done() {
  if (source_) g_source_remove(source_);
  source_ = g_timeout_add_full(G_PRIORITY_LOW, kQuietMs, &QuietTrim::on_quiet, this, nullptr);
}

gboolean QuietTrim::on_quiet(gpointer self) {
  static_cast<QuietTrim*>(self)->source_ = 0;
  malloc_trim(0);
  return G_SOURCE_REMOVE;
}

}  // namespace qd
