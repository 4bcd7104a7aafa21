#pragma once
// Shell services called from tasks of the run time: the window shell wants its calls on the
// main thread, and a task must not block a run-time thread waiting for it.
#include <memory>
#include <string>

#include "lib/result.hpp"
#include "lib/runtime.hpp"

namespace qd {

class Shell;

// Opens the URL with the shell's opener on the main thread (directly when there is none) and
// waits for its answer on the blocking pool.
rt::Task<Result<void>> open_uri_from_task(std::shared_ptr<Shell> shell, rt::MainExecutor* main,
                                          std::string url);

}  // namespace qd
