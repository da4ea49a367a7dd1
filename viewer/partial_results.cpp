#include "partial_results.hpp"

#include "path_text.hpp"

#include <zyk/utils/error.hpp>
#include <zyk/utils/printable.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <iostream>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace zyk::viewer {

namespace fs = std::filesystem;

fs::path partial_path(const fs::path& result)
{
    return result.parent_path()
        / path_from_utf8("." + path_to_utf8(result.stem()) + ".partial-" + std::to_string(::getpid())
            + path_to_utf8(result.extension()));
}

namespace {

// The temporary names of the results being written, for an interruption
// that ends the process before their owners can remove them.
struct unfinished_files {
    std::mutex mutex;
    std::multiset<fs::path> paths;
};

unfinished_files& unfinished()
{
    // Never destroyed: an interruption may end the process while it is used.
    static auto* const files = new unfinished_files;
    return *files;
}

} // namespace

std::unique_lock<std::mutex> hold_unfinished_results()
{
    return std::unique_lock(unfinished().mutex);
}

void remove_unfinished_results() noexcept
{
    unfinished_files& files = unfinished();
    // Kept locked: no result is begun, committed or removed after this.
    files.mutex.lock();
    for (const auto& path : files.paths) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

namespace {

// A lock over the whole file, of the given type (F_RDLCK, F_WRLCK), held by
// the open file itself: no other opening of the file, in this process or
// another, can take a conflicting one until it is closed.
bool lock_whole_file(int fd, short type)
{
    struct flock whole {};
    whole.l_type = type;
    whole.l_whence = SEEK_SET;
    return ::fcntl(fd, F_OFD_SETLK, &whole) == 0;
}

// Whether the name still names the file that is open.
bool still_named(int fd, const fs::path& path)
{
    struct stat opened {};
    struct stat named {};
    return ::fstat(fd, &opened) == 0 && ::lstat(path.c_str(), &named) == 0 && opened.st_dev == named.st_dev
        && opened.st_ino == named.st_ino;
}

// Makes the temporary file of a result, empty, and holds a write lock on it
// for as long as the returned descriptor is open. -1 when no such file can
// be made or locked here (its writer then says why it cannot write it, or
// writes it unlocked on a filesystem without locks).
int hold_partial_file(const fs::path& partial, const fs::path& result)
{
    constexpr int attempts = 200;
    for (int attempt = 1;; ++attempt) {
        const int fd
            = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0666);
        if (fd < 0)
            return -1;
        if (!lock_whole_file(fd, F_WRLCK)) {
            const int error = errno;
            ::close(fd);
            if (error != EAGAIN && error != EACCES)
                return -1;
            // Held: by a clean-up for the moment it takes to remove a file
            // of an ended run, or by a run under the same name.
            if (attempt == attempts)
                ZYK_THROW(std::runtime_error,
                    "cannot write " << shown_path(result) << ": another run is writing " << shown_path(partial));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        // A clean-up may have removed the file between the open and the
        // lock: then it is made again.
        if (still_named(fd, partial) && ::ftruncate(fd, 0) == 0)
            return fd;
        ::close(fd);
        if (attempt == attempts)
            return -1;
    }
}

} // namespace

partial_result::partial_result(fs::path result)
    : m_result(std::move(result))
    , m_partial(partial_path(m_result))
{
    {
        const std::lock_guard lock(unfinished().mutex);
        unfinished().paths.insert(m_partial);
    }
    try {
        m_lock = hold_partial_file(m_partial, m_result);
    } catch (...) {
        const std::lock_guard lock(unfinished().mutex);
        unfinished().paths.erase(unfinished().paths.find(m_partial));
        throw;
    }
}

partial_result::~partial_result()
{
    if (!m_committed)
        discard();
    const std::lock_guard lock(unfinished().mutex);
    if (const auto it = unfinished().paths.find(m_partial); it != unfinished().paths.end())
        unfinished().paths.erase(it);
    if (m_lock >= 0)
        ::close(m_lock);
}

bool partial_result::written() const
{
    std::error_code error;
    const auto size = fs::file_size(m_partial, error);
    return !error && size > 0;
}

std::string partial_result::with_result_name(std::string text) const
{
    // As a line shows them, and as another program's output may hold them.
    const auto replace = [&text](const std::string& temporary, const std::string& result) {
        for (auto at = text.find(temporary); at != std::string::npos; at = text.find(temporary, at + result.size()))
            text.replace(at, temporary.size(), result);
    };
    replace(shown_path(m_partial), shown_path(m_result));
    if (!is_printable(path_to_utf8(m_partial)))
        replace(path_to_utf8(m_partial), path_to_utf8(m_result));
    return text;
}

void partial_result::commit()
{
    const std::lock_guard lock(unfinished().mutex);
    std::error_code error;
    fs::rename(m_partial, m_result, error);
    if (error)
        ZYK_THROW(std::runtime_error, "cannot write " << shown_path(m_result) << ": " << error.message());
    m_committed = true;
}

void partial_result::discard() noexcept
{
    const std::lock_guard lock(unfinished().mutex);
    std::error_code ignored;
    fs::remove(m_partial, ignored);
}

std::optional<pid_t> partial_result_owner(const fs::path& path)
{
    // ".<stem>.partial-<pid><extension>", the extension without a dot inside.
    const std::string name = path_to_utf8(path.filename());
    const std::string marker = ".partial-";
    const auto at = name.rfind(marker);
    if (name.empty() || name.front() != '.' || at == std::string::npos || at == 0)
        return std::nullopt;
    const std::string rest = name.substr(at + marker.size());
    const auto digits_end = rest.find_first_not_of("0123456789");
    const std::string digits = rest.substr(0, digits_end);
    const std::string extension = digits_end == std::string::npos ? std::string() : rest.substr(digits_end);
    if (digits.empty() || digits.size() > 9 || digits.front() == '0')
        return std::nullopt;
    if (!extension.empty() && (extension.front() != '.' || extension.find('.', 1) != std::string::npos))
        return std::nullopt;
    return static_cast<pid_t>(std::stol(digits));
}

void remove_stale_partial_results(const fs::path& folder)
{
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    if (error)
        return;
    for (const fs::directory_entry& entry : entries) {
        const auto owner = partial_result_owner(entry.path());
        std::error_code ignored;
        // Links and folders of such a name are no results of ours.
        if (!owner || !entry.is_regular_file(ignored) || entry.is_symlink(ignored))
            continue;
        const int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
        if (fd < 0)
            continue;
        // Only this user's files, and only those no process holds: a run
        // holds its own while it lives, whatever process number the name
        // bears or another process now has. The lock taken here keeps a
        // run from taking the name until the file is gone.
        struct stat status {};
        const bool ended = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid()
            && lock_whole_file(fd, F_RDLCK) && still_named(fd, entry.path());
        const bool removed = ended && ::unlink(entry.path().c_str()) == 0;
        ::close(fd);
        if (removed)
            std::cout << "Removed " + shown_path(entry.path()) + ": an unfinished result of a run that ended (process "
                    + std::to_string(*owner) + ")\n";
    }
}

} // namespace zyk::viewer
