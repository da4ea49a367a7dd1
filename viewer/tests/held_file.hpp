#pragma once

// A file held the way a live run holds its temporary results
// (partial_result): open, with an advisory write lock over the whole file,
// for as long as the object lives.

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zyk::viewer::testing {

class held_file {
public:
    explicit held_file(const std::filesystem::path& path, const std::string& content = "being written")
    {
        m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        struct flock whole {};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        m_held = m_fd >= 0 && ::write(m_fd, content.data(), content.size()) == static_cast<ssize_t>(content.size())
            && ::fcntl(m_fd, F_OFD_SETLK, &whole) == 0;
    }
    ~held_file()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    held_file(const held_file&) = delete;
    held_file& operator=(const held_file&) = delete;

    [[nodiscard]] bool held() const noexcept { return m_held; }

private:
    int m_fd = -1;
    bool m_held = false;
};

} // namespace zyk::viewer::testing
