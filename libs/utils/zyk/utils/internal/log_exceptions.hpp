#pragma once

namespace zyk::internal {

// Installs the logging core's handler for exceptions raised by sinks, filters
// and formatters: runtime and logic errors are printed once to std::cout and
// rethrown; other exceptions pass on unchanged.
void install_log_exception_handler();

} // namespace zyk::internal
