#include <malloc.h>
#include <pthread.h>

#include "gui/run.hpp"
#include "mail/mime/pdf_text.hpp"

int main(int argc, char** argv) {
  // PDF text is read by this same executable in a child process of its own.
  if (auto rc = qd::run_pdf_extractor_if_asked(argc, argv)) return *rc;
  pthread_setname_np(pthread_self(), "main");
  // Each thread that allocates would otherwise get an arena of its own, which keeps what it
  // freed (a large answer's JSON, a synchronisation's batch) for good; two are plenty for a
  // desktop program's few busy threads.
  mallopt(M_ARENA_MAX, 2);
  return qd::run(argc, argv);
}
