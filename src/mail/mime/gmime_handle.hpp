#pragma once
// GMime set-up and ownership of its GObjects.
#include <glib-object.h>

#include <memory>

namespace qd {

// Initialises GMime once per process; safe from any thread.
void ensure_gmime();

struct GObjectUnref {
  void operator()(void* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

}  // namespace qd
