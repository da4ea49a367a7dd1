#include <zyk/utils/regular_file.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/let_go.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/printable.hpp>
#include <zyk/utils/stop_request.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>

namespace zyk {

namespace {

const char* kind_of_mode(mode_t mode)
{
    if (S_ISDIR(mode)) {
        return "a folder";
    }
    if (S_ISFIFO(mode)) {
        return "a FIFO";
    }
    if (S_ISSOCK(mode)) {
        return "a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "a device";
    }
    return "something that is not a regular file";
}

std::string error_text(int error)
{
    return std::error_code(error, std::generic_category()).message();
}

std::string shown(const std::filesystem::path& path)
{
    const auto text = path.u8string();
    return printable(std::string(text.begin(), text.end()));
}

// Raises the located error "cannot read <path>: <cause>".
[[noreturn]] void refuse(const std::filesystem::path& path, int error, const std::string& cause, long line)
{
    throw regular_file_error(detail::located(__FILE__, line, "cannot read " + shown(path) + ": " + cause), error, cause);
}

std::atomic<void (*)(const std::filesystem::path&)> g_piece_hook{nullptr};

// Why a read is to stop now, or nothing.
const char* stop_cause_now() noexcept
{
    if (stop_requested()) {
        return "the read was stopped: the program was asked to end";
    }
    if (thread_let_go()) {
        return "the read was stopped: its run was let go";
    }
    if (load_budget::stopped()) {
        return "the read was stopped: its effect was closed";
    }
    return nullptr;
}

} // namespace

void set_read_piece_hook(void (*hook)(const std::filesystem::path& path)) noexcept
{
    g_piece_hook.store(hook);
}

std::optional<std::string> special_file_kind(const std::filesystem::path& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return kind_of_mode(status.st_mode);
}

regular_file_error::regular_file_error(const std::string& message, int error, std::string cause)
    : std::runtime_error(message)
    , m_error(error)
    , m_cause(std::move(cause))
{
}

regular_file::regular_file(const std::filesystem::path& path) : m_path(path)
{
    // Without O_NONBLOCK, opening a FIFO waits for a writer, for ever.
    m_fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) {
        const int error = errno;
        refuse(path, error, error_text(error), __LINE__);
    }
    // The type of what was opened, not of what the name meant a moment ago.
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) {
        const int error = errno;
        ::close(m_fd);
        refuse(path, error, error_text(error), __LINE__);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(m_fd);
        refuse(path, S_ISDIR(status.st_mode) ? EISDIR : 0,
            std::string("it is ") + kind_of_mode(status.st_mode) + ", not a regular file", __LINE__);
    }
    m_size = static_cast<std::size_t>(status.st_size);
}

regular_file::~regular_file()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

std::vector<std::uint8_t> regular_file::read_all(const std::function<void(std::size_t)>& check_size) const
{
    if (check_size) {
        check_size(m_size);
    }
    std::vector<std::uint8_t> bytes;
    // The size at the opening, and what the file may have gained since.
    bytes.reserve(m_size);
    const auto block = std::make_unique<std::uint8_t[]>(read_piece_bytes);
    for (off_t at = 0;;) {
        if (void (*const hook)(const std::filesystem::path&) = g_piece_hook.load()) {
            hook(m_path);
        }
        // A file of one piece is read whatever happens (a shader include, a
        // configuration that a fallback reads as the program ends): as
        // quickly as the request would be looked at.
        const auto done = static_cast<std::size_t>(at);
        const bool one_piece = done < read_piece_bytes && done >= std::min(m_size, read_piece_bytes);
        if (const char* const cause = done > 0 && !one_piece ? stop_cause_now() : nullptr) {
            throw read_stopped(detail::located(__FILE__, __LINE__, "cannot read " + shown(m_path) + ": " + cause), 0,
                cause);
        }
        const ssize_t n = ::pread(m_fd, block.get(), read_piece_bytes, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            refuse(m_path, error, error_text(error), __LINE__);
        }
        if (n == 0) {
            return bytes;
        }
        if (check_size && bytes.size() + static_cast<std::size_t>(n) > m_size) {
            // Grown since it was opened: what it holds now is asked for
            // before it is kept.
            check_size(bytes.size() + static_cast<std::size_t>(n));
        }
        bytes.insert(bytes.end(), block.get(), block.get() + n);
        at += n;
    }
}

std::string regular_file::reopen_name() const
{
    return "/proc/self/fd/" + std::to_string(m_fd);
}

} // namespace zyk
