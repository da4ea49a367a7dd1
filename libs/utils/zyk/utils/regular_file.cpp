#include <zyk/utils/regular_file.hpp>

#include <zyk/utils/error.hpp>
#include <zyk/utils/internal/test_hooks.hpp>
#include <zyk/utils/let_go.hpp>
#include <zyk/utils/load_budget.hpp>
#include <zyk/utils/printable.hpp>
#include <zyk/utils/stop_request.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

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
std::atomic<bool> g_openat2_missing{false};

constexpr int read_flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;

// openat2's argument and flags, declared here: older system headers lack
// them.
struct open_how_args {
    std::uint64_t flags;
    std::uint64_t mode;
    std::uint64_t resolve;
};
constexpr std::uint64_t resolve_no_magiclinks = 0x02;
constexpr std::uint64_t resolve_beneath = 0x08;
constexpr long openat2_call = 437;

// A descriptor closed when it goes.
struct descriptor {
    int fd = -1;
    explicit descriptor(int f) : fd(f) {}
    descriptor(descriptor&& other) noexcept : fd(other.fd) { other.fd = -1; }
    descriptor& operator=(descriptor&&) = delete;
    ~descriptor()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// openat2 missing: `name` walked one part at a time from `folder_fd`, each
// folder opened without following a link, ".." never above the folder.
// -1 with errno set on failure (EXDEV: out of the folder; ELOOP: a link).
int open_walking(int folder_fd, const std::string& name)
{
    if (name.empty() || name.front() == '/') {
        errno = name.empty() ? ENOENT : EXDEV;
        return -1;
    }
    std::vector<std::string> parts;
    for (std::size_t start = 0; start <= name.size();) {
        const auto end = std::min(name.find('/', start), name.size());
        const auto part = name.substr(start, end - start);
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    if (parts.empty()) {
        errno = EISDIR;
        return -1;
    }
    // The folders walked through, the effect's own first.
    std::vector<descriptor> walked;
    const auto current = [&] { return walked.empty() ? folder_fd : walked.back().fd; };
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] == "..") {
            if (walked.empty()) {
                errno = EXDEV;
                return -1;
            }
            walked.pop_back();
            continue;
        }
        const int fd = ::openat(current(), parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            struct stat status {};
            if (::fstatat(current(), parts[i].c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode)) {
                errno = ELOOP;
            }
            return -1;
        }
        walked.emplace_back(fd);
    }
    if (parts.back() == "..") {
        errno = walked.empty() ? EXDEV : EISDIR;
        return -1;
    }
    return ::openat(current(), parts.back().c_str(), read_flags | O_NOFOLLOW);
}

// `name` opened beneath the folder open as `folder_fd`; -1 with errno set.
int open_beneath(int folder_fd, const std::string& name)
{
    if (!g_openat2_missing.load()) {
        open_how_args how{static_cast<std::uint64_t>(read_flags), 0, resolve_beneath | resolve_no_magiclinks};
        const long fd = ::syscall(openat2_call, folder_fd, name.c_str(), &how, sizeof how);
        // ENOSYS: a kernel without it; EPERM: a sandbox's filter that
        // does not know it.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) {
            return static_cast<int>(fd);
        }
    }
    return open_walking(folder_fd, name);
}

// The cause of a failed open beneath a folder.
std::string beneath_cause(int error, const std::filesystem::path& folder)
{
    if (error == EXDEV) {
        return "it leads out of the folder " + shown(folder);
    }
    if (error == ELOOP) {
        return "it passes through a link, which is not followed here";
    }
    return error_text(error);
}

} // namespace

const char* read_stop_cause() noexcept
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

void set_openat2_missing_for_tests(bool missing) noexcept
{
    g_openat2_missing.store(missing);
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
    m_fd = ::open(path.c_str(), read_flags);
    const int error = errno;
    take_opened(error, error_text(error));
}

regular_file::regular_file(const std::filesystem::path& folder, const std::filesystem::path& name)
    : m_path(folder / name)
{
    const descriptor folder_fd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder_fd.fd < 0) {
        const int error = errno;
        refuse(m_path, error, "its folder cannot be opened: " + error_text(error), __LINE__);
    }
    m_fd = open_beneath(folder_fd.fd, name.native());
    const int error = errno;
    take_opened(error, beneath_cause(error, folder));
}

void regular_file::take_opened(int error, const std::string& cause)
{
    if (m_fd < 0) {
        refuse(m_path, error, cause, __LINE__);
    }
    // The type of what was opened, not of what the name meant a moment ago.
    struct stat status {};
    if (::fstat(m_fd, &status) != 0) {
        const int failure = errno;
        ::close(m_fd);
        m_fd = -1;
        refuse(m_path, failure, error_text(failure), __LINE__);
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(m_fd);
        m_fd = -1;
        refuse(m_path, S_ISDIR(status.st_mode) ? EISDIR : 0,
            std::string("it is ") + kind_of_mode(status.st_mode) + ", not a regular file", __LINE__);
    }
    m_size = static_cast<std::size_t>(status.st_size);
    m_identity = {static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
        static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

regular_file::regular_file(regular_file&& other) noexcept
    : m_path(std::move(other.m_path))
    , m_fd(std::exchange(other.m_fd, -1))
    , m_size(other.m_size)
    , m_identity(other.m_identity)
    , m_position(other.m_position)
{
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
    // Read in place into room for the size at the opening: nothing is
    // filled first that the reads overwrite, whatever the file's size. Once
    // that room is full, a small look finds the end, or what the file gained
    // since, which then gets room a piece at a time.
    std::vector<std::uint8_t> bytes(m_size);
    std::array<std::uint8_t, 4096> beyond{};
    std::size_t done = 0;
    std::size_t checked = m_size;
    for (;;) {
        if (void (*const hook)(const std::filesystem::path&) = g_piece_hook.load()) {
            hook(m_path);
        }
        // A file of one piece is read whatever happens (a shader include, a
        // configuration that a fallback reads as the program ends): as
        // quickly as the request would be looked at.
        const bool one_piece = done < read_piece_bytes && done >= std::min(m_size, read_piece_bytes);
        if (const char* const cause = done > 0 && !one_piece ? read_stop_cause() : nullptr) {
            throw read_stopped(detail::located(__FILE__, __LINE__, "cannot read " + shown(m_path) + ": " + cause), 0,
                cause);
        }
        const bool full = done == bytes.size();
        std::uint8_t* const into = full ? beyond.data() : bytes.data() + done;
        const std::size_t count = full ? beyond.size() : std::min(bytes.size() - done, read_piece_bytes);
        const ssize_t n = ::pread(m_fd, into, count, static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            const int error = errno;
            refuse(m_path, error, error_text(error), __LINE__);
        }
        if (n == 0) {
            bytes.resize(done);
            return bytes;
        }
        const std::size_t now = done + static_cast<std::size_t>(n);
        if (check_size && now > checked) {
            // Grown since it was opened: what it holds now is asked for
            // before it is kept.
            check_size(now);
            checked = now;
        }
        if (full) {
            bytes.resize(now + read_piece_bytes);
            std::copy_n(beyond.data(), n, bytes.data() + done);
        }
        done = now;
    }
}

std::size_t regular_file::read_at(std::uint64_t offset, void* into, std::size_t count) const
{
    if (void (*const hook)(const std::filesystem::path&) = g_piece_hook.load()) {
        hook(m_path);
    }
    if (const char* const cause = read_stop_cause()) {
        throw read_stopped(detail::located(__FILE__, __LINE__, "cannot read " + shown(m_path) + ": " + cause), 0,
            cause);
    }
    auto* const bytes = static_cast<std::uint8_t*>(into);
    std::size_t done = 0;
    constexpr auto last_offset = static_cast<std::uint64_t>(std::numeric_limits<off_t>::max());
    while (done < count && offset <= last_offset - done) {
        const ssize_t n = ::pread(
            m_fd, bytes + done, std::min(count - done, read_piece_bytes), static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            const int error = errno;
            refuse(m_path, error, error_text(error), __LINE__);
        }
    }
    return done;
}

std::size_t regular_file::read(void* into, std::size_t count)
{
    const std::size_t n = read_at(m_position, into, count);
    m_position += n;
    return n;
}

std::uint64_t regular_file::seek(std::int64_t offset, int whence)
{
    const std::int64_t from = whence == SEEK_END ? static_cast<std::int64_t>(m_size)
        : whence == SEEK_CUR                     ? static_cast<std::int64_t>(m_position)
                                                 : 0;
    if ((whence != SEEK_SET && whence != SEEK_CUR && whence != SEEK_END) || (offset < 0 && from + offset < 0)) {
        refuse(m_path, EINVAL, error_text(EINVAL), __LINE__);
    }
    m_position = static_cast<std::uint64_t>(from + offset);
    return m_position;
}

std::string regular_file::reopen_name() const
{
    return "/proc/self/fd/" + std::to_string(m_fd);
}

} // namespace zyk
