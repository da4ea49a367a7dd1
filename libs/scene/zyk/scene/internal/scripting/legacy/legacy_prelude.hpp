#pragma once

#include <string>

namespace zyk::scripting {

// The prelude of legacy effect scripts, the SDK resource "ftk/ftk.js" built
// into the library (so that it is there whatever resource folders the host
// set up). It ends with a line break.
[[nodiscard]] const std::string& legacy_prelude();

} // namespace zyk::scripting
