#pragma once

// The utilities' entry points for tests, their own and those of the
// libraries and programs above them: none of them is for a host.

#include <filesystem>

namespace zyk {

// Called with the file's path before every piece that regular_file's
// read_all reads and every call of read_at, on the reading thread; none by
// default (null puts that back). Tests make reads slow with it.
void set_read_piece_hook(void (*hook)(const std::filesystem::path& path)) noexcept;

// Acts as if the system lacked openat2 (true), so that the walk that
// replaces it opens names beneath a folder; false goes back.
void set_openat2_missing_for_tests(bool missing) noexcept;

} // namespace zyk
