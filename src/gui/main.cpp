#include <pthread.h>

#include "gui/run.hpp"

int main(int argc, char** argv) {
  pthread_setname_np(pthread_self(), "main");
  return qd::run(argc, argv);
}
