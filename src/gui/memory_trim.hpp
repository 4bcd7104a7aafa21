#pragma once
// Hands the allocator's freed memory back to the system once the program has been quiet for a
// moment: what a burst of work freed (the initial load's answers, a synchronisation's batches)
// otherwise stays counted against the program long after.
#include <glib.h>

namespace qd {

class QuietTrim {
 public:
  QuietTrim() = default;
  QuietTrim(const QuietTrim&) = delete;
  QuietTrim& operator=(const QuietTrim&) = delete;
  ~QuietTrim();

  // Main thread only: each call restarts the wait.
  void work_done();

 private:
  static gboolean on_quiet(gpointer self);
  guint source_ = 0;
};

}  // namespace qd
