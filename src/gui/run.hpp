#pragma once

namespace qd {

// Starts the program: single instance, platform services, window, setup, event loop.
// Returns the process exit code.
int run(int argc, char** argv);

}  // namespace qd
