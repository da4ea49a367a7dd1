#pragma once

// A file the test process has no right to read. Run as root, a process reads
// any file whatever its rights; a thread whose file-system user is not root
// loses that power (the kernel checks file rights against that user alone,
// and it is the thread's own), so the rights hold for what it does.

#include <functional>
#include <string>

namespace zyk::testing {

// Runs `action` on a thread of its own whose file-system user is "nobody"
// (65534) when the process runs as root, as the process's user otherwise;
// an exception of `action` is raised again here. False (and `action` not
// run) when the thread could not take that user.
[[nodiscard]] bool with_file_rights_held(const std::function<void()>& action);

// Makes `path` a file nobody may read (mode 000), holding `content`.
void write_unreadable_file(const std::string& path, const std::string& content);

} // namespace zyk::testing
