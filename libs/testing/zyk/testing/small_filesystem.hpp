#pragma once

// A full disk that is a real one: a small filesystem (tmpfs) of the test's
// own while the object lives, so that writes fail with ENOSPC ("No space left
// on device") as on a disk that is full. It is mounted in a mount namespace
// of a helper process (so the machine's mounts are left alone and nothing is
// left mounted when the test ends) and reached through that process's root,
// /proc/<pid>/root. Mounting needs root (or the right to make mount
// namespaces) and the `unshare` tool: available() says whether it could be
// made, and why_not() why not.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <string>

namespace zyk::testing {

class small_filesystem {
public:
    explicit small_filesystem(std::size_t bytes);
    // Ends the helper: the filesystem and everything on it go.
    ~small_filesystem();

    small_filesystem(const small_filesystem&) = delete;
    small_filesystem& operator=(const small_filesystem&) = delete;

    [[nodiscard]] bool available() const noexcept { return m_helper > 0; }
    [[nodiscard]] const std::string& why_not() const noexcept { return m_why_not; }
    // Its root folder, as this process reaches it.
    [[nodiscard]] std::filesystem::path path() const;

private:
    void end_helper() noexcept;

    std::filesystem::path m_mount_point;
    pid_t m_helper = -1;
    // The helper's standard input: it ends when this is closed.
    int m_helper_input = -1;
    std::string m_why_not;
};

} // namespace zyk::testing
