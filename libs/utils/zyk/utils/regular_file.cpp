#include <zyk/utils/regular_file.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/internal/test_hooks.hpp>
#include <zyk/utils/let_go.hpp>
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

void call_piece_hook(const std::filesystem::path& path)
{
    if (void (*const hook)(const std::filesystem::path&) = g_piece_hook.load()) {
        hook(path);
    }
}

// Up to `size` bytes at `at`, in one read (again when a signal cut it);
// fewer only at the file's end, none past it.
std::size_t read_piece(int fd, const std::filesystem::path& path, std::uint8_t* into, std::size_t size, off_t at);

// Raises read_stopped when reads are to stop (read_stop_cause).
void stop_if_asked(const std::filesystem::path& path);

} // namespace

const char* read_stop_cause() noexcept
{
    if (stop_requested()) {
        return "the read was stopped: the program was asked to end";
    }
    if (thread_let_go()) {
        return "the read was stopped: its run was let go";
    }
    return nullptr;
}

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
        call_piece_hook(m_path);
        // A file of one piece is read whatever happens (a shader include, a
        // configuration that a fallback reads as the program ends): as
        // quickly as the request would be looked at.
        const auto done = static_cast<std::size_t>(at);
        const bool one_piece = done < read_piece_bytes && done >= std::min(m_size, read_piece_bytes);
        if (done > 0 && !one_piece) {
            stop_if_asked(m_path);
        }
        const std::size_t n = read_piece(m_fd, m_path, block.get(), read_piece_bytes, at);
        if (n == 0) {
            return bytes;
        }
        if (check_size && bytes.size() + n > m_size) {
            // Grown since it was opened: what it holds now is asked for
            // before it is kept.
            check_size(bytes.size() + n);
        }
        bytes.insert(bytes.end(), block.get(), block.get() + n);
        at += static_cast<off_t>(n);
    }
}

std::size_t regular_file::read_at(std::uint64_t offset, void* buffer, std::size_t size) const
{
    call_piece_hook(m_path);
    stop_if_asked(m_path);
    auto* const into = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        const std::size_t n = read_piece(
            m_fd, m_path, into + done, std::min(size - done, read_piece_bytes), static_cast<off_t>(offset + done));
        if (n == 0) {
            break;
        }
        done += n;
    }
    return done;
}

namespace {

std::size_t read_piece(int fd, const std::filesystem::path& path, std::uint8_t* into, std::size_t size, off_t at)
{
    for (;;) {
        const ssize_t n = ::pread(fd, into, size, at);
        if (n >= 0) {
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR) {
            const int error = errno;
            refuse(path, error, error_text(error), __LINE__);
        }
    }
}

void stop_if_asked(const std::filesystem::path& path)
{
    if (const char* const cause = read_stop_cause()) {
        throw read_stopped(detail::located(__FILE__, __LINE__, "cannot read " + shown(path) + ": " + cause), 0, cause);
    }
}

} // namespace

std::string regular_file::reopen_name() const
{
    return "/proc/self/fd/" + std::to_string(m_fd);
}

} // namespace zyk
