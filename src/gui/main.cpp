#include <pthread.h>

#include "gui/run.hpp"
#include "mail/mime/pdf_text.hpp"

int main(int argc, char** argv) {
  // PDF text is read by this same executable in a child process of its own.
  if (auto rc = qd::run_pdf_extractor_if_asked(argc, argv)) return *rc;
  pthread_setname_np(pthread_self(), "main");
  return qd::run(argc, argv);
}
