// The process on Linux: SIGPIPE ignored, and the arguments as the kernel
// handed them over.
#include <csignal>

#include "program.h"

namespace kalimbor::program {

void PrepareProcess() { std::signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> Arguments(int argc, char** argv) { return {argv, argv + argc}; }

}  // namespace kalimbor::program
